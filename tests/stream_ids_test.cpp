// Networks given as rasters of stream ids: with the rule "nonzero" every cell that holds a
// number other than 0 and is not nodata is a channel pixel, whatever the band's type, so an
// id raster reads as its 0/255 version; the distinct values of the band, counted on the
// first pass, tell such a raster (of a type other than bytes) from a network of two tones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "gdal_io.h"
#include "held_values.h"

#include "support/geotiff.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

constexpr int kL = 37;
constexpr int kC = 43;

// A one-band GeoTIFF of `type` holding `v` (kL x kC, line 0 first), with `nodata` declared
// when it is not NaN (or `nan_nodata`: NaN declared as nodata).
void write_tif(const std::string& path, GDALDataType type, const std::vector<double>& v, double nodata,
               bool nan_nodata = false) {
    testing_support::TifSpec t;
    t.lines = kL;
    t.cols = kC;
    t.values = v;
    t.type = type;
    t.has_nodata = nan_nodata || !std::isnan(nodata);
    t.nodata = nan_nodata ? std::numeric_limits<double>::quiet_NaN() : nodata;
    testing_support::write_tif(path, t);
}

// Every line of a network source.
std::vector<unsigned char> all_lines(LineSource<unsigned char>& src) {
    std::vector<unsigned char> out(static_cast<std::size_t>(src.lines()) * src.cols());
    src.restart();
    src.read(src.lines(), out.data());
    return out;
}

// Streams of ids over a background of 0: random walks, each with its own id from `first`
// (ids past 255 as well), and nodata cells here and there off the streams.
struct IdRaster {
    std::vector<double> ids;     // 0 or the stream's id; `nodata` on the nodata cells
    std::vector<double> bytes;   // its 0/255 version: 255 on the streams, 0 elsewhere
};

IdRaster id_raster(std::mt19937& rng, double first, double step, double nodata) {
    IdRaster r;
    r.ids.assign(static_cast<std::size_t>(kL) * kC, 0.0);
    double id = first;
    for (int stream = 0; stream < 12; ++stream, id += step) {
        int i = static_cast<int>(rng() % kL);
        int j = static_cast<int>(rng() % kC);
        for (int s = 0; s < 30; ++s) {
            r.ids[static_cast<std::size_t>(i) * kC + j] = id;
            i = std::min(kL - 1, std::max(0, i + static_cast<int>(rng() % 3) - 1));
            j = std::min(kC - 1, std::max(0, j + static_cast<int>(rng() % 3) - 1));
        }
    }
    for (int k = 0; k < 40; ++k) {
        const std::size_t at = rng() % r.ids.size();
        if (r.ids[at] == 0.0) r.ids[at] = nodata;
    }
    r.bytes.resize(r.ids.size());
    for (std::size_t k = 0; k < r.ids.size(); ++k) r.bytes[k] = r.ids[k] != 0.0 && r.ids[k] != nodata ? 255.0 : 0.0;
    return r;
}

}  // namespace

