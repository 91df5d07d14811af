// The run's head in its info file and the check that no output overwrites an input: what
// the dialogue and the command line both do before a treatment; see run_info.h.
#include "run_info.h"

#include "dendis.h"
#include "failure.h"
#include "river_length.h"

namespace talvex::treatments {

namespace {
// Both run_output_names and create_info_file take the name from here, so the name checked against
// the inputs is the name later created: prefix "a/run" gives "a/run_info.txt".
std::string info_name(const std::string& prefix) { return prefix + "_info.txt"; }
}  // namespace

// Tries each output against each input and ends the run at the first match, so the message names
// one pair even if several clash. With either list empty nothing is compared and the run goes on.
void refuse_outputs_over(const platform::FileNames& names, const std::vector<std::string>& outputs,
                         const std::vector<std::string>& inputs, const std::string& another) {
    for (const std::string& out : outputs) {
        for (const std::string& in : inputs) {
            if (platform::same_file(names, out, in)) {
                platform::fail("The output " + out + " would overwrite the input " + in + ": choose " + another);
            }
        }
    }
}

// The list depends on the prefix alone, not on the run's parameters, so a prefix is refused even
// when the clashing name belongs to a treatment or output type that this run would not use.
std::vector<std::string> run_output_names(const std::string& prefix) {
    std::vector<std::string> outputs = {info_name(prefix)};
    for (const std::string& n : dendis_output_names(prefix)) outputs.push_back(n);
    for (const std::string& n : river_length_output_names(prefix)) outputs.push_back(n);
    return outputs;
}

void refuse_outputs_over_inputs(const std::string& prefix, const platform::FileNames& names,
                                const std::vector<std::string>& inputs, const std::vector<std::string>& more_outputs,
                                const std::string& another) {
    std::vector<std::string> outputs = run_output_names(prefix);
    for (const std::string& n : more_outputs) outputs.push_back(n);
    refuse_outputs_over(names, outputs, inputs, another);
}

// Nothing here compares the new name with the inputs, and mode "w" starts the file afresh, so
// refuse_outputs_over_inputs has to come first. The stream stays open for the info_ functions
// below, which append to it in the order they are called.
void create_info_file(const std::string& prefix, InfoFile& info, const platform::FileNames& names,
                      const std::string& network, const std::string& dem) {
    info.nominfo = info_name(prefix);
    info.finfo.create(names, info.nominfo, "w");
    info.finfo.printf("\n\t\tNEW TALVEX\n");
    info.finfo.printf("\n\tDrainage Network : %s ", network.c_str());
    info.finfo.printf("\n\tDigital Elevation Model : %s ", dem.c_str());
}

void info_grey_tone(const RunParameters& p, InfoFile& info) {
    info.finfo.printf("\n\n\tDrainage network gray tone : %d ", p.val_red);
    // Ends without a newline: info_treatment completes this line and so has to be the next to
    // write to the file.
    info.finfo.printf("\n\n\tType of treatment : ");
}

void info_treatment(const RunParameters& p, InfoFile& info) {
    if (p.treat_type == Treatment::river_length) info.finfo.printf("\n\tstatistical study of the river network length");
    if (p.treat_type == Treatment::dissection_density) {
        // The density texts carry on the heading's line, whereas the river-length text above
        // begins with a newline and stands on a line of its own.
        if (p.window_type == Method::quadrants) info.finfo.printf("Dissection Density using quadrants");
        if (p.window_type == Method::moving_window) info.finfo.printf("Dissection Density using moving window");
    }
}

// The side is an odd number of pixels, the centre plus hws on each side: hws 5 with 10 m pixels
// gives 11 × 10 × 0.001 = 0.11 km.
double window_side_km(int hws, double dpix_size) { return static_cast<double>(2 * hws + 1) * dpix_size * 0.001; }

// p.kilom is printed as it stands, not worked out again from p.hws, so it must already be set for
// the same range; otherwise the pixel count and the kilometres on one line disagree.
void info_range(const RunParameters& p, InfoFile& info) {
    info.finfo.printf("\n\n\tWindow or quadrant range = %d ", p.hws);
    info.finfo.printf("\n\twindow side (%d pixels) = %lf kilometers ", 2 * p.hws + 1, p.kilom);
}

void info_corner_links(const RunParameters& p, InfoFile& info) {
    if (p.corners == CornerLinks::drop) {
        info.finfo.printf("\n\n\tCorner links : dropped (a diagonal link that closes a three-pixel corner is no link)");
    }
}

}  // namespace talvex::treatments
