// Test helper: small GeoTIFF inputs made by GDAL itself.
#include "support/geotiff.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <stdexcept>

namespace testing_support {

// Writes single-band GeoTIFF files through GDAL from a TifSpec, which the two builders below fill
// with a river or a sloping plane. Callers can alter the returned spec, for instance its type,
// nodata or mask, before passing it to write_tif. Failures to create the file or write its pixels
// are thrown as std::runtime_error.
OGRSpatialReference srs_of(int epsg) {
    OGRSpatialReference s;
    s.importFromEPSG(epsg);
    // Without this, GDAL 3 follows the authority's axis order, which for EPSG:4326 is latitude
    // first.
    s.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return s;
}

void write_tif(const std::string& path, const TifSpec& t) {
    // Drivers must be registered before one can be looked up by name; repeated calls do no harm.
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
    // A short list is padded with zeros and a long one cut, so RasterIO always has lines x cols
    // values to read; an empty list gives a raster of zeros.
    v.resize(static_cast<std::size_t>(t.lines) * t.cols, 0.0);
    if (t.signed_byte) {
        // GDAL writes the band's bytes as they are: a signed value goes in as its two's
        // complement byte.
        std::vector<unsigned char> bytes(v.size());
        // For example, -1 is stored as 255. In the other branch GDAL converts the doubles to the
        // band's type itself.
        for (std::size_t k = 0; k < v.size(); ++k) bytes[k] = static_cast<unsigned char>(static_cast<signed char>(v[k]));
        if (b->RasterIO(GF_Write, 0, 0, t.cols, t.lines, bytes.data(), t.cols, t.lines, GDT_Byte, 0, 0, nullptr) != CE_None) {
            throw std::runtime_error("cannot write " + path);
        }
    } else if (b->RasterIO(GF_Write, 0, 0, t.cols, t.lines, v.data(), t.cols, t.lines, GDT_Float64, 0, 0, nullptr) != CE_None) {
        throw std::runtime_error("cannot write " + path);
    }
    if (!t.mask.empty()) {
        // RasterIO takes a non-const buffer, hence the copy. The mask is not padded as the values
        // are, so it needs lines x cols entries.
        std::vector<unsigned char> m = t.mask;
        if (b->CreateMaskBand(GMF_PER_DATASET) != CE_None ||
            b->GetMaskBand()->RasterIO(GF_Write, 0, 0, t.cols, t.lines, m.data(), t.cols, t.lines, GDT_Byte, 0, 0,
                                       nullptr) != CE_None) {
            throw std::runtime_error("cannot write the mask of " + path);
        }
    }
    // Closing flushes cached blocks, so the file is complete only after this.
    GDALClose(ds);
}

TifSpec line_network_tif(int lines, int cols, double grey, double background) {
    TifSpec t;
    t.lines = lines;
    t.cols = cols;
    t.values.assign(static_cast<std::size_t>(lines) * cols, background);
    for (int j = 1; j < cols - 1; ++j) t.values[static_cast<std::size_t>(lines / 2) * cols + j] = grey;
    return t;
}

TifSpec ramp_dem_tif(int lines, int cols, double base, double per_col, double per_line) {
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
