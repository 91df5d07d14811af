// The input and treatment-parameter dialogues; see dialogue.h.
#include "dialogue.h"

#include <cmath>
#include <cstdio>

#include <memory>

#include "LIB/IMAGE.h"
#include "bmp_lines.h"
#include "dem.h"
#include "dendis.h"
#include "failure.h"
#include "grid.h"
#include "grid_steps.h"
#include "output_types.h"
#include "raw_raster.h"
#include "river_length.h"
#include "text.h"
#include "version.h"

using platform::Console;
using platform::FileNames;

namespace {

const char* const kImageTypeChoices = "\n\t\t0 ====> raster\n\t\t1 ====> bitmap\n\t\t2 ====> ascii\n\t\t";

// An input image that cannot be opened. When it exists, the system's reason goes to
// standard error: the console text stays the classic one.
[[noreturn]] void unknown_file(Console& c, const std::string& name, const std::string& reason = "") {
    if (!reason.empty()) c.warn(name + ": " + reason);
    c.print("\n\tFile %s unknown\n", name.c_str());
    c.key_wait();
    platform::end_failed_run();
}

std::string ask_word(Console& c, const std::string& prompt) {
    c.print("%s", prompt.c_str());
    return c.read_word(prompt);
}

int ask_int(Console& c, const std::string& prompt, const std::string& choices = "") {
    c.print("%s", prompt.c_str());
    return c.read_int(prompt, choices);
}

double ask_real(Console& c, const std::string& prompt) {
    c.print("%s", prompt.c_str());
    return c.read_double(prompt);
}

// A number of lines or columns typed for a new descriptor must be above 0.
int ask_size(Console& c, const std::string& prompt) {
    for (;;) {
        const int v = ask_int(c, prompt);
        if (v >= 1) return v;
        c.refuse_answer("a number of lines or columns must be at least 1");
    }
}

// Opens an input descriptor; false when no file of that name exists. One that exists but
// cannot be opened ends the run and is left as it is (recreating it would destroy it).
bool open_descriptor(const FileNames& names, platform::Stream& f, const std::string& name) {
    if (f.open_read(names, name, "r")) return true;
    if (!f.why_unreadable().empty()) platform::fail("Cannot read the descriptor file " + name + ": " + f.why_unreadable());
    return false;
}

std::string credit_line(const std::string& text) {
    // 60 characters between the borders, the text ending seven blanks before the border.
    std::string line(60, ' ');
    const std::size_t n = text.size() < 53 ? text.size() : 53;
    line.replace(53 - n, n, text.substr(0, n));
    return "\n\t*" + line + "*";
}

void network_raw(State& s, Console& c, const FileNames& names, std::string& nomim1) {
    nomim1 += ".raw";
    const std::string nomdescr1 = descriptor_name(nomim1);
    if (!s.f1.open_read(names, nomim1, "rb")) unknown_file(c, nomim1, s.f1.why_unreadable());
    if (open_descriptor(names, s.f1d, nomdescr1)) {
        int width = 0;  // the sample width: a raw network holds bytes whatever it says
        read_descriptor(s.f1d, s.nb_lig, s.nb_col, width, s.mind, s.maxd, s.dpix_size);
    } else {
        c.print("\n\tNo File %s \n\n", nomdescr1.c_str());
        s.nb_lig = ask_size(c, "\n\tNumber of lines   ? ");
        s.nb_col = ask_size(c, "\n\tNumber of columns ? ");
        s.dpix_size = ask_real(c, "\n\tPixel size (real) ? ");
        // Written whole once its values are known: answers that end before leave none.
        s.f1d.create(names, nomdescr1, "w");
        write_network_descriptor(s.f1d, s.nb_lig, s.nb_col, s.dpix_size);
    }
    s.f1d.close();
    check_raw_length(s.f1, s.nb_lig, s.nb_col, 1);
    s.network = std::make_unique<RawByteLines>(s.f1, s.nb_lig, s.nb_col);
}

void network_bmp(State& s, Console& c, const FileNames& names, std::string& nomim1) {
    nomim1 += ".bmp";
    if (!s.f1.open_read(names, nomim1, "rb")) unknown_file(c, nomim1, s.f1.why_unreadable());
    BmpLayout layout;
    if (!read_bmp_layout(s.f1, layout) || layout.taille != 1) {
        s.f1.close();
        c.print("\n\tA network bitmap must be an uncompressed 8-bit BMP with a 40-byte information header and a 256-entry palette");
        unknown_file(c, nomim1);
    }
    s.nb_col = layout.NbCol;
    s.nb_lig = layout.NbLig;
    s.network = std::make_unique<BmpLines>(s.f1, layout);
}

void network_grid(State& s, Console& c, const FileNames& names, std::string& nomim1) {
    nomim1 += ".asc";
    if (!s.f1.open_read(names, nomim1, "r")) unknown_file(c, nomim1, s.f1.why_unreadable());
    read_network_grid(s, c);
}

void dem_raw(State& s, Console& c, const FileNames& names, std::string& nomim2) {
    s.itype = ask_menu(c, "", "\n\ttype of DEM raster :\n\t\t0 ====> 16 bits\n\t\t1 ====> 32 bits\n\t\t", 1);
    nomim2 += s.itype == 0 ? "_m2.raw" : "_m4.raw";
    const std::string nomdescr2 = descriptor_name(nomim2);
    if (!s.f2.open_read(names, nomim2, "rb")) unknown_file(c, nomim2, s.f2.why_unreadable());
    if (open_descriptor(names, s.f2d, nomdescr2)) {
        int stated = 0;  // the sample width comes from the type answer, whatever this says
        read_descriptor(s.f2d, s.nb_lig, s.nb_col, stated, s.mind, s.maxd, s.dpix_size);
        s.descr_OK = true;
        s.f2d.close();
    } else {
        c.print("\n\tNo File %s \n\n", nomdescr2.c_str());
        s.nb_lig = ask_size(c, "\n\tNumber of lines   ? ");
        s.nb_col = ask_size(c, "\n\tNumber of columns ? ");
        s.dpix_size = ask_real(c, "\n\tPixel size ? ");
        s.descr_OK = false;
    }
    // A size of 0 from the descriptor is not an answer: only typed ones are refused.
    bool typed = !s.descr_OK;
    while (!(s.dpix_size > 0.0)) {
        if (typed) c.refuse_answer("a pixel size must be above 0");
        s.dpix_size = ask_real(c, "\n\tPixel Size (in meters) ? ");
        typed = true;
    }
    s.pix_size = truncated_pixel_size(s.dpix_size);
    const DemRange range = dem_lecture(s, c);
    if (!s.descr_OK) {
        // The range comes from the samples and the run may end at the unit question: the
        // descriptor is written whole once that is answered, never in halves.
        s.f2d.create(names, nomdescr2, "w");
        write_dem_descriptor(s.f2d, s.nb_lig, s.nb_col, s.itype == 0 ? 2 : 4, range.min, range.max, s.dpix_size);
        s.f2d.close();
    }
}

void dem_grid(State& s, Console& c, const FileNames& names, std::string& nomim2) {
    nomim2 += ".asc";
    if (!s.f2.open_read(names, nomim2, "r")) unknown_file(c, nomim2, s.f2.why_unreadable());
    ascii_lecture(s, c);
}

}  // namespace

