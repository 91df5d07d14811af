// Raw rasters and their descriptor files.
//
// A raw raster is rows of samples, row 0 (the top) first, no header. Its descriptor is a
// text file of six numbers: lines, columns, sample width in bytes, minimum, maximum,
// pixel size in metres. Three kinds are written: the network descriptor (pixel size with
// six decimals), the DEM descriptor (five integers and the pixel size) and the result
// descriptor (six integers).
#ifndef TALVEX_RAW_RASTER_H
#define TALVEX_RAW_RASTER_H

#include <string>

#include "platform.h"
#include "talvex_state.h"

// The values of a descriptor: its first six words, separated by any white space (what
// follows them is ignored), five integers and a real. `count` values were taken, in
// order, before the text ended; `bad` is the position (1 to 6) of the first word that is
// not wholly a number of its kind ("94.5" or "x" where an integer belongs, "30,5", "nan"
// for the pixel size), 0 when there is none, and `bad_word` that word.
struct DescriptorText {
    int values[5] = {0, 0, 0, 0, 0};
    double pixel = 0.0;
    int count = 0;
    int bad = 0;
    std::string bad_word;
};
DescriptorText parse_descriptor(const std::string& text);

// Reads a descriptor into the given variables; values the file does not hold keep what
// they held. Lines or columns missing or not above 0, and any value that is present but
// malformed, end the run (status 1) with the file and the value's position named; the
// variables are then left as they were.
void read_descriptor(platform::Stream& f, int& nb_lig, int& nb_col, int& width, int& mind,
                     int& maxd, double& dpix_size);

void write_network_descriptor(platform::Stream& f, int nb_lig, int nb_col, double dpix_size);
// The DEM descriptor a run creates, written whole once its six values are known. A whole
// pixel size is written as an integer, as the classic files hold it; one that is not keeps
// its decimals ("%lf"), so that the next run reads the size that was typed.
void write_dem_descriptor(platform::Stream& f, int nb_lig, int nb_col, int width, int min, int max,
                          double dpix_size);
void write_result_descriptor(platform::Stream& f, int nb_lig, int nb_col, int pix_size);

// The descriptor beside a raw raster: its name with the final ".raw" replaced by ".txt".
std::string descriptor_name(const std::string& raw_name);

// The pixel size truncated toward zero, as the integer fields hold it (`pix_size`, the
// descriptors). A size beyond the int range, which only a slip can give, stays at the
// range's end instead of being an undefined conversion.
int truncated_pixel_size(double dpix_size);

// Ends the run when the file holds fewer than nb_lig x nb_col x width bytes (for any
// sizes up to the int range: the product is never formed in signed arithmetic).
void check_raw_length(platform::Stream& f, int nb_lig, int nb_col, int width);

// Reads an 8-bit raw raster of nb_lig x nb_col from f into tab.
void read_raw_bytes(platform::Stream& f, ByteRaster& tab, int nb_lig, int nb_col);

// Writes a byte raster, row 0 first, nb_col bytes a row.
void write_raw_bytes(platform::Stream& f, const ByteRaster& r, int nb_lig, int nb_col);



// Writes a byte raster as an 8-bit grey BMP under a "c:\\images\\" name; a file that
// cannot be written ends the run with a message.
void save_bmp(const std::string& name, const ByteRaster& r, int nb_col, int nb_lig);
#endif
