// Test helper: what a layer of lines burns to, read back: the cells of a raster GDAL opens,
// and gdal_rasterize's own burn of a layer on the grid of a DEM (the reference a burn of the
// program is held to).
#ifndef TALVEX_TESTS_SUPPORT_VECTOR_FIXTURES_H
#define TALVEX_TESTS_SUPPORT_VECTOR_FIXTURES_H

#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <string>
#include <vector>

#include "support/clients.h"
#include "support/shell.h"

namespace testing_support {

// The cells of a one-band raster, line 0 first.
inline std::vector<double> raster_cells(const std::string& path) {
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    EXPECT_NE(ds, nullptr) << path;
    if (ds == nullptr) return {};
    const int L = ds->GetRasterYSize();
    const int C = ds->GetRasterXSize();
    std::vector<double> v(static_cast<std::size_t>(L) * C);
    EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, C, L, v.data(), C, L, GDT_Float64, 0, 0, nullptr), CE_None);
    GDALClose(ds);
    return v;
}

// gdal_rasterize's burn of the layer `layer` of `vector` (255 on a Byte raster of 0) on the
// grid of the raster `dem`, made as `ref`.
inline std::vector<double> gdal_rasterize_burn(const std::string& dem, const std::string& vector, const std::string& layer,
                                               const std::string& ref) {
    std::string out;
    const int st = shell("rm -f " + shell_quoted(ref) + " && gdal_create -q -if " + shell_quoted(dem) + " -ot Byte -burn 0 " +
                             shell_quoted(ref) + " && gdal_rasterize -q -burn 255 -l " + shell_quoted(layer) + " " +
                             shell_quoted(vector) + " " + shell_quoted(ref) + " 2>&1",
                         &out);
    EXPECT_EQ(st, 0) << out;
    return raster_cells(ref);
}

// The GDAL programs these tests run, when some are missing.
inline std::string missing_gdal_tools() {
    return missing_clients({"/usr/bin/gdal_rasterize", "/usr/bin/gdal_create", "/usr/bin/ogr2ogr"}, "", "gdal-bin");
}

}  // namespace testing_support

#endif