int ask_menu(Console& c, const std::string& title, const std::string& choices, int last) {
    c.print("%s", title.c_str());
    std::string listed = "0";
    for (int k = 1; k <= last; ++k) listed += ", " + std::to_string(k);
    for (;;) {
        const int v = ask_int(c, choices, listed);
        if (v >= 0 && v <= last) return v;
        c.refuse_answer("not one of the choices " + listed);
    }
}

DemRange dem_lecture(State& s, Console& c) {
    const int width = s.itype == 0 ? 2 : 4;
    check_raw_length(s.f2, s.nb_lig, s.nb_col, width);
    const DemRange range = dem_range(s.f2, s.nb_lig, s.nb_col, width);
    c.print("\n\tHypsometric dynamic scale:\n\t\tMin = %d\n\t\tMax = %d ", range.min, range.max);
    s.dyn_scale = ask_menu(c, "",
                           "\n\n\tAre these values\n\t\t0 ====> in meters"
                           "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters"
                           "\n\t\t3 ====> in millimeters\n\t\t",
                           3);
    s.coef = kDemCoef[s.dyn_scale];
    s.dem = std::make_unique<RawDemLines>(s.f2, s.nb_lig, s.nb_col, width, s.coef);
    return range;
}

std::string banner() {
    const std::string stars(62, '*');
    const std::string blank = "\n\t*" + std::string(60, ' ') + "*";
    std::string b = "\n\n\t" + stars;
    b += blank;
    b += "\n\t*" + std::string(23, ' ') + "NEW_TALVEX" + std::string(27, ' ') + "*";
    for (int k = 0; k < 4; ++k) b += blank;
    b += credit_line("Drainage network length and dissection density");
    b += credit_line("River length in 2D and 3D over a DEM");
    b += blank;
    b += credit_line(std::string("Version ") + kVersion + ", 2026");
    b += blank;
    b += "\n\t" + stars;
    return b;
}

