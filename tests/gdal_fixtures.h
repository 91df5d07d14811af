// Test helper: small GeoTIFF inputs made by GDAL itself, with what a file can declare about
// its values (type, nodata, scale and offset, signed bytes) and its grid (geotransform, CRS).
#ifndef TALVEX_TESTS_GDAL_FIXTURES_H
#define TALVEX_TESTS_GDAL_FIXTURES_H

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <stdexcept>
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

inline void write_tif(const std::string& path, const TifSpec& t) {
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* const signed_opts[] = {"PIXELTYPE=SIGNEDBYTE", nullptr};
    GDALDataset* ds = drv->Create(path.c_str(), t.cols, t.lines, 1, t.type,
                                  const_cast<char**>(t.signed_byte ? signed_opts : nullptr));
    if (ds == nullptr) throw std::runtime_error("cannot create " + path);
    double gt[6] = {t.x0, t.pixel, 0.0, t.y0, 0.0, -t.pixel};
    ds->SetGeoTransform(gt);
    if (!t.crs.empty()) {
        OGRSpatialReference srs;
        if (srs.SetFromUserInput(t.crs.c_str()) != OGRERR_NONE) throw std::runtime_error("bad CRS " + t.crs);
        ds->SetSpatialRef(&srs);
    }
    GDALRasterBand* b = ds->GetRasterBand(1);
    if (t.has_nodata) b->SetNoDataValue(t.nodata);
    if (t.scale != 1.0) b->SetScale(t.scale);
    if (t.offset != 0.0) b->SetOffset(t.offset);
    std::vector<double> v = t.values;
    v.resize(static_cast<std::size_t>(t.lines) * t.cols, 0.0);
    if (t.signed_byte) {
        // GDAL writes the band's bytes as they are: a signed value goes in as its two's
        // complement byte.
        std::vector<unsigned char> bytes(v.size());
        for (std::size_t k = 0; k < v.size(); ++k) bytes[k] = static_cast<unsigned char>(static_cast<signed char>(v[k]));
        if (b->RasterIO(GF_Write, 0, 0, t.cols, t.lines, bytes.data(), t.cols, t.lines, GDT_Byte, 0, 0, nullptr) != CE_None) {
            throw std::runtime_error("cannot write " + path);
        }
    } else if (b->RasterIO(GF_Write, 0, 0, t.cols, t.lines, v.data(), t.cols, t.lines, GDT_Float64, 0, 0, nullptr) != CE_None) {
        throw std::runtime_error("cannot write " + path);
    }
    if (!t.mask.empty()) {
        std::vector<unsigned char> m = t.mask;
        if (b->CreateMaskBand(GMF_PER_DATASET) != CE_None ||
            b->GetMaskBand()->RasterIO(GF_Write, 0, 0, t.cols, t.lines, m.data(), t.cols, t.lines, GDT_Byte, 0, 0,
                                       nullptr) != CE_None) {
            throw std::runtime_error("cannot write the mask of " + path);
        }
    }
    GDALClose(ds);
}

// A lines × cols network: `grey` on a channel along the middle line (columns 1 .. cols − 2),
// `background` elsewhere.
inline TifSpec line_network_tif(int lines, int cols, double grey = 255, double background = 0) {
    TifSpec t;
    t.lines = lines;
    t.cols = cols;
    t.values.assign(static_cast<std::size_t>(lines) * cols, background);
    for (int j = 1; j < cols - 1; ++j) t.values[static_cast<std::size_t>(lines / 2) * cols + j] = grey;
    return t;
}

// A DEM of the same grid: a ramp along the lines and columns (metres), `type` Float64 unless
// said.
inline TifSpec ramp_dem_tif(int lines, int cols, double base = 100.0, double per_col = 0.7, double per_line = 0.3) {
    TifSpec t;
    t.lines = lines;
    t.cols = cols;
    t.type = GDT_Float64;
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < cols; ++j) t.values.push_back(base + per_col * j + per_line * i);
    }
    return t;
}

}  // namespace testing_support

#endif
