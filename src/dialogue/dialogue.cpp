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

namespace talvex::dialogue {

using platform::Console;
using platform::FileNames;
using treatments::InfoFile;
using treatments::Inputs;
using treatments::Method;
using treatments::RunParameters;
using treatments::Treatment;
using treatments::create_info_file;
using treatments::info_grey_tone;
using treatments::info_range;
using treatments::info_treatment;
using treatments::refuse_outputs_over_inputs;
using treatments::window_side_km;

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

void network_raw(Inputs& in, DialogueInputs& d, Console& c, const FileNames& names, std::string& nomim1) {
    nomim1 += ".raw";
    const std::string nomdescr1 = descriptor_name(nomim1);
    if (!in.f1.open_read(names, nomim1, "rb")) unknown_file(c, nomim1, in.f1.why_unreadable());
    if (open_descriptor(names, d.f1d, nomdescr1)) {
        int width = 0;  // the sample width: a raw network holds bytes whatever it says
        read_descriptor(d.f1d, in.nb_lig, in.nb_col, width, d.mind, d.maxd, in.dpix_size);
    } else {
        c.print("\n\tNo File %s \n\n", nomdescr1.c_str());
        in.nb_lig = ask_size(c, "\n\tNumber of lines   ? ");
        in.nb_col = ask_size(c, "\n\tNumber of columns ? ");
        in.dpix_size = ask_real(c, "\n\tPixel size (real) ? ");
        // Written whole once its values are known: answers that end before leave none.
        d.f1d.create(names, nomdescr1, "w");
        write_network_descriptor(d.f1d, in.nb_lig, in.nb_col, in.dpix_size);
    }
    d.f1d.close();
    check_raw_length(in.f1, in.nb_lig, in.nb_col, 1);
    in.network = std::make_unique<RawByteLines>(in.f1, in.nb_lig, in.nb_col);
}

void network_bmp(Inputs& in, Console& c, const FileNames& names, std::string& nomim1) {
    nomim1 += ".bmp";
    if (!in.f1.open_read(names, nomim1, "rb")) unknown_file(c, nomim1, in.f1.why_unreadable());
    BmpLayout layout;
    if (!read_bmp_layout(in.f1, layout) || layout.taille != 1) {
        in.f1.close();
        c.print("\n\tA network bitmap must be an uncompressed 8-bit BMP with a 40-byte information header and a 256-entry palette");
        unknown_file(c, nomim1);
    }
    in.nb_col = layout.NbCol;
    in.nb_lig = layout.NbLig;
    in.network = std::make_unique<BmpLines>(in.f1, layout);
}

void network_grid(Inputs& in, DialogueInputs& d, Console& c, const FileNames& names, std::string& nomim1) {
    nomim1 += ".asc";
    if (!in.f1.open_read(names, nomim1, "r")) unknown_file(c, nomim1, in.f1.why_unreadable());
    read_network_grid(in, d, c);
}

void dem_raw(Inputs& in, DialogueInputs& d, Console& c, const FileNames& names, std::string& nomim2) {
    d.itype = ask_menu(c, "", "\n\ttype of DEM raster :\n\t\t0 ====> 16 bits\n\t\t1 ====> 32 bits\n\t\t", 1);
    nomim2 += d.itype == 0 ? "_m2.raw" : "_m4.raw";
    const std::string nomdescr2 = descriptor_name(nomim2);
    if (!in.f2.open_read(names, nomim2, "rb")) unknown_file(c, nomim2, in.f2.why_unreadable());
    if (open_descriptor(names, d.f2d, nomdescr2)) {
        int stated = 0;  // the sample width comes from the type answer, whatever this says
        read_descriptor(d.f2d, in.nb_lig, in.nb_col, stated, d.mind, d.maxd, in.dpix_size);
        d.descr_OK = true;
        d.f2d.close();
    } else {
        c.print("\n\tNo File %s \n\n", nomdescr2.c_str());
        in.nb_lig = ask_size(c, "\n\tNumber of lines   ? ");
        in.nb_col = ask_size(c, "\n\tNumber of columns ? ");
        in.dpix_size = ask_real(c, "\n\tPixel size ? ");
        d.descr_OK = false;
    }
    // A size of 0 from the descriptor is not an answer: only typed ones are refused.
    bool typed = !d.descr_OK;
    while (!(in.dpix_size > 0.0)) {
        if (typed) c.refuse_answer("a pixel size must be above 0");
        in.dpix_size = ask_real(c, "\n\tPixel Size (in meters) ? ");
        typed = true;
    }
    in.pix_size = truncated_pixel_size(in.dpix_size);
    const DemRange range = dem_lecture(in, d, c);
    if (!d.descr_OK) {
        // The range comes from the samples and the run may end at the unit question: the
        // descriptor is written whole once that is answered, never in halves.
        d.f2d.create(names, nomdescr2, "w");
        write_dem_descriptor(d.f2d, in.nb_lig, in.nb_col, d.itype == 0 ? 2 : 4, range.min, range.max, in.dpix_size);
        d.f2d.close();
    }
}

void dem_grid(Inputs& in, DialogueInputs& d, Console& c, const FileNames& names, std::string& nomim2) {
    nomim2 += ".asc";
    if (!in.f2.open_read(names, nomim2, "r")) unknown_file(c, nomim2, in.f2.why_unreadable());
    ascii_lecture(in, d, c);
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

DemRange dem_lecture(Inputs& in, DialogueInputs& d, Console& c) {
    const int width = d.itype == 0 ? 2 : 4;
    check_raw_length(in.f2, in.nb_lig, in.nb_col, width);
    const DemRange range = dem_range(in.f2, in.nb_lig, in.nb_col, width);
    c.print("\n\tHypsometric dynamic scale:\n\t\tMin = %d\n\t\tMax = %d ", range.min, range.max);
    d.dyn_scale = ask_menu(c, "",
                           "\n\n\tAre these values\n\t\t0 ====> in meters"
                           "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters"
                           "\n\t\t3 ====> in millimeters\n\t\t",
                           3);
    d.coef = kDemCoef[d.dyn_scale];
    in.dem = std::make_unique<RawDemLines>(in.f2, in.nb_lig, in.nb_col, width, d.coef);
    // Samples are whole numbers: their difference is exact, the division the only rounding.
    in.relief = (static_cast<double>(range.max) - static_cast<double>(range.min)) / d.coef;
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

void opening(RunParameters& p, Inputs& in, DialogueInputs& d, std::string& prefix, InfoFile& info, Console& c,
             const FileNames& names) {
    in.open_ascii_OK = false;
    c.print("%s", banner().c_str());

    std::string nomim1 = "c:\\images\\";
    const std::string nomdir = ask_word(c, "\n\n\tName of the File Folder located in the Directory C:\\images? ");
    nomim1 += nomdir + "\\";
    std::string nomim2 = nomim1;
    prefix = nomim1;

    nomim1 += ask_word(c, "\n\tName of the drainage network file (whitout any extension) ? ");

    const int river_type = ask_menu(c, "\n\tImage type:", kImageTypeChoices, 2);
    if (river_type == 0) network_raw(in, d, c, names, nomim1);
    if (river_type == 1) network_bmp(in, c, names, nomim1);
    if (river_type == 2) network_grid(in, d, c, names, nomim1);
    const int net_lig = in.nb_lig;
    const int net_col = in.nb_col;
    // A raw network's descriptor and a network grid state a pixel size (a BMP none).
    const double net_pixel = in.dpix_size;

    c.print("\n\tSIZE OF THE IMAGE RIVER: ");
    c.print("\n\t            %d LINES", in.nb_lig);
    c.print("\n\t        AND %d COLUMNS", in.nb_col);

    nomim2 += ask_word(c, "\n\n\tName of DEM File (without any extension) ? ");
    d.format = ask_menu(c, "", "\n\tFormat Type :\n\t\t0 ====> raster\n\t\t1 ====> ascii\n\t\t", 1);
    if (d.format == 0) dem_raw(in, d, c, names, nomim2);
    if (d.format == 1) dem_grid(in, d, c, names, nomim2);
    if (in.dpix_size > 0.0 && in.dpix_size < 0.01) {
        // Lengths and densities take the pixel size in metres; a geographic grid's cell size
        // in degrees gives densities of millions.
        c.warn(platform::format("warning: the pixel size %g of %s is below 0.01 m: is it in degrees?", in.dpix_size,
                                nomim2.c_str()));
    }

    c.print("\n\n\tTHE DIGITAL ELEVATION MODEL HAS : ");
    c.print("\n\t            %d LINES", in.nb_lig);
    c.print("\n\t        AND %d COLUMNS", in.nb_col);
    if (net_lig != in.nb_lig || net_col != in.nb_col) {
        auto size = [](int lig, int col) { return " (" + std::to_string(lig) + " x " + std::to_string(col) + ")"; };
        c.print("\n");
        platform::fail("The drainage network " + nomim1 + size(net_lig, net_col) + " and the DEM " + nomim2 +
                       size(in.nb_lig, in.nb_col) + " differ in size");
    }
    // Every length is measured with the DEM's size; a network drawn at another one is
    // most likely another grid.
    if (net_pixel > 0.0 && std::fabs(net_pixel - in.dpix_size) > 1e-9 * in.dpix_size) {
        c.warn(platform::format("warning: the network's pixel size (%.10g in %s) differs from the DEM's (%.10g): "
                                "every length is measured with the DEM's",
                                net_pixel, (river_type == 0 ? descriptor_name(nomim1) : nomim1).c_str(),
                                in.dpix_size));
    }

    prefix += ask_word(c, "\n\n\tGeneric name of the file series to be created (without any extension)? ");
    std::vector<std::string> inputs = {nomim1, nomim2};
    if (river_type == 0) inputs.push_back(descriptor_name(nomim1));
    if (d.format == 0) inputs.push_back(descriptor_name(nomim2));
    refuse_outputs_over_inputs(prefix, names, inputs, {}, "another generic name");

    create_info_file(prefix, info, names, nomim1, nomim2);

    p.generic_type = ask_menu(c, "\n\tImage type:", kImageTypeChoices, 2);
    // A BMP states its size in 32-bit fields: an image they cannot hold is refused before any
    // result is written.
    const OutputType& t = output_type(p.generic_type);
    if (!t.can_hold(in.nb_col, in.nb_lig)) {
        platform::fail(platform::format("An image of %d lines and %d columns is too large for the %s image type "
                                        "(its size fields cannot hold it): choose another image type",
                                        in.nb_lig, in.nb_col, t.name));
    }
}

void parameters(const Inputs& in, RunParameters& p, InfoFile& info, Console& c) {
    p.val_red = ask_int(c, "\n\tValue of the gray tone used to define the drainage network? ");
    info_grey_tone(p, info);

    const int treatment = ask_menu(c, "\n\tType of treatment:",
                                   "\n\t\t0 ====> statistical study of the river network length"
                                   "\n\t\t1 ====> dissection density\n\t\t",
                                   1);
    p.treat_type = treatment == 0 ? Treatment::river_length : Treatment::dissection_density;
    if (p.treat_type == Treatment::river_length) info_treatment(p, info);
    if (p.treat_type == Treatment::dissection_density) {
        c.print("\n\tDissection density:");
        const int explanation =
            ask_menu(c, "", "\n\n\tSome information about this treatment?\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t", 1);
        if (explanation == 0) {
            c.print("\n\tNote that the value of the ratio river length/square quadrant (km/km2)");
            c.print("\n\tdecreases as the size of the quadrant increases.");
            c.print("\n\tMoreover, the use of fixed quadrants often only partially covers");
            c.print("\n\tthe entire study area, if the size of the quadrant does not strictly");
            c.print("\n\tcorrespond to a multiple of lines and columns of the image.\n");
            c.key_wait();
        }
        const int method =
            ask_menu(c, "", "\n\tTreatment\n\t\t0 ====> using quadrants\n\t\t1 ====> using moving window\n\t\t", 1);
        p.window_type = method == 0 ? Method::quadrants : Method::moving_window;
        info_treatment(p, info);
        if (output_type(p.generic_type).norm_suffix != nullptr) {
            const int normalization = ask_menu(c, "",
                                               "\n\tCreation of an additional normalized image between 0 and 255 ? "
                                               "\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t",
                                               1);
            p.normalise = normalization == 0;
        }
    }

    int rep = 0;
    do {
        // A range below 1 leaves the treatments without windows, and one above 2^30 − 1
        // has no window side in an int: ask again.
        for (;;) {
            p.hws = ask_int(c, "\n\tWindow or quadrant range? ");
            if (p.hws >= 1 && p.hws <= 1073741823) break;
            c.refuse_answer(p.hws < 1 ? "the range must be at least 1" : "the range must be at most 1073741823");
        }
        p.kilom = window_side_km(p.hws, in.dpix_size);
        // "%lf" of a huge side runs to hundreds of digits: no fixed buffer.
        const std::string confirm = platform::format(
            "\n\tApplying the former values,"
            "\n\tthe size of window side (%d pixels) will be equal to %lf kilometers "
            "\n\n\tIs that correct ?\n\t\t0 ====> no\n\t\t1 ====> yes\n\t\t",
            2 * p.hws + 1, p.kilom);
        for (;;) {
            rep = ask_int(c, confirm, "0, 1");
            if (rep == 0 || rep == 1) break;
            c.refuse_answer("not one of the choices 0, 1");
        }
    } while (rep == 0);

    info_range(p, info);
}

}  // namespace talvex::dialogue
