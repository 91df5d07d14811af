// The per-zone CSV text (zone_table.h): fields quoted when they must be, numbers that read
// back as the same doubles, empty fields for figures without a value; and Python's csv
// module, a real client, reading the rows back as they were meant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "number_text.h"
#include "zone_table.h"

#include "support/clients.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

TEST(ZoneTable, FieldsAreQuotedOnlyWhenTheyMustBe) {
    struct Case {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        {"12", "12"},
        {"-9223372036854775807", "-9223372036854775807"},
        {"Haute Vallée", "Haute Vallée"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"", ""},
        {" padded ", " padded "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csv_field(c.text), c.field);
    }
}

TEST(ZoneTable, NumbersReadBackAsTheSameDoubles) {
    const double values[] = {0.0, 0.1, 1.0 / 3.0, 5e-324, 1e300, 12.071067811865476, 123456789.125, 0.04};
    for (const double v : values) {
        const std::string t = shortest_text(v);
        SCOPED_TRACE(t);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v);
        // No shorter text would do: one digit less reads back as another double.
        if (t.find('e') == std::string::npos && t.size() > 2 && v != 0.0) {
            const std::string shorter = t.substr(0, t.size() - 1);
            EXPECT_NE(std::strtod(shorter.c_str(), nullptr), v);
        }
    }
}

TEST(ZoneTable, RowsHoldTheFiguresInTheHeadersOrder) {
    EXPECT_EQ(zone_csv_header(),
              "zone,area_km2,basin_pixels,network_pixels,length_2d_m,length_3d_m,length_exag_m,excess_3d_percent,"
              "drainage_density_km_per_km2\r\n");
    const ZoneRow r{7, 400, 30, 150.0, 165.0, 180.5};
    EXPECT_EQ(zone_csv_row("7", r, zone_figures(r, 10.0)), "7,0.04,400,30,150,165,180.5,10.000000000000009,3.75\r\n");
    const ZoneRow dry{8, 0, 0, 0.0, 0.0, 0.0};
    EXPECT_EQ(zone_csv_row("Le \"Sec\"", dry, zone_figures(dry, 10.0)), "\"Le \"\"Sec\"\"\",0,0,0,0,0,0,,\r\n");
}

TEST(ZoneTable, PythonsCsvModuleReadsTheRowsBack) {
    REQUIRE_CLIENTS_OF(testing_support::missing_clients({"/usr/bin/python3"}, "csv", "python3"));
    TempRoot dir;
    const std::vector<std::string> names = {"12", "a,b", "say \"hi\"", "two\nlines", "Vallée"};
    std::string text = zone_csv_header();
    for (std::size_t k = 0; k < names.size(); ++k) {
        const ZoneRow r{static_cast<ZoneId>(k), 100 + static_cast<int64_t>(k), 3, 1.0 / 3.0, 0.5, 0.75};
        text += zone_csv_row(names[k], r, zone_figures(r, 2.5));
    }
    dir.write("zones.csv", text);
    // Each row's zone as Python's repr, and its 2D length read as a float and printed by repr.
    const std::string script =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    rows = list(csv.reader(f, strict=True))\n"
        "assert rows[0][0] == 'zone' and len(rows[0]) == 9, rows[0]\n"
        "for r in rows[1:]:\n"
        "    assert len(r) == 9, r\n"
        "    print(repr(r[0]), repr(float(r[4])), r[7] == '')\n";
    dir.write("read.py", script);
    std::string out;
    ASSERT_EQ(testing_support::shell("/usr/bin/python3 " + dir.file("read.py") + " " + dir.file("zones.csv"), &out), 0)
        << out;
    EXPECT_EQ(out,
              "'12' 0.3333333333333333 False\n"
              "'a,b' 0.3333333333333333 False\n"
              "'say \"hi\"' 0.3333333333333333 False\n"
              "'two\\nlines' 0.3333333333333333 False\n"
              "'Vallée' 0.3333333333333333 False\n");
}

}  // namespace