void opening(State& s, Console& c, const FileNames& names) {
    s.open_ascii_OK = false;
    c.print("%s", banner().c_str());

    std::string nomim1 = "c:\\images\\";
    const std::string nomdir = ask_word(c, "\n\n\tName of the File Folder located in the Directory C:\\images? ");
    nomim1 += nomdir + "\\";
    std::string nomim2 = nomim1;
    s.nomim3 = nomim1;

    nomim1 += ask_word(c, "\n\tName of the drainage network file (whitout any extension) ? ");

    const int river_type = ask_menu(c, "\n\tImage type:", kImageTypeChoices, 2);
    if (river_type == 0) network_raw(s, c, names, nomim1);
    if (river_type == 1) network_bmp(s, c, names, nomim1);
    if (river_type == 2) network_grid(s, c, names, nomim1);
    const int net_lig = s.nb_lig;
    const int net_col = s.nb_col;
    // A raw network's descriptor and a network grid state a pixel size (a BMP none).
    const double net_pixel = s.dpix_size;

    c.print("\n\tSIZE OF THE IMAGE RIVER: ");
    c.print("\n\t            %d LINES", s.nb_lig);
    c.print("\n\t        AND %d COLUMNS", s.nb_col);

    nomim2 += ask_word(c, "\n\n\tName of DEM File (without any extension) ? ");
    s.format = ask_menu(c, "", "\n\tFormat Type :\n\t\t0 ====> raster\n\t\t1 ====> ascii\n\t\t", 1);
    if (s.format == 0) dem_raw(s, c, names, nomim2);
    if (s.format == 1) dem_grid(s, c, names, nomim2);
    if (s.dpix_size > 0.0 && s.dpix_size < 0.01) {
        // Lengths and densities take the pixel size in metres; a geographic grid's cell size
        // in degrees gives densities of millions.
        c.warn(platform::format("warning: the pixel size %g of %s is below 0.01 m: is it in degrees?",
                                        s.dpix_size, nomim2.c_str()));
    }

    c.print("\n\n\tTHE DIGITAL ELEVATION MODEL HAS : ");
    c.print("\n\t            %d LINES", s.nb_lig);
    c.print("\n\t        AND %d COLUMNS", s.nb_col);
    if (net_lig != s.nb_lig || net_col != s.nb_col) {
        auto size = [](int lig, int col) { return " (" + std::to_string(lig) + " x " + std::to_string(col) + ")"; };
        c.print("\n");
        platform::fail("The drainage network " + nomim1 + size(net_lig, net_col) + " and the DEM " + nomim2 +
                       size(s.nb_lig, s.nb_col) + " differ in size");
    }
    // Every length is measured with the DEM's size; a network drawn at another one is
    // most likely another grid.
    if (net_pixel > 0.0 && std::fabs(net_pixel - s.dpix_size) > 1e-9 * s.dpix_size) {
        c.warn(platform::format("warning: the network's pixel size (%.10g in %s) differs from the DEM's (%.10g): "
                                        "every length is measured with the DEM's",
                                        net_pixel, (river_type == 0 ? descriptor_name(nomim1) : nomim1).c_str(),
                                        s.dpix_size));
    }

    s.nomim3 += ask_word(c, "\n\n\tGeneric name of the file series to be created (without any extension)? ");
    s.nomim4 = s.nomim3;
    s.nomim5 = s.nomim3;
    s.nomim6 = s.nomim3;
    s.nomim7 = s.nomim3;
    s.nominfo = s.nomim3 + "_info.txt";
    std::vector<std::string> inputs = {nomim1, nomim2};
    if (river_type == 0) inputs.push_back(descriptor_name(nomim1));
    if (s.format == 0) inputs.push_back(descriptor_name(nomim2));
    refuse_outputs_over_inputs(s, names, inputs, {}, "another generic name");

    create_info_file(s, names, nomim1, nomim2);

    s.generic_type = ask_menu(c, "\n\tImage type:", kImageTypeChoices, 2);
    // A BMP states its size in 32-bit fields: an image they cannot hold is refused before any
    // result is written.
    const OutputType& t = output_type(s.generic_type);
    if (!t.can_hold(s.nb_col, s.nb_lig)) {
        platform::fail(platform::format("An image of %d lines and %d columns is too large for the %s image type "
                                        "(its size fields cannot hold it): choose another image type",
                                        s.nb_lig, s.nb_col, t.name));
    }
}

