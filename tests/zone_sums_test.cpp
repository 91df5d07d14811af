// River lengths summed by zone (zone_sums.h): a 5 × 5 basin worked out by hand, where links
// cross zone boundaries and count half in each zone; random basins and zone rasters against
// plain loops over the whole rasters with correctly rounded sums, for every band size and
// thread count; the zones, the cells in no zone and the whole image adding up to the unit;
// a million zones; the figures of a row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "distance.h"
#include "literal.h"
#include "raster_lines.h"
#include "zone_sums.h"

#include "support/correct_sum.h"
#include "support/kernel_inputs.h"

namespace {

// Pass 1 of a run: the summary whose statistics give the zone pass its scale.
DistanceSummary first_pass(LineSource<unsigned char>& net, LineSource<double>& z, const DistanceParams& p) {
    DistanceTotals totals;
    distance_pass(net, z, p, [&](const DistanceBand& b) { totals.add(b); });
    return totals.summary();
}

// What the plain loops find in one zone: counts, and every length its network pixels carry.
struct Plain {
    int64_t basin = 0;
    int64_t network = 0;
    std::vector<double> v[3];
    double sum(int k) const { return correct_sum(v[k]); }
};

// Plain loops over the whole rasters: each cell into its zone's entry (kNoZone included),
// each network pixel's three lengths from the plain model of the distances.
std::map<ZoneId, Plain> plain_zones(const Basin& b, const std::vector<ZoneId>& zones,
                                    const std::vector<unsigned char>* nodata, Plain& whole) {
    std::map<ZoneId, Plain> m;
    for (int i = 0; i < b.L; ++i) {
        for (int j = 0; j < b.C; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * b.C + j;
            for (Plain* p : {&m[zones[k]], &whole}) {
                if (nodata == nullptr || (*nodata)[k] == 0) ++p->basin;
                if (b.tab[i][j] != b.grey) continue;
                ++p->network;
                p->v[0].push_back(b.d2[i][j]);
                p->v[1].push_back(b.d3[i][j]);
                p->v[2].push_back(b.dx[i][j]);
            }
        }
    }
    return m;
}

bool same_row(const ZoneRow& r, const Plain& p) {
    return r.basin_pixels == p.basin && r.network_pixels == p.network && same_bits(r.length_2d, p.sum(0)) &&
           same_bits(r.length_3d, p.sum(1)) && same_bits(r.length_exag, p.sum(2));
}

std::string text_of(const ZoneRow& r) {
    char s[256];
    std::snprintf(s, sizeof s, "zone %lld: %lld basin, %lld network, %.17g %.17g %.17g", static_cast<long long>(r.zone),
                  static_cast<long long>(r.basin_pixels), static_cast<long long>(r.network_pixels), r.length_2d,
                  r.length_3d, r.length_exag);
    return s;
}

// The zones' sums and the cells in no zone add up to the whole image, to the unit.
void expect_partition(const ZoneSums& s) {
    const int limbs = s.scale().limbs;
    int64_t basin = 0;
    int64_t network = 0;
    std::vector<uint64_t> units[3];
    for (auto& u : units) u.assign(static_cast<std::size_t>(limbs), 0);
    std::vector<ZoneId> ids = s.zones();
    ids.push_back(kNoZone);
    for (const ZoneId id : ids) {
        const ZoneRow r = s.row(id);
        basin += r.basin_pixels;
        network += r.network_pixels;
        for (int k = 0; k < 3; ++k) {
            const uint64_t* u = s.units(id, static_cast<LengthKind>(k));
            if (u != nullptr) wide::add_sum(units[k].data(), u, limbs);
        }
    }
    EXPECT_EQ(basin, s.whole().basin_pixels);
    EXPECT_EQ(network, s.whole().network_pixels);
    for (int k = 0; k < 3; ++k) {
        const uint64_t* w = s.whole_units(static_cast<LengthKind>(k));
        EXPECT_EQ(units[k], std::vector<uint64_t>(w, w + limbs)) << "length kind " << k;
    }
}

// ---- by hand -----------------------------------------------------------------------------

// Line 0 in no zone; below it zone 7 on columns 0-1, zone 9 on columns 2-4 but for zone 11 at
// line 1, columns 3-4. The network: (2,1) – (2,2) flat, across the boundary of 7 and 9, and
// (2,2) – (1,3) diagonal, 4 m up, across the boundary of 9 and 11. Pixel size 10, exaggeration
// 1, no DEM data at (4,4).
TEST(ZoneSums, LinksAcrossBoundariesCountHalfInEachZone) {
    const int L = 5;
    const int C = 5;
    Basin b = blank_basin(L, C, 10.0);
    b.tab[2][1] = b.tab[2][2] = b.tab[1][3] = 255;
    b.z[2][1] = b.z[2][2] = 100.0;
    b.z[1][3] = 104.0;
    std::vector<ZoneId> zones(L * C);
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) zones[static_cast<std::size_t>(i) * C + j] = i == 0 ? kNoZone : j < 2 ? 7 : (i == 1 && j >= 3) ? 11 : 9;
    }
    std::vector<unsigned char> nodata(L * C, 0);
    nodata[4 * C + 4] = 1;

    RasterLines<unsigned char> net(b.tab, L, C);
    RasterLines<double> z(b.z, L, C);
    VectorLines<ZoneId> zl(zones, L, C);
    VectorLines<unsigned char> nd(nodata, L, C);
    const DistanceParams p{L, 255, 10.0, 1.0};
    const DistanceSummary d = first_pass(net, z, p);
    const ZoneSums s = zone_pass(net, z, zl, &nd, p, zone_length_scale(d), d.network);

    // Half the flat link: 5 m at each end. Half the diagonal link: 10 · √2 / 2 in plan, over
    // the relief √(2² + (10 · √2 / 2)²) = √54, exaggerated (2 · (1 + 1))² instead: √66.
    const double half_diag = 10.0 * (std::sqrt(2.0) * 0.5);
    const double up = std::sqrt(2.0 * 2.0 + half_diag * half_diag);
    const double up_exag = std::sqrt(4.0 * 4.0 + half_diag * half_diag);
    EXPECT_NEAR(up, std::sqrt(54.0), 1e-14);
    EXPECT_NEAR(up_exag, std::sqrt(66.0), 1e-14);
    struct Expect {
        ZoneId zone;
        int64_t basin, network;
        double d2, d3, dx;
    };
    const Expect expect[] = {
        {7, 8, 1, 5.0, 5.0, 5.0},                                        // (2,1): its half of the flat link
        {9, 9, 1, half_diag + 5.0, up + 5.0, up_exag + 5.0},             // (2,2): both links' halves
        {11, 2, 1, half_diag, up, up_exag},                              // (1,3): its half of the diagonal
        {kNoZone, 5, 0, 0.0, 0.0, 0.0},
    };
    EXPECT_EQ(s.zones(), (std::vector<ZoneId>{7, 9, 11}));
    for (const Expect& e : expect) {
        const ZoneRow r = s.row(e.zone);
        SCOPED_TRACE(text_of(r));
        EXPECT_EQ(r.basin_pixels, e.basin);
        EXPECT_EQ(r.network_pixels, e.network);
        EXPECT_EQ(r.length_2d, e.d2);
        EXPECT_EQ(r.length_3d, e.d3);
        EXPECT_EQ(r.length_exag, e.dx);
    }
    // The whole network: two links, 10 m and 2 · 7.07 m in plan.
    EXPECT_NEAR(s.whole().length_2d, 10.0 + 2 * 10.0 * std::sqrt(0.5), 1e-12);
    EXPECT_EQ(s.whole().basin_pixels, 24);
    expect_partition(s);

    const ZoneFigures f = zone_figures(s.row(7), 10.0);
    EXPECT_DOUBLE_EQ(f.area_km2, 8 * 100 / 1e6);
    EXPECT_EQ(f.excess_3d_percent, 0.0);
    EXPECT_DOUBLE_EQ(f.drainage_density_km_per_km2, 0.005 / 0.0008);
}

