// The run's head in its info file and the check that no output overwrites an input: what
// the dialogue and the command line both do before a treatment; see run_info.h.
#include "run_info.h"

#include "dendis.h"
#include "failure.h"
#include "river_length.h"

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

void refuse_outputs_over_inputs(const State& s, const platform::FileNames& names, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& more_outputs, const std::string& another) {
    std::vector<std::string> outputs = {s.nominfo};
    for (const std::string& n : dendis_output_names(s.nomim3)) outputs.push_back(n);
    for (const std::string& n : river_length_output_names(s.nomim3)) outputs.push_back(n);
    for (const std::string& n : more_outputs) outputs.push_back(n);
    refuse_outputs_over(names, outputs, inputs, another);
}

void create_info_file(State& s, const platform::FileNames& names, const std::string& network, const std::string& dem) {
    s.finfo.create(names, s.nominfo, "w");
    s.finfo.printf("\n\t\tNEW TALVEX\n");
    s.finfo.printf("\n\tDrainage Network : %s ", network.c_str());
    s.finfo.printf("\n\tDigital Elevation Model : %s ", dem.c_str());
}

void info_grey_tone(State& s) {
    s.finfo.printf("\n\n\tDrainage network gray tone : %d ", s.val_red);
    s.finfo.printf("\n\n\tType of treatment : ");
}

void info_treatment(State& s) {
    if (s.treat_type == 0) s.finfo.printf("\n\tstatistical study of the river network length");
    if (s.treat_type == 1) {
        if (s.window_type == 0) s.finfo.printf("Dissection Density using quadrants");
        if (s.window_type == 1) s.finfo.printf("Dissection Density using moving window");
    }
}

double window_side_km(int hws, double dpix_size) { return static_cast<double>(2 * hws + 1) * dpix_size * 0.001; }

void info_range(State& s) {
    s.finfo.printf("\n\n\tWindow or quadrant range = %d ", s.hws);
    s.finfo.printf("\n\twindow side (%d pixels) = %lf kilometers ", 2 * s.hws + 1, s.kilom);
}
