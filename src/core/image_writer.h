// A result image written line by line, from line 0 on: the writers of every output format
// (raw bytes, BMP, ESRI ASCII grid) give their files this way, so a run never holds a whole
// image.
#ifndef TALVEX_IMAGE_WRITER_H
#define TALVEX_IMAGE_WRITER_H

#include <string>

#include "window_edges.h"

// Which pixel each value of a result line describes, for writers that put values on a map.
enum class Placement {
    pixel,          // its own pixel
    moving_window,  // pixel (y, x) holds the window centred on (min(y + hws, nb_lig − hws − 1),
                    // min(x + hws, nb_col − hws − 1)); the last line and column have no value
    quadrants,      // tiles of 2·hws lines and columns from the top left take the window on
                    // their centre; lines and columns beyond the last whole tile have no value
    river_ratio,    // its own pixel, the window centred on it (clipped to the image under valid
                    // edges); 0 means no value
};

struct MapTally;
class JointTally;

// What a writer needs to know of the image besides its lines.
struct ImageShape {
    int nb_lig = 0;
    int nb_col = 0;
    double X_min = 0.0;     // lower-left corner and cell size, for grids
    double Y_min = 0.0;
    double cellsize = 0.0;
    Placement placement = Placement::pixel;
    int hws = 0;            // the window range of the placement
    WindowEdges edges = {};  // map images: which windows get a value
    // Map images (map_lines.h): where what the map holds is counted as it is written (null:
    // nowhere); the joint tally takes the map as its side 0 or 1.
    MapTally* tally = nullptr;
    JointTally* joint = nullptr;
    int joint_side = 0;
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // The next n lines of bytes (0-255, 255 = no value).
    virtual void bytes(const unsigned char* lines, int n) = 0;
    // The next n lines of reals; only the grid takes them.
    virtual void reals(const double* lines, int n) = 0;
    // Every byte on disk and the file closed: it is complete.
    virtual void close() = 0;
};

#endif
