// Treatment 1, dissection density, by fixed quadrants or by a moving window.
//
// A window of side wind_size = 2·hws+1 centred on (r, x) gives four values: the share of
// its pixels that are network pixels (percent) and its 2D, 3D and exaggerated 3D river
// length per area (km per km²). The values of a window are written over the block of
// lines r−hws .. r+hws−1 and columns x−hws .. x+hws−1: as bytes of tenths (raw and BMP
// output, 255 = no value, 25.5 and more stored as 254) or as the reals (ASCII output).
#ifndef TALVEX_DENDIS_H
#define TALVEX_DENDIS_H

#include <array>
#include <cstdint>
#include <memory>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "dendis_kernels.h"
#include "distance2.h"
#include "histogram.h"
#include "image_writer.h"
#include "map_lines.h"
#include "output_types.h"
#include "talvex_state.h"

namespace talvex::treatments {

// The progress lines of the passes, all printed before a pass starts (the console shows
// the same text as when they came with their lines).
void quadrant_progress(platform::Console& c, int nb_lig, int hws);
void moving_window_progress(platform::Console& c, int nb_lig, int hws);

// What the window pass leaves for the products: the pixels of each byte or tenths value of
// every series, and the joint table of series 2 against its partner (series 4 for
// quadrants, series 3 for the moving window), indexed by the two bytes.
struct SeriesResults {
    std::array<int64_t, 256> bytes[4]{};
    Histogram tenths[4];
    double real_max[4] = {0.0, 0.0, 0.0, 0.0};  // largest real of each series (ASCII output)
    std::vector<int64_t> joint = std::vector<int64_t>(256 * 256, 0);
    // Map output: the same two series as the maps hold them, in tenths.
    JointTally map_joint;
};

// Each reads the parameters, the distance step's summary and the generic prefix; reads the
// inputs (and asks the map corner into them for ASCII output); appends to the info file;
// writes the four series and the joint image.
Status dendis_quadr(const RunParameters& p, const DistanceSummary& d, const std::string& prefix, Inputs& in,
                    InfoFile& info, FourSeries& series, JointImage& joint, platform::Console& c,
                    const OutputFiles& files);
Status dendis_moving_window(const RunParameters& p, const DistanceSummary& d, const std::string& prefix, Inputs& in,
                            InfoFile& info, FourSeries& series, JointImage& joint, platform::Console& c,
                            const OutputFiles& files);

// Whether the distance step's totals can be gathered in the treatment's own pass (one
// reading of the inputs), every output's results being independent of the fixed-point
// scale's choice: dissection density by quadrants (no scale), or by a moving window when the
// DEM's relief (in.relief) bounds the scale in advance. What a face without questions (the
// command line) takes.
bool dendis_scale_bounded(const RunParameters& p, const Inputs& in);
// The same for the dialogue, whose ASCII output asks its corner before the pass, which must
// come after the distance step's warnings: those runs take the distance pass first.
bool dendis_one_reading(const RunParameters& p, const Inputs& in);

// The distance step and the treatment together, in one pass of the model (p.exag as given):
// the files opened first, then, once the pass is over, what the distance step prints and
// writes (its inputs named as `named` gives them), `after_distance_step` (what the face
// prints after the step's warnings), and everything else in the order the two steps give. d
// receives the summary.
Status dendis_with_distances(RunParameters& p, DistanceSummary& d, const std::string& prefix, Inputs& in,
                             InfoFile& info, FourSeries& series, JointImage& joint, platform::Console& c,
                             const OutputFiles& files, const DistanceInputs& named,
                             const std::function<void()>& after_distance_step);

// The products (file names, series completion, joint image).
// Every name the products may take under the generic prefix, whatever the output type.
std::vector<std::string> dendis_output_names(const std::string& prefix);
// Names and opens the series' files and the joint image under the prefix, and lists them in
// the info file.
void dendis_open_products(const RunParameters& p, const std::string& prefix, Inputs& in, InfoFile& info,
                          FourSeries& series, JointImage& joint, platform::Console& c, const OutputFiles& files);
// dendis_open_products in its two halves: the files named and opened (with ASCII output's
// notes and corner question on the console), then their list in the info file (after ASCII
// output's note on normalisation).
void dendis_create_products(const RunParameters& p, const std::string& prefix, Inputs& in, FourSeries& series,
                            JointImage& joint, platform::Console& c, const OutputFiles& files);
void dendis_list_products(const RunParameters& p, InfoFile& info, const FourSeries& series);
// Writes the series lines of one pass as they come and counts what the products need.
class SeriesOutput {
public:
    SeriesOutput(const RunParameters& p, const Inputs& in, FourSeries& series, const OutputFiles& files);
    ~SeriesOutput();
    void add(const SeriesBand& b);
    // Every series image complete on disk, and the counts of the whole pass gathered.
    void close();
    // Complete once close has returned.
    const SeriesResults& results() const { return r_; }

private:
    // What one thread counted over the whole pass (thread_slot): added up once, at close,
    // instead of a table a band merged on the calling thread. Counts and maxima need no order.
    struct Counts {
        std::array<std::array<int64_t, 256>, 4> bytes{};
        std::vector<int64_t> joint;  // 256 × 256 once the thread counts a byte band
        Histogram tenths[4];
        double real_max[4] = {0.0, 0.0, 0.0, 0.0};
    };
    void gather_counts();
    // Raw and BMP series are written behind the pass: a thread of its own writes one band's
    // bytes while the next band is worked on (with threads to spare, as the read-ahead).
    void write_behind(const SeriesBand& b);
    // The band in writing written; its failure rethrown here.
    void wait_for_writes();

    int partner_;
    bool behind_ = false;
    std::array<std::vector<unsigned char>, 4> writing_;
    std::thread writer_thread_;
    std::exception_ptr write_failed_;
    bool nan_no_value_;  // the passes over valid windows: NaN is a window without a value
    bool map_;           // map output: of the real series' tenths only the highest is needed
    SeriesResults r_;
    // One a thread, made by the thread the first time it counts (a run of many threads on a
    // small image uses few).
    std::vector<std::unique_ptr<Counts>> counts_;
    Counts& counts_of_this_thread();
    std::unique_ptr<ImageWriter> writer_[4];
};
// ASCII output lists every histogram bin up to the maximum: a series that would need more
// than kMaxHistogramBins ends the run (message, status 1) before any series is completed.
constexpr int64_t kMaxHistogramBins = 10000000;
void dendis_refuse_runaway_histograms(const RunParameters& p, const Inputs& in, const FourSeries& series,
                                      const SeriesResults& r);
void dendis_normalisation_announcement(const RunParameters& p, platform::Console& c);
// Series n (1 to 4): its maximum, normalised image, console and info-file reports and
// histogram.
void dendis_finish_series(const RunParameters& p, const Inputs& in, const SeriesResults& r, int n, SeriesFiles& series,
                          InfoFile& info, platform::Console& c, const OutputFiles& files);
void dendis_joint_image(const RunParameters& p, const SeriesResults& r, JointImage& joint, platform::Console& c);

// Normalised byte: 255 stays, v gives (v × 254) / max; everything 0 when max is 0.
unsigned char normalise_byte(unsigned char v, int max);

}  // namespace talvex::treatments

#endif