void parameters(State& s, Console& c) {
    s.val_red = ask_int(c, "\n\tValue of the gray tone used to define the drainage network? ");
    info_grey_tone(s);

    s.treat_type = ask_menu(c, "\n\tType of treatment:",
                            "\n\t\t0 ====> statistical study of the river network length"
                            "\n\t\t1 ====> dissection density\n\t\t",
                            1);
    if (s.treat_type == 0) info_treatment(s);
    if (s.treat_type == 1) {
        c.print("\n\tDissection density:");
        const int info = ask_menu(c, "", "\n\n\tSome information about this treatment?\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t", 1);
        if (info == 0) {
            c.print("\n\tNote that the value of the ratio river length/square quadrant (km/km2)");
            c.print("\n\tdecreases as the size of the quadrant increases.");
            c.print("\n\tMoreover, the use of fixed quadrants often only partially covers");
            c.print("\n\tthe entire study area, if the size of the quadrant does not strictly");
            c.print("\n\tcorrespond to a multiple of lines and columns of the image.\n");
            c.key_wait();
        }
        s.window_type = ask_menu(c, "", "\n\tTreatment\n\t\t0 ====> using quadrants\n\t\t1 ====> using moving window\n\t\t", 1);
        info_treatment(s);
        if (output_type(s.generic_type).norm_suffix != nullptr) {
            s.normalization = ask_menu(c, "",
                                       "\n\tCreation of an additional normalized image between 0 and 255 ? "
                                       "\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t",
                                       1);
        }
    }

    int rep = 0;
    do {
        // A range below 1 leaves the treatments without windows, and one above 2^30 − 1
        // has no window side in an int: ask again.
        for (;;) {
            s.hws = ask_int(c, "\n\tWindow or quadrant range? ");
            if (s.hws >= 1 && s.hws <= 1073741823) break;
            c.refuse_answer(s.hws < 1 ? "the range must be at least 1" : "the range must be at most 1073741823");
        }
        s.kilom = window_side_km(s.hws, s.dpix_size);
        // "%lf" of a huge side runs to hundreds of digits: no fixed buffer.
        const std::string confirm = platform::format(
            "\n\tApplying the former values,"
            "\n\tthe size of window side (%d pixels) will be equal to %lf kilometers "
            "\n\n\tIs that correct ?\n\t\t0 ====> no\n\t\t1 ====> yes\n\t\t",
            2 * s.hws + 1, s.kilom);
        for (;;) {
            rep = ask_int(c, confirm, "0, 1");
            if (rep == 0 || rep == 1) break;
            c.refuse_answer("not one of the choices 0, 1");
        }
    } while (rep == 0);

    info_range(s);
}