// ---- random basins against the plain loops -----------------------------------------------

// Zones of one of five kinds: blocks of ids from a pool with the extremes, some in no zone;
// any id of a few per cell; one zone; no zone at all; a zone a cell.
std::vector<ZoneId> random_zones(std::mt19937& rng, int L, int C, int kind) {
    const ZoneId pool[] = {0, 1, -1, 42, INT64_MAX, INT64_MIN + 1, kNoZone, 1000003, -77};
    const int np = static_cast<int>(sizeof pool / sizeof pool[0]);
    std::vector<ZoneId> z(static_cast<std::size_t>(L) * C);
    const int bh = 1 + static_cast<int>(rng() % 6);
    const int bw = 1 + static_cast<int>(rng() % 9);
    std::vector<ZoneId> block_ids(64);
    for (ZoneId& id : block_ids) id = rng() % 3 == 0 ? pool[rng() % np] : static_cast<ZoneId>(rng() % 5000) - 2500;
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            ZoneId& v = z[static_cast<std::size_t>(i) * C + j];
            switch (kind) {
                case 0: v = block_ids[static_cast<std::size_t>((i / bh) * 7 + (j / bw)) % block_ids.size()]; break;
                case 1: v = pool[rng() % 5 + 2]; break;
                case 2: v = 12; break;
                case 3: v = kNoZone; break;
                default: v = static_cast<ZoneId>(i) * C + j - 17; break;
            }
        }
    }
    return z;
}

