// Test helper: small GeoTIFF inputs made by GDAL itself, with what a file can declare about
// its values (type, nodata, scale and offset, signed bytes) and its grid (geotransform, CRS).
#ifndef TALVEX_TESTS_SUPPORT_GEOTIFF_H
#define TALVEX_TESTS_SUPPORT_GEOTIFF_H

#include <gdal.h>
#include <ogr_spatialref.h>

#include <string>
#include <vector>

namespace testing_support {

struct TifSpec {
    int lines = 0;
    int cols = 0;
    std::vector<double> values;  // lines × cols, line 0 first
    GDALDataType type = GDT_Byte;
    double pixel = 10.0;
    double x0 = 500000.0;   // upper-left corner
    double y0 = 4000000.0;
    std::string crs = "EPSG:32633";  // anything SetFromUserInput takes (WKT too); "" for none
    bool has_nodata = false;
    double nodata = 0.0;
    double scale = 1.0;
    double offset = 0.0;
    bool signed_byte = false;  // PIXELTYPE=SIGNEDBYTE
    std::vector<unsigned char> mask;  // a mask of the dataset (0: no data) when not empty
};

void write_tif(const std::string& path, const TifSpec& t);

// The CRS of an EPSG code, its axes in x, y order as the files give coordinates.
OGRSpatialReference srs_of(int epsg);

// A lines × cols network: `grey` on a channel along the middle line (columns 1 .. cols − 2),
// `background` elsewhere.
TifSpec line_network_tif(int lines, int cols, double grey = 255, double background = 0);

// A DEM of the same grid: a ramp along the lines and columns (metres), `type` Float64 unless
// said.
TifSpec ramp_dem_tif(int lines, int cols, double base = 100.0, double per_col = 0.7, double per_line = 0.3);

}  // namespace testing_support

#endif