// UInt16, Int32 and Float32 id rasters (ids up to past 255, negative and fractional ids in
// Float32, nodata cells) read under "nonzero" as their 0/255 versions read under grey 255.
TEST(StreamIds, NonzeroReadsAnIdRasterAsItsByteVersion) {
    gdal_start();
    TempRoot root;
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    struct Case {
        const char* name;
        GDALDataType type;
        double first, step, nodata;
    };
    const Case cases[] = {
        {"UInt16 ids 1 to 512", GDT_UInt16, 1, 46, 65535},
        {"Int32 ids from 250, nodata -1", GDT_Int32, 250, 1, -1},
        {"Float32 ids from -7.5 by 2.25, nodata -9999", GDT_Float32, -7.5, 2.25, -9999},
        {"Float64 ids from 1000, no nodata value", GDT_Float64, 1000, 1000, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IdRaster r = id_raster(rng, c.first, c.step, std::isnan(c.nodata) ? 0.0 : c.nodata);
        write_tif(root.file("ids.tif"), c.type, r.ids, c.nodata);
        write_tif(root.file("net.tif"), GDT_Byte, r.bytes, std::nan(""));
        GdalInput ids(root.file("ids.tif"), "network");
        GdalInput net(root.file("net.tif"), "network");
        NetworkFile ids_file, net_file;
        const auto got = network_lines(ids, 255, ids_file, ChannelRule::nonzero);
        const auto want = network_lines(net, 255, net_file);
        const std::vector<unsigned char> g = all_lines(*got);
        EXPECT_EQ(g, all_lines(*want));
        EXPECT_EQ(all_lines(*got), g);  // a second pass reads the same
        int64_t channels = 0;
        for (const unsigned char b : g) channels += b == 255;
        EXPECT_GT(channels, 100);
    }
}

// The cells that are no channel under "nonzero": 0 and -0, nodata (a declared value, NaN
// declared as nodata), and a NaN that is not declared. The grey rule is unchanged: an id
// raster read with grey 255 finds only stream 255.
TEST(StreamIds, WhatIsNoChannel) {
    gdal_start();
    TempRoot root;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> v(static_cast<std::size_t>(kL) * kC, 0.0);
    v[1] = -0.0;
    v[2] = 255;
    v[3] = 3;
    v[4] = nan;
    v[5] = -9999;
    v[6] = 0.5;
    v[7] = -2;
    struct Case {
        const char* name;
        double nodata;
        bool nan_nodata;
        std::vector<int> channels;  // the cells of line 0 that are channels
    };
    const Case cases[] = {
        {"nodata -9999", -9999, false, {2, 3, 6, 7}},
        {"no nodata value", nan, false, {2, 3, 5, 6, 7}},
        {"NaN is nodata", nan, true, {2, 3, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_tif(root.file("f.tif"), GDT_Float32, v, c.nodata, c.nan_nodata);
        GdalInput in(root.file("f.tif"), "network");
        NetworkFile file, grey_file;
        const auto lines = network_lines(in, 255, file, ChannelRule::nonzero);
        const std::vector<unsigned char> got = all_lines(*lines);
        std::vector<unsigned char> want(got.size(), 0);
        for (const int k : c.channels) want[static_cast<std::size_t>(k)] = 255;
        EXPECT_EQ(got, want);
        const auto grey = network_lines(in, 255, grey_file);
        std::vector<unsigned char> only_255(got.size(), 0);
        only_255[2] = 255;
        EXPECT_EQ(all_lines(*grey), only_255);
    }
}

// The distinct values, counted as the network is read the first time: more than two in an
// id raster, two in a 0/255 or 0/1 network of another type (its nodata cells apart); a band
// of bytes is never taken for ids, however many tones it holds; a second pass counts nothing
// again.
TEST(StreamIds, DistinctValuesTellAnIdRasterFromTwoTones) {
    gdal_start();
    TempRoot root;
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        GDALDataType type;
        double first, step, nodata;
        bool ids;
    };
    const Case cases[] = {
        {"UInt16 ids", GDT_UInt16, 1, 1, 65535, true},
        {"Float32 ids past 255", GDT_Float32, 300.5, 1, -9999, true},
        {"Float32 0/255 with nodata", GDT_Float32, 255, 0, -9999, false},
        {"Int16 0/1 with nodata", GDT_Int16, 1, 0, -1, false},
        {"Byte ids", GDT_Byte, 1, 1, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IdRaster r = id_raster(rng, c.first, c.step, c.nodata);
        write_tif(root.file("n.tif"), c.type, r.ids, c.nodata);
        std::set<double> values;  // what the cells with data hold
        for (const double x : r.ids) {
            if (x != c.nodata) values.insert(x);
        }
        GdalInput in(root.file("n.tif"), "network");
        NetworkFile file;
        const auto lines = network_lines(in, 255, file, ChannelRule::grey);
        lines->restart();
        std::vector<unsigned char> line(kC);
        for (int i = 0; i < kL; ++i) lines->read(1, line.data());
        EXPECT_EQ(file.values.numbers(), values.size());
        EXPECT_FALSE(file.values.more_numbers());
        EXPECT_EQ(holds_stream_ids(in, file.values), c.ids);
        all_lines(*lines);
        EXPECT_EQ(file.values.numbers(), values.size());
    }
}

// Distinct numbers: bytes and other values alike, cells without data and NaN apart, -0 the
// same as 0; past the values kept, more_numbers() says so.
TEST(StreamIds, DistinctNumbersStopAtTheirLimit) {
    HeldValues d;
    std::vector<double> v;
    for (int k = 0; k < 3000; ++k) v.push_back(k % 2 == 0 ? 0.0 : k * 0.5);
    v.push_back(std::nan(""));
    v.push_back(-0.0);
    std::vector<unsigned char> valid(v.size(), 1);
    valid[1] = 0;  // the value 0.5 has no data
    d.add(v.data(), valid.data(), 10);
    EXPECT_EQ(d.numbers(), 5u);  // 0, 1.5, 2.5, 3.5, 4.5
    EXPECT_FALSE(d.more_numbers());
    d.add(v.data() + 2990, nullptr, v.size() - 2990);
    EXPECT_EQ(d.numbers(), 10u);  // and 1495.5 to 1499.5; NaN and -0 add none
    d.add(v.data(), nullptr, v.size());
    EXPECT_EQ(d.numbers(), HeldValues::kKept + 1);  // 0, and the first 1024 others
    EXPECT_TRUE(d.more_numbers());
}