TEST(ZoneSums, RandomBasinsMatchPlainLoopsForEveryBandAndThreadCount) {
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        std::mt19937 rng(seed * 7919u);
        const Shape sh{3 + static_cast<int>(rng() % 38), 3 + static_cast<int>(rng() % 38), rng() % 2 ? 10.0 : 2.5,
                       rng() % 4 == 0, rng() % 5 == 0, rng() % 3 == 0, 1 + static_cast<int>(rng() % 6)};
        const Basin b = make_basin(seed, sh);
        const int kind = static_cast<int>(seed % 5);
        const std::vector<ZoneId> zones = random_zones(rng, b.L, b.C, kind);
        std::vector<unsigned char> nodata(static_cast<std::size_t>(b.L) * b.C);
        for (unsigned char& c : nodata) c = rng() % 4 == 0 ? 1 : 0;
        const bool masked = seed % 3 != 0;
        Plain whole;
        const std::map<ZoneId, Plain> plain = plain_zones(b, zones, masked ? &nodata : nullptr, whole);

        RasterLines<unsigned char> net(b.tab, b.L, b.C);
        RasterLines<double> z(b.z, b.L, b.C);
        VectorLines<ZoneId> zl(zones, b.L, b.C);
        VectorLines<unsigned char> nd(nodata, b.L, b.C);
        const DistanceParams p{b.L, b.grey, b.pix, b.exag};
        const DistanceSummary d = first_pass(net, z, p);
        const wide::Scale sc = zone_length_scale(d);
        ASSERT_TRUE(sc.ok);
        std::vector<ZoneId> ids;
        for (const auto& e : plain) {
            if (e.first != kNoZone) ids.push_back(e.first);
        }
        for (const int threads : {1, 2, 7}) {
            const Threads scope(threads);
            for (const int band : {1, 2, 3, 7, 64, 0}) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " (" << b.L << " x " << b.C << ", zones of kind "
                                                << kind << "), " << threads << " threads, bands of " << band);
                const ZoneSums s = zone_pass(net, z, zl, masked ? &nd : nullptr, p, sc, d.network, band);
                ASSERT_EQ(s.zones(), ids);
                EXPECT_EQ(s.zone_count(), ids.size());
                for (const auto& e : plain) {
                    const ZoneRow r = s.row(e.first);
                    EXPECT_TRUE(same_row(r, e.second)) << text_of(r);
                }
                EXPECT_TRUE(same_row(s.whole(), whole)) << text_of(s.whole());
                EXPECT_EQ(s.whole().network_pixels, d.network);
                if (plain.count(kNoZone) == 0) {
                    EXPECT_EQ(s.units(kNoZone, kLength2d), nullptr);
                }
                expect_partition(s);
            }
        }
    }
}

TEST(ZoneSums, AMillionZonesRun) {
    const Shape sh{1000, 1000, 10.0, false, false, false, 400};
    const Basin b = make_basin(5, sh);
    std::vector<ZoneId> zones(static_cast<std::size_t>(b.L) * b.C);
    for (std::size_t k = 0; k < zones.size(); ++k) zones[k] = static_cast<ZoneId>(k) * 7919 - 3000000;
    RasterLines<unsigned char> net(b.tab, b.L, b.C);
    RasterLines<double> z(b.z, b.L, b.C);
    VectorLines<ZoneId> zl(zones, b.L, b.C);
    const DistanceParams p{b.L, b.grey, b.pix, b.exag};
    const DistanceSummary d = first_pass(net, z, p);
    const ZoneSums s = zone_pass(net, z, zl, nullptr, p, zone_length_scale(d), d.network);
    ASSERT_EQ(s.zone_count(), zones.size());
    std::mt19937 rng(5);
    for (int t = 0; t < 2000; ++t) {
        const int i = static_cast<int>(rng() % b.L);
        const int j = static_cast<int>(rng() % b.C);
        const ZoneRow r = s.row(zones[static_cast<std::size_t>(i) * b.C + j]);
        const bool on = b.tab[i][j] == b.grey;
        SCOPED_TRACE(text_of(r));
        EXPECT_EQ(r.basin_pixels, 1);
        EXPECT_EQ(r.network_pixels, on ? 1 : 0);
        EXPECT_TRUE(same_bits(r.length_2d, on ? b.d2[i][j] : 0.0));
        EXPECT_TRUE(same_bits(r.length_3d, on ? b.d3[i][j] : 0.0));
        EXPECT_TRUE(same_bits(r.length_exag, on ? b.dx[i][j] : 0.0));
    }
    expect_partition(s);
}

