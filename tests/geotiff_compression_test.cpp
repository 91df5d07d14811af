// How the command line's GeoTIFF results are compressed and cut into blocks: each
// --compress / --zlevel as GDAL reads the file back (its COMPRESSION, its level in the
// file's metadata and in the summary), the same pixels whatever the codec, and the blocks
// chosen by the raster's shape (tiles only for rasters at least as tall as them, strips of
// whole lines otherwise), which keeps a wide, short raster's memory to its lines (its
// memory under a limit: memory_limit_test.cpp).
#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <cstddef>
#include <string>
#include <vector>

#include "gdal_io.h"

#include "support/geotiff.h"
#include "support/numbers.h"
#include "support/process.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::RunResult;
using testing_support::TempRoot;

namespace {

// A basin of `lines` x `cols` 10 m cells: a channel along the middle line and along every
// 7th column, over a tilted DEM.
void write_basin(const TempRoot& root, int lines, int cols) {
    testing_support::TifSpec net = testing_support::line_network_tif(lines, cols);
    for (int i = 1; i + 1 < lines; ++i) {
        for (int j = 3; j + 1 < cols; j += 7) net.values[static_cast<std::size_t>(i) * cols + j] = 255;
    }
    testing_support::write_tif(root.file("net.tif"), net);
    testing_support::write_tif(root.file("dem.tif"), testing_support::ramp_dem_tif(lines, cols));
}

// The program on the basin of `root`, `options` after its inputs; the output's folder made.
RunResult run(const TempRoot& root, const std::vector<std::string>& options) {
    for (std::size_t k = 0; k + 1 < options.size(); ++k) {
        if (options[k] != "--output") continue;
        const std::string& prefix = options[k + 1];
        root.write(prefix.substr(root.path().size() + 1, prefix.rfind('/') - root.path().size()) + ".keep", "");
    }
    std::vector<std::string> argv = {TALVEX_BINARY, "density", "--network", root.file("net.tif"), "--dem",
                                     root.file("dem.tif"), "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    return testing_support::run_process(argv, "", 0, 120);
}

// What GDAL reads of a result: its compression, its blocks, its level's metadata, its pixels.
struct Read {
    std::string compression;  // IMAGE_STRUCTURE's COMPRESSION, "" for none
    std::string talvex_compress, talvex_zlevel;
    int block_cols = 0, block_lines = 0;
    std::vector<float> pixels;
};

Read read_result(const std::string& path) {
    GDALAllRegister();
    Read r;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (ds == nullptr) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return r;
    }
    auto item = [ds](const char* key, const char* domain) {
        const char* v = ds->GetMetadataItem(key, domain);
        return std::string(v != nullptr ? v : "");
    };
    r.compression = item("COMPRESSION", "IMAGE_STRUCTURE");
    r.talvex_compress = item("TALVEX_COMPRESS", nullptr);
    r.talvex_zlevel = item("TALVEX_ZLEVEL", nullptr);
    GDALRasterBand* b = ds->GetRasterBand(1);
    b->GetBlockSize(&r.block_cols, &r.block_lines);
    const int cols = ds->GetRasterXSize();
    const int lines = ds->GetRasterYSize();
    r.pixels.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(lines));
    if (b->RasterIO(GF_Read, 0, 0, cols, lines, r.pixels.data(), cols, lines, GDT_Float32, 0, 0, nullptr) != CE_None) {
        ADD_FAILURE() << "cannot read " << path;
    }
    GDALClose(ds);
    return r;
}

}  // namespace

// Each codec and level is what the file says, in GDAL's own words and in the run's metadata
// and summary; the pixels (and the overviews' presence aside, nothing else) do not change.
TEST(GeoTiffCompression, EachCodecAndLevelIsWhatTheFileAndTheSummarySay) {
    TempRoot root;
    write_basin(root, 300, 280);
    struct Case {
        std::vector<std::string> options;
        std::string gdal;    // GDAL's COMPRESSION
        std::string codec;   // TALVEX_COMPRESS and the summary's "compress"
        std::string level;   // TALVEX_ZLEVEL and the summary's "zlevel" ("" and null: none)
    };
    const std::string default_level = std::to_string(geotiff_codec("deflate")->default_level);
    const std::vector<Case> cases = {
        {{}, "DEFLATE", "deflate", default_level},
        {{"--compress", "deflate"}, "DEFLATE", "deflate", default_level},
        {{"--zlevel", "9"}, "DEFLATE", "deflate", "9"},
        {{"--compress", "deflate", "--zlevel", "1"}, "DEFLATE", "deflate", "1"},
        {{"--compress", "zstd"}, "ZSTD", "zstd", std::to_string(geotiff_codec("zstd")->default_level)},
        {{"--compress", "zstd", "--zlevel", "22"}, "ZSTD", "zstd", "22"},
        {{"--compress", "lzw"}, "LZW", "lzw", ""},
        {{"--compress", "none"}, "", "none", ""},
        {{"--compress", "zstd", "--zlevel", "1", "--cog"}, "ZSTD", "zstd", "1"},
    };
    std::vector<float> first;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        std::string args;
        for (const std::string& o : c.options) args += " " + o;
        SCOPED_TRACE(args.empty() ? std::string("no option") : args);
        const std::string prefix = root.file("out" + std::to_string(k) + "/r");
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--range", "3", "--output", prefix});
        const RunResult r = run(root, options);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* series : {"1", "2", "3", "4"}) {
            SCOPED_TRACE(std::string("series ") + series);
            const Read f = read_result(prefix + "_talvex" + series + ".tif");
            EXPECT_EQ(f.compression, c.gdal);
            EXPECT_EQ(f.talvex_compress, c.codec);
            EXPECT_EQ(f.talvex_zlevel, c.level);
            if (std::string(series) == "2") {
                if (first.empty()) first = f.pixels;
                EXPECT_TRUE(f.pixels == first) << "the values differ from those of the default compression";
            }
        }
        const std::string summary = root.read("out" + std::to_string(k) + "/r_summary.json");
        EXPECT_NE(summary.find("\"compress\": \"" + c.codec + "\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"zlevel\": " + (c.level.empty() ? std::string("null") : c.level)), std::string::npos)
            << summary;
    }
}

