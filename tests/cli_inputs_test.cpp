// The command line's inputs as GDAL declares them, through the real program: archives that
// hold an input (never overwritten), the DEM's scale, offset and signed bytes, CRS units,
// the warnings about the inputs (tones of the network band, pixels in degrees) and the
// message for an elevation that is not a number. Inputs are made by GDAL itself.
#include <gtest/gtest.h>

#include <cpl_vsi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gdal_io.h"

#include "support/geotiff.h"
#include "support/numbers.h"
#include "support/process.h"
#include "support/repo_files.h"
#include "support/temp_root.h"

using testing_support::json_number;
using testing_support::RunResult;
using testing_support::run_program_in;
using testing_support::TempRoot;
using testing_support::TifSpec;

namespace {

// Lines and columns of the grids made here, stored line by line, so cell (line, column) is
// values[line * kC + column]. Expected texts further down depend on both sizes: a channel of 38
// cells, 40 cells in the first line, and 1200 cells whose last value is 2199.5. Changing either
// size means recomputing them.
constexpr int kL = 30;
constexpr int kC = 40;

// Copies `from` into `to` through GDAL's virtual file system (a gzip or zip member written).
void vsi_copy(const std::string& from, const std::string& to) {
    const std::string bytes = testing_support::read_file(from);
    VSILFILE* f = VSIFOpenL(to.c_str(), "wb");
    ASSERT_NE(f, nullptr) << to;
    ASSERT_EQ(VSIFWriteL(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Compressed data may be flushed, and the zip directory written, only at the close, so a
    // failure can first appear here after a write that looked complete.
    ASSERT_EQ(VSIFCloseL(f), 0);
}

}  // namespace

// --- archives -----------------------------------------------------------------------------

TEST(CommandLineInputs, LocalFilesBehindVirtualPathsAreTheArchivesThatHoldThem) {
    TempRoot root;
    // Neither file has the content of a real archive, so the expected names can't come from
    // opening one. They exist because an unbraced path such as a.zip/in/dem.tif doesn't mark where
    // the archive's name ends and its member's begins.
    root.write("a.zip", "not opened");
    root.write("d/b.tar", "x");
    const std::string a = root.file("a.zip");
    struct Case {
        std::string path;
        std::vector<std::string> files;
    };
    // Braces mark the archive's name, so k_talvex2.tif is found although it is never created here.
    // Prefixes are peeled one after another: /vsizip/{/vsigzip/kk.zip.gz}/dem.tif gives kk.zip.gz,
    // the file on disk. In /vsigzip//data/dem.tif.gz the second slash belongs to an absolute path
    // and must be kept. Paths in memory or on standard input have no local file, hence the empty
    // lists.
    const std::vector<Case> cases = {
        {"dem.tif", {"dem.tif"}},
        {"/data/dem.tif", {"/data/dem.tif"}},
        {"/vsigzip/dem.tif.gz", {"dem.tif.gz"}},
        {"/vsigzip//data/dem.tif.gz", {"/data/dem.tif.gz"}},
        {"/vsizip/{k_talvex2.tif}/dem.tif", {"k_talvex2.tif"}},
        {"/vsizip/{" + a + "}/in/dem.tif", {a}},
        {"/vsizip/" + a + "/in/dem.tif", {a}},
        {"/vsitar/" + root.file("d/b.tar") + "/dem.tif", {root.file("d/b.tar")}},
        {"/vsitar/{t_info.txt}/x/dem.tif", {"t_info.txt"}},
        {"/vsizip/{/vsigzip/kk.zip.gz}/dem.tif", {"kk.zip.gz"}},
        {"/vsisubfile/100_2000,big.bin", {"big.bin"}},
        {"/vsicrypt/key=secret,file=enc.bin", {"enc.bin"}},
        {"/vsimem/dem.tif", {}},
        {"/vsistdin/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(local_files_behind(c.path), c.files);
    }
}

TEST(CommandLineInputs, AnOutputNeverOverwritesAnArchiveThatHoldsAnInput) {
    TempRoot root;
    const std::string dir = root.path();
    testing_support::write_tif(root.file("net.tif"), testing_support::line_network_tif(kL, kC));
    testing_support::write_tif(root.file("dem.tif"), testing_support::ramp_dem_tif(kL, kC));
    // Archives named as the outputs of the prefixes g, k, t, n and s would be.
    vsi_copy(root.file("dem.tif"), "/vsigzip/" + root.file("g_talvex3.tif"));
    // The member inside is named dem.tif, while the archive itself bears a .tif name that a run
    // with prefix k would write.
    vsi_copy(root.file("dem.tif"), "/vsizip/{" + root.file("k_talvex2.tif") + "}/dem.tif");
    // Running tar from inside the directory stores the member as plain dem.tif, which is the name
    // the /vsitar/ path asks for.
    ASSERT_EQ(std::system(("cd '" + dir + "' && tar cf t_info.txt dem.tif").c_str()), 0);
    // This gzips the zip made just above, so it has to come after it; reading the DEM then takes
    // two layers, gzip outside and zip inside.
    vsi_copy(root.file("k_talvex2.tif"), "/vsigzip/" + root.file("n_talvex1.tif"));
    // A plain copy is enough for /vsisubfile/, which reads a byte range (offset 0, size 100000) of
    // an ordinary file.
    ASSERT_EQ(std::system(("cd '" + dir + "' && cp dem.tif s_talvex4.tif").c_str()), 0);
    struct Case {
        std::string what;
        std::string dem;
        std::string prefix;
        // The archive as the message must name it, in the form used on the command line: relative
        // for a relative path, absolute for an absolute one.
        std::string archive;
    };
    const std::vector<Case> cases = {
        {"gzip", "/vsigzip/g_talvex3.tif", "g", "g_talvex3.tif"},
        {"zip", "/vsizip/{k_talvex2.tif}/dem.tif", "k", "k_talvex2.tif"},
        {"zip by an absolute path", "/vsizip/{" + root.file("k_talvex2.tif") + "}/dem.tif", "k", root.file("k_talvex2.tif")},
        {"tar", "/vsitar/{t_info.txt}/dem.tif", "t", "t_info.txt"},
        {"zip in gzip", "/vsizip/{/vsigzip/n_talvex1.tif}/dem.tif", "n", "n_talvex1.tif"},
        {"part of a file", "/vsisubfile/0_100000,s_talvex4.tif", "s", "s_talvex4.tif"},
    };
    // Taken once every archive is in place. Each refused run is compared with this same snapshot,
    // so a partial output left by one case would also fail the cases after it.
    const auto before = root.contents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run_program_in(
            dir, {"density", "--network", "net.tif", "--dem", c.dem, "--range", "2", "--output", c.prefix, "--quiet"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(" would overwrite the input " + c.archive), std::string::npos) << r.err;
        EXPECT_EQ(root.contents(), before) << "an archive changed or an output was written";
    }
    // Read through GDAL, a gzipped input leaves no index beside it.
    const RunResult ok = run_program_in(dir, {"density", "--network", "net.tif", "--dem", "/vsigzip/g_talvex3.tif",
                                              "--range", "2", "--output", "other", "--quiet"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_FALSE(root.exists("g_talvex3.tif.properties"));
}

// --- values and units as GDAL declares them -----------------------------------------------

namespace {

// Two runs on the same network: one on `dem`, one on the plain metres `reference` DEM with
// `reference_args`; both summaries.
struct Pair {
    RunResult run;
    // Stays empty when the run wrote no summary, so a caller should look at the status before
    // reading numbers from it.
    std::string json;
};

// Makes one run, on the net.tif that the test has already written in `root`, and returns its
// result with the summary's text. Options in `more` go at the end of the command line. Each call
// needs its own prefix: a summary left by an earlier run under the same prefix would be read as if
// it were this run's.
Pair density(const TempRoot& root, const std::string& dem, const std::string& prefix,
             const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"density", "--network", "net.tif", "--dem", dem, "--range", "2", "--output",
                                     prefix, "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    Pair p;
    p.run = run_program_in(root.path(), args);
    if (root.exists(prefix + "_summary.json")) p.json = root.read(prefix + "_summary.json");
    return p;
}

}  // namespace

TEST(CommandLineInputs, DemValuesAreTakenAsTheBandDeclaresThem) {
    TempRoot root;
    // Channels along a line and a column, over relief that changes on each link.
    TifSpec net = testing_support::line_network_tif(kL, kC);
    for (int i = 2; i < kL - 2; ++i) net.values[static_cast<std::size_t>(i) * kC + kC / 2] = 255;
    testing_support::write_tif(root.file("net.tif"), net);
    // Whole decimetres, as Int16: the plain file, and one declaring a scale of 0.1.
    TifSpec dm = testing_support::ramp_dem_tif(kL, kC, 1000, 7, 3);
    // Adds 0 to 10 to the ramp in a scattered order: cells 0, 1, 2 and 3 get 0, 4, 8 and 1. A
    // uniform slope would exercise the heights far less.
    for (std::size_t k = 0; k < dm.values.size(); ++k) dm.values[k] += static_cast<double>((k * 37) % 11);
    dm.type = GDT_Int16;
    testing_support::write_tif(root.file("dm.tif"), dm);
    TifSpec scaled = dm;
    // The stored integers stay those of dm.tif and only the declaration differs: a raw 1234 now
    // means 123.4.
    scaled.scale = 0.1;
    testing_support::write_tif(root.file("dm_scaled.tif"), scaled);
    // Metres above 2000 m stored from 0 with an offset (and a scale).
    TifSpec metres = dm;
    metres.type = GDT_Float64;
    // Works out by hand what a scale of 0.1 and an offset of 2000 declare: raw 1003 becomes
    // 2100.3. Float64 is needed because Int16 would drop the tenths.
    for (double& v : metres.values) v = v / 10 + 2000;
    testing_support::write_tif(root.file("m.tif"), metres);
    TifSpec offset = dm;
    offset.scale = 0.1;
    offset.offset = 2000;
    testing_support::write_tif(root.file("dm_offset.tif"), offset);
    // Signed bytes holding −1 and +1 metres, against the same values as Int16.
    TifSpec small = testing_support::ramp_dem_tif(kL, kC, 0, 0, 0);
    // Every third cell is -1 and the others are 1, so neighbours differ by 0 or 2. Were the signed
    // bytes read as unsigned, -1 would become 255 and the steps 254, giving very different 3D
    // lengths.
    for (std::size_t k = 0; k < small.values.size(); ++k) small.values[k] = (k % 3 == 0) ? -1 : 1;
    small.type = GDT_Int16;
    testing_support::write_tif(root.file("pm1.tif"), small);
    // The values are kept and only the storage changes, so pm1.tif has to be written before this
    // point.
    small.type = GDT_Byte;
    small.signed_byte = true;
    testing_support::write_tif(root.file("pm1_signed.tif"), small);

    struct Case {
        std::string what;
        std::string dem;
        std::vector<std::string> args;
        std::string like;  // the DEM that must give the very same lengths
        std::vector<std::string> like_args;
    };
    // A declared scale and --z-factor multiply: 0.1 × 3 on the scaled file must equal 0.3 on the
    // raw one. The last two cases need no options, since the reference file already holds the
    // final values.
    const std::vector<Case> cases = {
        {"scale 0.1 is decimetres, as --z-factor 0.1 gives them", "dm_scaled.tif", {}, "dm.tif", {"--z-factor", "0.1"}},
        {"scale then z-factor", "dm_scaled.tif", {"--z-factor", "3"}, "dm.tif", {"--z-factor", "0.3"}},
        {"scale and offset", "dm_offset.tif", {}, "m.tif", {}},
        {"signed bytes", "pm1_signed.tif", {}, "pm1.tif", {}},
    };
    // Numbers the prefixes (a0 and b0, then a1 and b1) so that no run reads the summary of
    // another.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pair got = density(root, c.dem, "a" + std::to_string(k), c.args);
        const Pair want = density(root, c.like, "b" + std::to_string(k), c.like_args);
        ++k;
        ASSERT_EQ(got.run.status, 0) << got.run.err;
        ASSERT_EQ(want.run.status, 0) << want.run.err;
        // The tolerance is relative because the two sides may round differently: 0.1 × 3 in
        // doubles is 0.30000000000000004, not 0.3.
        for (const char* key : {"length_2d_m", "length_3d_m", "length_exag_m"}) {
            EXPECT_NEAR(json_number(got.json, key), json_number(want.json, key),
                        1e-9 * json_number(want.json, key))
                << key;
        }
        // Guards against a comparison that passes for the wrong reason: if both runs ignored the
        // heights, their lengths would agree too, but 3D would then equal 2D.
        EXPECT_GT(json_number(got.json, "length_3d_m"), json_number(got.json, "length_2d_m"));
    }
    // The decimetres with a scale are the dialogue's metres to the last bit.
    const Pair a = density(root, "dm_scaled.tif", "exact_a");
    const Pair b = density(root, "dm.tif", "exact_b", {"--z-factor", "0.1"});
    EXPECT_EQ(json_number(a.json, "length_3d_m"), json_number(b.json, "length_3d_m"));
    EXPECT_EQ(json_number(a.json, "length_exag_m"), json_number(b.json, "length_exag_m"));
}

TEST(CommandLineInputs, ALocalGridInFeetIsRefusedAsAProjectedOneIs) {
    TempRoot root;
    testing_support::write_tif(root.file("net.tif"), testing_support::line_network_tif(kL, kC));
    struct Case {
        std::string what;
        std::string crs;
        int status;
        std::string says;
    };
    // The two feet differ only from the seventh decimal on (0.3048 against 0.304800609601219), so
    // the message must give the unit's name and its full factor. The local grid in metres is the
    // control: it has to pass, which shows that the unit is refused and not the local CRS.
    const std::vector<Case> cases = {
        {"local CS in feet", "LOCAL_CS[\"site grid\",UNIT[\"foot\",0.3048],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]",
         1, "whose unit is the foot (0.3048 m)"},
        {"engineering CRS in US survey feet",
         "ENGCRS[\"site\",EDATUM[\"site datum\"],CS[Cartesian,2],AXIS[\"x\",east,ORDER[1],LENGTHUNIT[\"US survey foot\","
         "0.304800609601219]],AXIS[\"y\",north,ORDER[2],LENGTHUNIT[\"US survey foot\",0.304800609601219]]]",
         1, "whose unit is the US survey foot (0.304800609601219 m)"},
        {"local CS in metres", "LOCAL_CS[\"site grid\",UNIT[\"metre\",1],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]", 0, ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string n = "n" + std::to_string(k), d = "d" + std::to_string(k);
        ++k;
        TifSpec net = testing_support::line_network_tif(kL, kC);
        // Both inputs get the same CRS, so a mismatch between them can't be the cause of the
        // refusal.
        net.crs = c.crs;
        testing_support::write_tif(root.file(n + ".tif"), net);
        TifSpec dem = testing_support::ramp_dem_tif(kL, kC);
        dem.crs = c.crs;
        testing_support::write_tif(root.file(d + ".tif"), dem);
        const RunResult r = run_program_in(root.path(), {"density", "--network", n + ".tif", "--dem", d + ".tif",
                                                         "--range", "2", "--output", "o" + n, "--quiet"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            // The DEM is in the same unit, yet the message is expected to name the network.
            EXPECT_NE(r.err.find("The network " + n + ".tif is in a CRS " + c.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Reproject it to a CRS in metres, e.g. gdalwarp"), std::string::npos) << r.err;
            // A refused run must leave no report behind; the prefix is "o" joined to the network's
            // name, for example on0.
            EXPECT_FALSE(root.exists("o" + n + "_info.txt"));
        }
    }
}

// --- warnings about the inputs ------------------------------------------------------------

TEST(CommandLineInputs, APixelSizeBelowOneCentimetreIsWarnedAbout) {
    TempRoot root;
    struct Case {
        std::string what;
        double pixel;
        double x0, y0;
        std::string crs;
        std::string says;  // "" : no warning
    };
    // One arc second is 1/3600 = 0.000277778 degrees, about 31 m on the ground, hence -tr 31 31.
    // The grid's origin at 15 E, 45 N lies in UTM zone 33 north, hence EPSG:32633. The text names
    // d0.tif, so its case must stay first in the list.
    const std::string degrees = "warning: the pixel size 0.000277778 of the DEM d0.tif is below 0.01 m: is it in degrees? "
                                "It has no CRS and is taken as metres; if it is in degrees, reproject both inputs, e.g. "
                                "gdalwarp -s_srs EPSG:4326 -t_srs EPSG:32633 -tr 31 31 -r bilinear d0.tif projected.tif\n";
    // The reprojection advice belongs only to the case without a CRS; where a projected CRS is
    // declared, the question alone is expected. The 10 m case, also without a CRS, shows that the
    // missing CRS is not enough to cause the warning.
    const std::vector<Case> cases = {
        {"one arc second without CRS", 1.0 / 3600, 15.0, 45.0, "", degrees},
        {"5 mm in a projected CRS", 0.005, 500000, 4000000, "EPSG:32633",
         "warning: the pixel size 0.005 of the DEM d1.tif is below 0.01 m: is it in degrees?\n"},
        {"10 m without CRS", 10, 500000, 4000000, "", ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string n = "n" + std::to_string(k) + ".tif", d = "d" + std::to_string(k) + ".tif";
        TifSpec net = testing_support::line_network_tif(kL, kC);
        TifSpec dem = testing_support::ramp_dem_tif(kL, kC);
        // Loops over pointers so that the two specs themselves are changed, not copies. Both grids
        // must match in origin, pixel size and CRS to be used together.
        for (TifSpec* t : {&net, &dem}) {
            t->pixel = c.pixel;
            t->x0 = c.x0;
            t->y0 = c.y0;
            t->crs = c.crs;
        }
        testing_support::write_tif(root.file(n), net);
        testing_support::write_tif(root.file(d), dem);
        const RunResult r =
            run_program_in(root.path(), {"density", "--network", n, "--dem", d, "--range", "2", "--format", "raw",
                                         "--output", "o" + std::to_string(k++), "--quiet"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Said once, with the thin-network warning of the basin's straight line absent.
        EXPECT_EQ(r.err, c.says.empty() ? "" : "new_talvex: " + c.says);
    }
}

TEST(CommandLineInputs, AnEmptyNetworkIsWarnedAboutWithTheValuesItsBandHolds) {
    TempRoot root;
    testing_support::write_tif(root.file("dem.tif"), testing_support::ramp_dem_tif(kL, kC));
    // With nodata in the DEM a check pass reads the network before the distance pass: the
    // values are counted once all the same.
    TifSpec holes = testing_support::ramp_dem_tif(kL, kC);
    // A single no-data cell in the corner, away from the channel, is enough to bring in the check
    // pass without changing what the network holds.
    holes.has_nodata = true;
    holes.nodata = -9999;
    holes.values[0] = -9999;
    testing_support::write_tif(root.file("dem_nd.tif"), holes);
    const std::size_t N = static_cast<std::size_t>(kL) * kC;
    // Makes a network whose channel line holds `grey` and whose other cells hold `background`, in
    // the given band type.
    auto net = [&](double grey, double background, GDALDataType type = GDT_Byte) {
        TifSpec t = testing_support::line_network_tif(kL, kC, grey, background);
        t.type = type;
        return t;
    };
    struct Case {
        std::string what;
        TifSpec tif;
        std::string grey;
        std::string held;  // after "...has the grey tone G, so the network is empty"
        std::string then = "";  // a warning that follows it
    };
    // A case's position gives its file name, and three expected texts contain such a name: n2.tif,
    // n3.tif and n8.tif. Inserting or moving a case before them means updating those texts.
    std::vector<Case> cases;
    cases.push_back({"0/1 network", net(1, 0), "255", "; the image holds the tones 0, 1"});
    cases.push_back({"7/255 network, grey 0", net(255, 7), "0", "; the image holds the tones 7, 255"});
    {
        // r.out.gdal -f: the channels' 255 declared as nodata.
        TifSpec t = net(255, 0);
        // The 38 channel cells keep their value of 255 but now count as no-data, so the message
        // must explain that rather than say the tone is missing.
        t.has_nodata = true;
        t.nodata = 255;
        cases.push_back({"grey tone declared as nodata", t, "255",
                         ": 255 is the band's nodata value, so its 38 cells are no-data, not channels; the other cells "
                         "hold only the tone 0. If 255 marks the channels, drop the nodata value, e.g. gdal_translate "
                         "-a_nodata none n2.tif channels.tif"});
    }
    {
        TifSpec t = net(255, 0);
        // In a mask 255 means valid and 0 means no data. All cells start valid, then those of tone
        // 255 are masked out, which hides the channel without a nodata value.
        t.mask.assign(N, 255);
        for (std::size_t k = 0; k < N; ++k) {
            if (t.values[k] == 255) t.mask[k] = 0;
        }
        cases.push_back({"grey tone under a mask", t, "255",
                         ": the band's mask marks its 38 cells of tone 255 as without data, so they are not channels; "
                         "the other cells hold only the tone 0. If 255 marks the channels, drop the mask, e.g. "
                         "gdal_translate -mask none n3.tif channels.tif"});
    }
    cases.push_back({"reals", net(0.5, 1, GDT_Float32), "255", "; the image holds the tones 0.5, 1"});
    {
        TifSpec t = net(1, -1, GDT_Int16);
        t.has_nodata = true;
        t.nodata = -9999;
        // Fills the whole first line, 40 cells, with nodata. These are counted apart, so -9999
        // must not show up among the tones.
        for (int j = 0; j < kC; ++j) t.values[static_cast<std::size_t>(j)] = -9999;
        cases.push_back({"negative values and nodata", t, "255",
                         "; the image holds the tones -1, 1 besides 40 cells without data"});
    }
    {
        TifSpec t = net(1, -1);
        // As an unsigned byte, -1 would read as 255, the tone looked for, and the 1162 background
        // cells would become channels. The network is empty only if the sign is respected.
        t.signed_byte = true;
        cases.push_back({"signed bytes", t, "255", "; the image holds the tones -1, 1"});
    }
    {
        TifSpec t = net(0, 0);
        // Gives the tones 0 to 19. With this many the message gives their number and range instead
        // of listing them.
        for (std::size_t k = 0; k < N; ++k) t.values[k] = static_cast<double>(k % 20);
        cases.push_back({"many tones", t, "255", "; the image holds 20 different tones, from 0 to 19"});
    }
    {
        TifSpec t = net(0, 0, GDT_Float64);
        // All 1200 cells differ, which is more than the 1024 tones the message counts up to. The
        // range must still cover every cell: the last one is 1000.5 + 1199 = 2199.5, well past the
        // first 1024.
        for (std::size_t k = 0; k < N; ++k) t.values[k] = 1000.5 + static_cast<double>(k);
        cases.push_back({"a DEM given as the network", t, "255",
                         "; the image holds more than 1024 different tones, from 1000.5 to 2199.5",
                         "new_talvex: warning: the network image n8.tif holds more than 1024 different values (a "
                         "raster of stream ids?), of which only the cells of 255 are channel pixels; use --channels "
                         "nonzero to take every cell that is neither 0 nor nodata as a channel\n"});
    }
    {
        TifSpec t = net(0, 0, GDT_Float32);
        // Cells 3 to 7 are NaN. NaN is not equal even to itself, so such cells can't be matched as
        // a tone and are reported by their number.
        for (std::size_t k = 3; k < 8; ++k) t.values[k] = std::nan("");
        cases.push_back({"values that are not numbers", t, "255",
                         "; the image holds only the tone 0, and 5 cells that are not a number"});
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const std::string n = "n" + std::to_string(k) + ".tif";
        testing_support::write_tif(root.file(n), c.tif);
        // Each network is run with both DEMs and must give exactly the same text, whether or not
        // the extra pass over the network takes place. The DEM's name is part of the output
        // prefix, which keeps the two runs' files apart.
        for (const char* dem : {"dem.tif", "dem_nd.tif"}) {
            SCOPED_TRACE(dem);
            const RunResult r =
                run_program_in(root.path(), {"river-length", "--network", n, "--dem", dem, "--range", "2", "--grey",
                                             c.grey, "--output", "o" + std::to_string(k) + dem, "--quiet"});
            EXPECT_EQ(r.status, 0) << r.err;
            // The full error output is compared, including the final newline. An empty network is
            // a warning and not an error, so the status stays 0; `then` is non-empty only for the
            // DEM given as a network, where a second warning follows.
            EXPECT_EQ(r.err, "new_talvex: warning: no pixel of the network image " + n + " has the grey tone " + c.grey +
                                 ", so the network is empty" + c.held + "\n" + c.then);
        }
    }
}

// --- elevations that are not numbers -------------------------------------------------------

TEST(CommandLineInputs, AnElevationThatIsNotANumberIsNamedAtItsCell) {
    TempRoot root;
    testing_support::write_tif(root.file("net.tif"), testing_support::line_network_tif(kL, kC));
    struct Case {
        std::string what;
        int line, col;  // the NaN cell, from 0
        int status;
    };
    // The channel runs along line 15 from column 1 to 38.
    const std::vector<Case> cases = {
        {"on a channel", 15, 20, 1},
        {"beside the channel's first pixel, off the network", 15, 0, 0},
        {"at the channel's first pixel", 15, 1, 1},
        {"off the channels", 3, 3, 0},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TifSpec dem = testing_support::ramp_dem_tif(kL, kC);
        // An integer band can't store NaN, so the type has to be a floating one.
        dem.type = GDT_Float32;
        // For the first case this is cell 15 * 40 + 20 = 620. No nodata value is set here, so the
        // NaN is left as an ordinary value of the band.
        dem.values[static_cast<std::size_t>(c.line) * kC + c.col] = std::nan("");
        const std::string d = "dem" + std::to_string(k) + ".tif";
        testing_support::write_tif(root.file(d), dem);
        const RunResult r = run_program_in(root.path(), {"density", "--network", "net.tif", "--dem", d, "--range", "2",
                                                 "--output", "o" + std::to_string(k++), "--quiet"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.err, "new_talvex: The elevation of the DEM " + d + " at line " + std::to_string(c.line + 1) +
                                 ", column " + std::to_string(c.col + 1) +
                                 ", under the network, is not a number (NaN): declare the DEM's nodata value (e.g. "
                                 "gdal_translate -a_nodata nan " + d + " dem_nodata.tif), or fill the DEM there "
                                 "(gdal_fillnodata.py)\n");
        } else {
            // A NaN away from the network is accepted without even a warning, because the heights
            // there are not needed for the lengths.
            EXPECT_EQ(r.err, "");
        }
    }
}
