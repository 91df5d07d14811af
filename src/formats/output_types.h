// The three output types of the result images, one row each: what the products need to
// name, create, write and read back an image of the chosen type.
//
//   generic_type 0  raw bytes with a result descriptor (".raw" + ".txt")
//   generic_type 1  8-bit grey BMP (".bmp")
//   generic_type 2  ESRI ASCII grid (".asc"); the dissection-density series as reals
//   generic_type 3  GeoTIFF (".tif"), from the command line only: every series as reals
#ifndef TALVEX_OUTPUT_TYPES_H
#define TALVEX_OUTPUT_TYPES_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "image_writer.h"
#include "line_source.h"

struct OutputType {
    const char* name;          // as the image type menu names it
    const char* extension;     // of every result image
    const char* norm_suffix;   // of a normalised image; null: the type has none
    const char* image_mode;    // mode of the image stream when the products create it
    bool descriptor;           // a result descriptor beside each image (and normalised image)
    bool created_with_products;  // the image file is created when the products are named,
                                 // else when its first line is written
    bool grid;                 // an ESRI ASCII grid: needs the lower-left corner, has its own
                               // console lines
    bool reals;                // the series are written as reals (and their histograms count
                               // the tenths of every pixel, without a ceiling)
    bool map;                  // a georeferenced map (GeoTIFF): each value at the pixel it
                               // describes (map_lines.h), the river-length images the ratios
                               // themselves, not bytes scaled by their maxima; the histograms
                               // and the joint table count what the maps hold
    // Whether the format can hold an image of this size (its size fields).
    bool (*can_hold)(int nb_col, int nb_lig);
    // A writer of the image `name` on f (created first unless created_with_products); null
    // for map images, which the face's writer factory makes (OutputFiles).
    std::unique_ptr<ImageWriter> (*writer)(platform::Stream& f, const platform::FileNames& names,
                                           const std::string& name, const ImageShape& shape);
    // The lines of the finished byte image `name`, opened on f (normalised copies).
    std::unique_ptr<LineSource<unsigned char>> (*reader)(platform::Stream& f, const platform::FileNames& names,
                                                         const std::string& name, const ImageShape& shape);
};

// Creates the image `name` on f when the type creates its images with the products, with
// its result descriptor `descr` on fd written whole beside it when the type has one (and
// removed with the image should the image not be completed).
void create_image(const OutputType& t, const platform::FileNames& names, platform::Stream& f, const std::string& name,
                  platform::Stream& fd, const std::string& descr, int nb_lig, int nb_col, int pix_size);

// Completes the result image name `nomim` with the type's extension, naming its result
// descriptor `nomdescr` first when the type has one.
void name_image(const OutputType& t, std::string& nomim, std::string& nomdescr);

// Appends the names the result image `base` takes under every output type, descriptors
// included (normalised: the names of its normalised copies): what a run must not write over.
void add_names_of_every_type(std::vector<std::string>& names, const std::string& base, bool normalised);

// The row of generic_type 0 to 3.
const OutputType& output_type(int generic_type);

// The writer of a map image (GeoTIFF) `name`: the command line's, from GDAL, which these
// layers do not link.
using MapWriterFactory = std::function<std::unique_ptr<ImageWriter>(const std::string& name, const ImageShape& shape)>;

// How a run makes its output files: under the run's file names, and its map images through
// the writer factory of the face that has one (the command line); without one a map image
// is refused.
struct OutputFiles {
    const platform::FileNames& names;
    MapWriterFactory map_writer;

    // The writer of the result image `name` of type t on f.
    std::unique_ptr<ImageWriter> writer(const OutputType& t, platform::Stream& f, const std::string& name,
                                        const ImageShape& shape) const;
};

#endif