// The summary of a run in a classic format names no compression: its files have none.
TEST(GeoTiffCompression, ClassicFormatsSayNothingOfCompression) {
    TempRoot root;
    write_basin(root, 40, 30);
    const RunResult r = run(root, {"--range", "2", "--format", "raw", "--output", root.file("o/r")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string summary = root.read("o/r_summary.json");
    EXPECT_EQ(summary.find("\"compress\""), std::string::npos) << summary;
    EXPECT_EQ(summary.find("\"zlevel\""), std::string::npos) << summary;
}

// Tiles only where the raster is at least as tall as them, their height lowered for wide
// rasters so that a row of them stays within 1M pixels; strips of whole lines otherwise,
// as many as make a tile's 64K pixels (one at least).
TEST(GeoTiffLayout, BlocksFollowTheRastersShape) {
    struct Case {
        int lines, cols;
        bool tiled;
        int block_cols, block_lines;
    };
    const std::vector<Case> cases = {
        {1, 1, false, 1, 1},
        {1, 10000000, false, 10000000, 1},        // one line: one strip of it
        {3, 2000000, false, 2000000, 1},          // strips of one line, however wide
        {3, 500, false, 500, 3},                  // a short raster: one strip of its lines
        {29, 25, false, 25, 29},
        {127, 8000, false, 8000, 8},              // one line short of a tile: strips of 64K pixels
        {128, 8000, true, 512, 128},
        {255, 8000, true, 512, 128},
        {8000, 8000, true, 512, 128},             // a row of tiles 1M pixels at most
        {4096, 4096, true, 256, 256},
        {4096, 4097, true, 512, 128},
        {255, 4096, false, 4096, 16},
        {10000000, 3, true, 256, 256},            // tall and narrow: tiles still
        {100000, 16384, true, 1024, 64},          // wider: flatter tiles, a row still 1M pixels
        {100000, 65536, true, 4096, 16},
        {100000, 65537, false, 65537, 1},         // wider than the flattest tiles: strips
        {3, 30000, false, 30000, 2},
        {100, 1000000, false, 1000000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines x " + std::to_string(c.cols) + " columns");
        const GeoTiffLayout l = geotiff_layout(c.lines, c.cols);
        EXPECT_EQ(l.tiled, c.tiled);
        EXPECT_EQ(l.block_cols, c.block_cols);
        EXPECT_EQ(l.block_lines, c.block_lines);
    }
}

// The files are cut as the layout says, and the pixels read back the same in every layout:
// 3-line rasters in strips (one, or two of which the last is short), a taller one in tiles;
// with overviews, without, and as COGs.
TEST(GeoTiffLayout, FilesOfEveryShapeHoldTheirLayoutAndTheSamePixelsAsRaw) {
    struct Case {
        int lines, cols, range;
        int block_cols, block_lines;
    };
    const std::vector<Case> cases = {
        {3, 900, 1, 900, 3},
        {3, 30000, 1, 30000, 2},  // strips of 2 lines, the last one of 1
        {300, 40, 2, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.cols));
        TempRoot root;
        write_basin(root, c.lines, c.cols);
        std::vector<float> first;
        for (const std::vector<std::string>& layout :
             std::vector<std::vector<std::string>>{{}, {"--overviews", "none"}, {"--cog"}}) {
            SCOPED_TRACE(layout.empty() ? std::string("overviews") : layout[0]);
            std::vector<std::string> options = layout;
            const std::string prefix = root.file("o" + std::to_string(options.size()) + "/r");
            options.insert(options.end(), {"--range", std::to_string(c.range), "--output", prefix});
            const RunResult r = run(root, options);
            ASSERT_EQ(r.status, 0) << r.err;
            const Read f = read_result(prefix + "_talvex3.tif");
            if (layout.empty() || layout[0] != "--cog") {  // the COG driver keeps its own tiles
                EXPECT_EQ(f.block_cols, c.block_cols);
                EXPECT_EQ(f.block_lines, c.block_lines);
            }
            ASSERT_EQ(f.pixels.size(), static_cast<std::size_t>(c.lines) * static_cast<std::size_t>(c.cols));
            if (first.empty()) first = f.pixels;
            EXPECT_TRUE(f.pixels == first);
        }
    }
}