TEST(ZoneSums, APassThatMeetsMoreThanPassOneRefuses) {
    Basin b = make_basin(3, Shape{20, 20, 10.0, false, false, false, 3});
    std::vector<ZoneId> zones(400, 1);
    RasterLines<unsigned char> net(b.tab, b.L, b.C);
    RasterLines<double> z(b.z, b.L, b.C);
    VectorLines<ZoneId> zl(zones, b.L, b.C);
    const DistanceParams p{b.L, b.grey, b.pix, b.exag};
    const DistanceSummary d = first_pass(net, z, p);
    ASSERT_GT(d.network, 1);
    EXPECT_THROW(zone_pass(net, z, zl, nullptr, p, zone_length_scale(d), d.network - 1), std::logic_error);
    // Another exaggeration makes lengths that pass 1's scale does not take.
    const DistanceParams other{b.L, b.grey, b.pix, b.exag * 3 + 1};
    EXPECT_THROW(zone_pass(net, z, zl, nullptr, other, zone_length_scale(d), d.network), std::invalid_argument);
    VectorLines<ZoneId> short_zones(std::vector<ZoneId>(380, 1), 19, 20);
    EXPECT_THROW(zone_pass(net, z, short_zones, nullptr, p, zone_length_scale(d), d.network), std::invalid_argument);
}

TEST(ZoneSums, ABasinWithoutNetworkHasItsCellsAndNoLength) {
    Basin b = blank_basin(6, 7, 10.0);
    std::vector<ZoneId> zones(42);
    for (std::size_t k = 0; k < zones.size(); ++k) zones[k] = k < 30 ? 5 : kNoZone;
    RasterLines<unsigned char> net(b.tab, b.L, b.C);
    RasterLines<double> z(b.z, b.L, b.C);
    VectorLines<ZoneId> zl(zones, b.L, b.C);
    const DistanceParams p{b.L, 255, b.pix, 1.0};
    const DistanceSummary d = first_pass(net, z, p);
    ASSERT_EQ(d.network, 0);
    const ZoneSums s = zone_pass(net, z, zl, nullptr, p, zone_length_scale(d), d.network);
    EXPECT_EQ(s.zones(), std::vector<ZoneId>{5});
    EXPECT_EQ(s.row(5).basin_pixels, 30);
    EXPECT_EQ(s.row(kNoZone).basin_pixels, 12);
    EXPECT_EQ(s.whole().length_2d, 0.0);
    EXPECT_TRUE(std::isnan(zone_figures(s.row(5), 10.0).excess_3d_percent));
    EXPECT_EQ(zone_figures(s.row(5), 10.0).drainage_density_km_per_km2, 0.0);
}

// ---- the figures -------------------------------------------------------------------------

TEST(ZoneFigures, AreaExcessAndDensityAsWritten) {
    struct Case {
        const char* name;
        ZoneRow row;
        double pixel;
        double area, excess, density;  // NaN: no value
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"a plain zone", {1, 400, 30, 150.0, 165.0, 180.0}, 10.0, 0.04, (165.0 / 150.0 - 1) * 100, 0.15 / 0.04},
        {"no river: no excess", {2, 100, 0, 0.0, 0.0, 0.0}, 10.0, 0.01, none, 0.0},
        {"no DEM data: no area, no density", {3, 0, 0, 0.0, 0.0, 0.0}, 10.0, 0.0, none, none},
        {"flat: no excess", {4, 9, 3, 12.5, 12.5, 12.5}, 2.5, 9 * 2.5 * 2.5 / 1e6, 0.0, 0.0125 / (9 * 2.5 * 2.5 / 1e6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoneFigures f = zone_figures(c.row, c.pixel);
        auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || same_bits(a, b); };
        EXPECT_TRUE(same(f.area_km2, c.area)) << f.area_km2;
        EXPECT_TRUE(same(f.excess_3d_percent, c.excess)) << f.excess_3d_percent;
        EXPECT_TRUE(same(f.drainage_density_km_per_km2, c.density)) << f.drainage_density_km_per_km2;
    }
}

}  // namespace
