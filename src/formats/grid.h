// ESRI ASCII grids: the network-grid and DEM-grid readers and the result writers.
//
// Header: ncols, nrows, xllcorner (or xllcenter), yllcorner (or yllcenter), cellsize and
// an optional nodata_value, key words in any case, one per line in this order; then the
// cells, row 0 (the top of the image) first. A centre is that of the lower-left cell; the
// readers keep the corner (centre − cellsize × 0.5), which every written header states. The writers put one tab after every cell and
// no line end between rows, as the classic program did.
#ifndef TALVEX_GRID_H
#define TALVEX_GRID_H

#include <memory>
#include <string>

#include "console.h"
#include "files.h"
#include "image_writer.h"
#include "line_source.h"

// A grid's header: ncols, nrows, the lower-left corner (converted from a centre when the
// header gives one), the cell size and the optional no-data value.
struct GridHeader {
    int ncols = 0;
    int nrows = 0;
    double xll = 0.0;
    double yll = 0.0;
    bool x_centre = false;
    bool y_centre = false;
    double cellsize = 0.0;
    bool has_nodata = false;
    double nodata = 0.0;
    std::string first_cell;  // a sixth line that is already the first cell
    std::string last_key;
};

// The header of the grid open on f, each key word checked by its position, and refused
// when the file cannot hold the cells it claims.
GridHeader read_grid_header(platform::Stream& f);

// The cells of the grid open on f as lines, from line 0 at every pass: the network's (low
// 8 bits of each integer cell; T = unsigned char) or the DEM's (reals, metres; T = double).
// Every cell is checked once here, with a progress line every 100 rows on the console.
template <typename T>
std::unique_ptr<LineSource<T>> grid_lines(platform::Stream& f, const GridHeader& h, platform::Console& c);

// The header of a result grid.
void write_grid_header(platform::Stream& f, int nb_col, int nb_lig, double X_min, double Y_min,
                       double cellsize);

// The file is malformed: a message naming it and what is wrong, status 1.
[[noreturn]] void grid_malformed(const platform::Stream& f, const std::string& what);

// Writes the header into the open stream f at once, then the cells of each line ("%d\t" for
// bytes, "%lf\t" for reals, no line end between rows); close() closes f.
std::unique_ptr<ImageWriter> grid_image_writer(platform::Stream& f, const ImageShape& shape);

#endif
