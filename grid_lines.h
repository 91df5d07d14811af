// ESRI ASCII grids line by line: result images written as they are made.
#ifndef TALVEX_GRID_LINES_H
#define TALVEX_GRID_LINES_H

#include <memory>

#include "image_writer.h"
#include "platform.h"

// Writes the header into the open stream f at once, then the cells of each line ("%d\t" for
// bytes, "%lf\t" for reals, no line end between rows); close() closes f.
std::unique_ptr<ImageWriter> grid_image_writer(platform::Stream& f, const ImageShape& shape);

#endif
