// Dissection-density products: file names and streams, the series images written as the
// window pass makes their lines, histograms, maxima, normalised images (from the finished
// images read back), reports and the joint image of two series.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "LIB/NRUTIL.h"
#include "dendis.h"
#include "exact.h"
#include "failure.h"
#include "grid.h"
#include "grid_saving.h"
#include "histogram.h"
#include "output_types.h"
#include "parallel.h"
#include "raw_raster.h"
#include "text.h"

namespace talvex::treatments {

namespace {

bool normalised_images(const RunParameters& p) { return p.normalise && output_type(p.generic_type).norm_suffix != nullptr; }

const char* const kSuffix[5] = {"", "_talvex1", "_talvex2", "_talvex3", "_talvex4"};
// The joint image of two series; map output gives their joint table instead.
const char* const kJointImage = "_talvex_image.raw";
const char* const kJointTable = "_talvex_joint.csv";

// The lines of a table file, written in pieces of 64 KB: a huge table meets a full disk (a
// checked write) before it exhausts memory.
class TableLines {
public:
    explicit TableLines(platform::Stream& f) : f_(f) {}
    // One line, printf-style, of at most 127 characters.
    template <typename... Values>
    void add(const char* fmt, Values... v) {
        put(std::snprintf(line_, sizeof line_, fmt, v...));
    }
    // The rest written and the file closed.
    void close() {
        f_.write(text_.data(), text_.size());
        f_.close();
    }

private:
    void put(int n) {
        text_.append(line_, static_cast<std::size_t>(n));
        if (text_.size() >= (1u << 16)) {
            f_.write(text_.data(), text_.size());
            text_.clear();
        }
    }
    platform::Stream& f_;
    std::string text_;
    char line_[128];
};

}  // namespace

std::vector<std::string> dendis_output_names(const std::string& prefix) {
    std::vector<std::string> names = {prefix + kJointImage, prefix + kJointTable};
    for (int n = 1; n <= 4; ++n) {
        const std::string base = prefix + kSuffix[n];
        add_names_of_every_type(names, base, false);
        names.push_back(base + ".xls");
        add_names_of_every_type(names, base, true);
    }
    return names;
}

unsigned char normalise_byte(unsigned char v, int max) {
    if (v == 255) return 255;
    if (max <= 0) return 0;
    // Every byte other than 255 lies in 0..max, where the integer quotient is exact.
    const int n = (v * 254) / max;
    return static_cast<unsigned char>(n > 254 ? 254 : n);
}

void dendis_open_products(const RunParameters& p, const std::string& prefix, Inputs& in, InfoFile& info,
                          FourSeries& series, JointImage& joint, platform::Console& c, const OutputFiles& files) {
    dendis_create_products(p, prefix, in, series, joint, c, files);
    dendis_list_products(p, info, series);
}

void dendis_create_products(const RunParameters& p, const std::string& prefix, Inputs& in, FourSeries& series, JointImage& joint, platform::Console& c, const OutputFiles& files) {
    const OutputType& t = output_type(p.generic_type);
    const bool norm = normalised_images(p);
    const bool quadrants = p.window_type == Method::quadrants;
    for (int n = 1; n <= 4; ++n) series[static_cast<std::size_t>(n - 1)].image.name = prefix + kSuffix[n];
    joint.nomim7 = prefix + (t.map ? kJointTable : kJointImage);
    joint.f7.create(files.names, joint.nomim7, t.map ? "w" : "wb");
    for (SeriesFiles& f : series) {
        f.histogram = f.image.name + ".xls";
        f.histogram_stream.create(files.names, f.histogram, "w");
    }
    if (norm) {
        for (SeriesFiles& f : series) {
            f.normalised.name = f.image.name + t.norm_suffix;
            if (t.descriptor) f.normalised.descriptor = f.image.name + "_norm.txt";
            if (t.created_with_products) {
                f.normalised.stream.create(files.names, f.normalised.name, t.image_mode);
                if (t.descriptor) f.normalised.descriptor_stream.create(files.names, f.normalised.descriptor, "w");
            }
        }
    }
    if (t.grid) {
        // The info file's note comes with the list (dendis_list_products), after the distance
        // step's entry also when one pass makes both.
        c.print(quadrants ? "\n\tASCII format does not require normalization\n"
                          : "\n\tASCII format does not allow the use of normalization\n");
    }
    for (SeriesFiles& f : series) {
        ImageFiles& image = f.image;
        name_image(t, image.name, image.descriptor);
        create_image(t, files.names, image.stream, image.name, image.descriptor_stream, image.descriptor, in.nb_lig,
                     in.nb_col, in.pix_size);
    }
    if (t.grid) ask_corner_coordinates(in, c);
}

void dendis_list_products(const RunParameters& p, InfoFile& info, const FourSeries& series) {
    const bool quadrants = p.window_type == Method::quadrants;
    if (output_type(p.generic_type).grid && !quadrants) {
        info.finfo.printf("\n\n\tASCII format does not allow the use of normalization\n");
    }
    auto listed = [&](const char* head, auto name) {
        info.finfo.printf(head, name(series[0]).c_str(), name(series[1]).c_str());
        info.finfo.printf("\n\t\t- %s\n\t\t- %s", name(series[2]).c_str(), name(series[3]).c_str());
    };
    listed("\n\n\tFour images created:\n\t\t- %s\n\t\t- %s", [](const SeriesFiles& f) { return f.image.name; });
    listed("\n\tFour histograms:\n\t\t- %s\n\t\t- %s", [](const SeriesFiles& f) { return f.histogram; });
    if (normalised_images(p)) {
        info.finfo.printf(quadrants ? "\n\n\tNormalisation between 0 and 255" : "\n\n\tNormalization between 0 and 255");
        listed("\n\tFour images created:\n\t\t- %s\n\t\t- %s", [](const SeriesFiles& f) { return f.normalised.name; });
    }
}

SeriesOutput::SeriesOutput(const RunParameters& p, const Inputs& in, FourSeries& series, const OutputFiles& files)
    : partner_(p.window_type == Method::quadrants ? 3 : 2),
      nan_no_value_(valid_windows(p)),
      map_(output_type(p.generic_type).map) {
    const OutputType& t = output_type(p.generic_type);
    ImageShape shape = image_shape(in);
    shape.placement = p.window_type == Method::quadrants ? Placement::quadrants : Placement::moving_window;
    // The passes over valid windows place their values themselves.
    if (valid_windows(p)) shape.placement = Placement::pixel;
    shape.hws = p.hws;
    shape.edges = p.edges;
    for (int k = 0; k < 4; ++k) {
        ImageFiles& image = series[static_cast<std::size_t>(k)].image;
        ImageShape own = shape;
        if (t.map) {
            image.map = MapTally();
            own.tally = &image.map;
            if (k == 1 || k == partner_) {
                own.joint = &r_.map_joint;
                own.joint_side = k == 1 ? 0 : 1;
            }
        }
        writer_[k] = files.writer(t, image.stream, image.name, own);
    }
    // Byte files only (map writers stay on the run's thread, with GDAL's error handler); with
    // few processors the extra thread would only take time from the work.
    behind_ = !t.map && !t.reals && parallel::thread_count() >= 4;
}

SeriesOutput::~SeriesOutput() {
    // A pass that failed: the band in writing ends before its files are abandoned.
    if (writer_thread_.joinable()) writer_thread_.join();
}

void SeriesOutput::wait_for_writes() {
    if (writer_thread_.joinable()) writer_thread_.join();
    if (write_failed_) {
        const std::exception_ptr e = write_failed_;
        write_failed_ = nullptr;
        std::rethrow_exception(e);
    }
}

void SeriesOutput::write_behind(const SeriesBand& b) {
    wait_for_writes();
    const std::size_t cells = static_cast<std::size_t>(b.n) * static_cast<std::size_t>(b.cols);
    for (std::size_t k = 0; k < 4; ++k) writing_[k].assign(b.bytes[k].data(), b.bytes[k].data() + cells);
    const int n = b.n;
    try {
        writer_thread_ = std::thread([this, n] {
            const parallel::Inline on_this_thread;
            try {
                for (std::size_t k = 0; k < 4; ++k) writer_[k]->bytes(writing_[k].data(), n);
            } catch (...) {
                write_failed_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: written here.
        for (std::size_t k = 0; k < 4; ++k) writer_[k]->bytes(writing_[k].data(), n);
    }
}

SeriesOutput::Counts& SeriesOutput::counts_of_this_thread() {
    std::unique_ptr<Counts>& c = counts_[static_cast<std::size_t>(parallel::thread_slot())];
    if (!c) c = std::make_unique<Counts>();
    return *c;
}

namespace {

// Neighbouring window results are mostly equal bytes: four tables, one for each pixel of a
// group of four, keep an increment from waiting on the one before it to the same counter.
void count_bytes(const unsigned char* v, std::size_t n, std::array<int64_t, 256>& h) {
    std::array<std::array<int64_t, 256>, 4> lane{};
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) {
        ++lane[0][v[p]];
        ++lane[1][v[p + 1]];
        ++lane[2][v[p + 2]];
        ++lane[3][v[p + 3]];
    }
    for (; p < n; ++p) ++lane[0][v[p]];
    for (std::size_t b = 0; b < 256; ++b) h[b] += lane[0][b] + lane[1][b] + lane[2][b] + lane[3][b];
}

// The joint table (256 × 256, a by rows) counts runs of equal pairs at once: four copies of
// it would not stay in cache.
void count_pairs(const unsigned char* a, const unsigned char* z, std::size_t n, int64_t* joint) {
    std::size_t p = 0;
    while (p < n) {
        const unsigned char x = a[p];
        const unsigned char y = z[p];
        std::size_t q = p + 1;
        while (q < n && a[q] == x && z[q] == y) ++q;
        joint[static_cast<std::size_t>(x) * 256 + y] += static_cast<int64_t>(q - p);
        p = q;
    }
}

}  // namespace

void SeriesOutput::add(const SeriesBand& b) {
    const std::size_t cells = static_cast<std::size_t>(b.n) * static_cast<std::size_t>(b.cols);
    const std::size_t cols = static_cast<std::size_t>(b.cols);
    if (counts_.size() < static_cast<std::size_t>(parallel::thread_count())) {
        counts_.resize(static_cast<std::size_t>(parallel::thread_count()));
    }
    if (b.real) {
        for (int k = 0; k < 4; ++k) writer_[k]->reals(b.reals[k].data(), b.n);
        // Tenths of every pixel, without a ceiling; the byte series of ASCII output hold 0,
        // so every pixel falls in cell (0, 0) of the joint table. A map's histogram counts
        // what the map holds (its MapTally): of these tenths it needs only the highest, which
        // is that of the largest value (tenths never reverse an order), added at close.
        // The four series in one call: each call wakes the run's threads, which costs more
        // than a series' lines take to count.
        parallel::for_bands(0, b.n, 1, [&](int, int lb, int le) {
            Counts& q = counts_of_this_thread();
            for (std::size_t k = 0; k < 4; ++k) {
                const double* v = b.reals[k].data();
                Histogram& h = q.tenths[k];
                double& max = q.real_max[k];
                const std::size_t e = static_cast<std::size_t>(le) * cols;
                for (std::size_t p = static_cast<std::size_t>(lb) * cols; p < e; ++p) {
                    if (std::isnan(v[p])) {
                        if (!nan_no_value_) h.add(tenths(v[p]));
                        continue;
                    }
                    if (!map_) h.add(tenths(v[p]));
                    if (v[p] > max) max = v[p];
                }
            }
        });
        r_.joint[0] += static_cast<int64_t>(cells);
        return;
    }
    // A band of many millions of pixels (an image of few, very long lines) is not copied.
    if (behind_ && cells <= (std::size_t{1} << 22)) {
        write_behind(b);
    } else {
        for (int k = 0; k < 4; ++k) writer_[k]->bytes(b.bytes[k].data(), b.n);
    }
    const unsigned char* a = b.bytes[1].data();
    const unsigned char* z = b.bytes[partner_].data();
    parallel::for_bands(0, b.n, 16, [&](int, int lb, int le) {
        Counts& c = counts_of_this_thread();
        if (c.joint.empty()) c.joint.assign(256 * 256, 0);
        const std::size_t p0 = static_cast<std::size_t>(lb) * cols;
        const std::size_t p1 = static_cast<std::size_t>(le) * cols;
        // Series 2 and the partner are counted by the joint table's rows and columns (at close).
        for (int k = 0; k < 4; ++k) {
            if (k != 1 && k != partner_) count_bytes(b.bytes[k].data() + p0, p1 - p0, c.bytes[static_cast<std::size_t>(k)]);
        }
        count_pairs(a + p0, z + p0, p1 - p0, c.joint.data());
    });
}

void SeriesOutput::gather_counts() {
    for (const std::unique_ptr<Counts>& part : counts_) {
        if (!part) continue;
        const Counts& c = *part;
        for (std::size_t k = 0; k < 4; ++k) {
            for (std::size_t v = 0; v < 256; ++v) r_.bytes[k][v] += c.bytes[k][v];
            r_.tenths[k].merge(c.tenths[k]);
            if (c.real_max[k] > r_.real_max[k]) r_.real_max[k] = c.real_max[k];
        }
        for (std::size_t q = 0; q < c.joint.size(); ++q) r_.joint[q] += c.joint[q];
        if (c.joint.empty()) continue;
        const std::size_t z = static_cast<std::size_t>(partner_);
        for (std::size_t a = 0; a < 256; ++a) {
            for (std::size_t v = 0; v < 256; ++v) {
                r_.bytes[1][a] += c.joint[a * 256 + v];
                r_.bytes[z][v] += c.joint[a * 256 + v];
            }
        }
    }
    counts_.clear();
    // The largest value's bin (the maximum starts at 0, the lowest bin a series reports).
    if (map_) {
        for (std::size_t k = 0; k < 4; ++k) r_.tenths[k].add(tenths(r_.real_max[k]));
    }
}

void SeriesOutput::close() {
    wait_for_writes();
    for (auto& w : writer_) {
        if (w) w->close();
    }
    gather_counts();
}

void dendis_refuse_runaway_histograms(const RunParameters& p, const Inputs& in, const FourSeries& series,
                                      const SeriesResults& r) {
    if (!output_type(p.generic_type).reals) return;  // byte series: bins 0 to 254 only
    static const char* const kWhat[5] = {"", "share of network pixels", "2D river length per area",
                                         "3D river length per area", "exaggerated 3D river length per area"};
    for (int n = 1; n <= 4; ++n) {
        // The highest bin is that of the largest value: truncating tenths never reverses an order.
        const double max = r.real_max[n - 1];
        if (tenths(max) + 1 <= kMaxHistogramBins) continue;
        platform::fail(platform::format(
            "The histogram %s of series %d (%s) would need %lld bins: its maximum is %g %s. Is the pixel size "
            "(%g) in degrees instead of metres, or the vertical exaggeration factor (%g) huge?",
            series[static_cast<std::size_t>(n - 1)].histogram.c_str(), n, kWhat[n], static_cast<long long>(tenths(max)) + 1,
            max, n == 1 ? "percent" : "km/km2", in.dpix_size, p.exag));
    }
}

void dendis_normalisation_announcement(const RunParameters& p, platform::Console& c) {
    if (!normalised_images(p)) return;
    c.print(p.window_type == Method::quadrants ? "\tand Normalization\n" : "\n\n\tand Normalization\n");
}

namespace {

// The normalised copy of a finished series image: its lines read back, each byte through
// the normalisation table.
void write_normalised(const RunParameters& p, const Inputs& in, SeriesFiles& series, int max, const OutputFiles& files) {
    const OutputType& t = output_type(p.generic_type);
    unsigned char table[256];
    for (int v = 0; v < 256; ++v) table[v] = normalise_byte(static_cast<unsigned char>(v), max);
    ImageFiles& norm = series.normalised;
    platform::Stream back;
    std::unique_ptr<LineSource<unsigned char>> image = t.reader(back, files.names, series.image.name, image_shape(in));
    std::unique_ptr<ImageWriter> out = files.writer(t, norm.stream, norm.name, image_shape(in));
    const int B = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(in.nb_lig, (int64_t{1} << 22) / in.nb_col)));
    std::vector<unsigned char> lines(static_cast<std::size_t>(B) * static_cast<std::size_t>(in.nb_col));
    for (int first = 0; first < in.nb_lig; first += B) {
        const int n = std::min(B, in.nb_lig - first);
        image->read(n, lines.data());
        const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(in.nb_col);
        for (std::size_t k = 0; k < cells; ++k) lines[k] = table[lines[k]];
        out->bytes(lines.data(), n);
    }
    back.close();
    if (t.descriptor) {
        write_result_descriptor(norm.descriptor_stream, in.nb_lig, in.nb_col, in.pix_size);
        norm.descriptor_stream.close();
        norm.stream.belongs_with(files.names, norm.descriptor);
    }
    out->close();
}

}  // namespace

void dendis_finish_series(const RunParameters& p, const Inputs& in, const SeriesResults& res, int n, SeriesFiles& series,
                          InfoFile& info, platform::Console& c, const OutputFiles& files) {
    static const char* const kConsole[5] = {"", "\n\n\tDissection density calculated from pixels",
                                            "\n\n\tDissection density calculated using river length",
                                            "\n\n\t3D dissection density calculated using river length",
                                            "\n\n\t3D dissection density calculated using river length"};
    static const char* const kInfo[5] = {"", "\n\n\tDissection density calculated from pixels",
                                         "\n\tDissection density using river length",
                                         "\n\t3D dissection density using river length",
                                         "\n\t3D dissection density using river length"};
    const OutputType& t = output_type(p.generic_type);
    const std::size_t k = static_cast<std::size_t>(n - 1);

    // Byte series: every bin lies in 0..254 (255 is no value); real series keep the
    // open-ended histogram.
    int64_t max = 0;
    if (t.reals) {
        max = res.tenths[k].highest(0);
    } else {
        for (int b = 254; b > 0; --b) {
            if (res.bytes[k][static_cast<std::size_t>(b)] > 0) {
                max = b;
                break;
            }
        }
    }
    series.max = static_cast<int>(max);
    // The histogram file counts what the image holds: a map's values where it has them, the
    // bytes of a byte series, the reals of every pixel otherwise; the info file keeps the
    // maximum above in every output type.
    const Histogram* h = t.map ? &series.image.map.tenths : t.reals ? &res.tenths[k] : nullptr;
    const int64_t listed = t.map ? h->highest(0) : max;
    auto count = [&](int64_t b) { return h != nullptr ? h->count(b) : res.bytes[k][static_cast<std::size_t>(b)]; };

    if (normalised_images(p)) write_normalised(p, in, series, static_cast<int>(max), files);
    if (t.grid) ascii_saving(series, in.nb_lig, c);

    const double shown = static_cast<double>(max) * 0.1;
    c.print("%s", kConsole[n]);
    if (n == 4) c.print("\n\tand a vertical exaggeration factor equal to %lf ", p.exag);
    c.print("\n\n\tMaximum %6.2f \n", shown);
    info.finfo.printf("%s", kInfo[n]);
    if (n == 4) info.finfo.printf("\n\tand a vertical exaggeration factor equal to %lf ", p.exag);
    info.finfo.printf("\n\tMaximum %6.2f \n", shown);

    series.histogram_stream.printf("record\tDiss. Dens.\tFrequency\n");
    TableLines lines(series.histogram_stream);
    for (int64_t b = 0; b <= listed; ++b) {
        lines.add("%lld\t%lf\t%lld\n", static_cast<long long>(b), static_cast<double>(b) * 0.1,
                  static_cast<long long>(count(b)));
    }
    lines.close();
}

namespace {

// Map output: the joint table of the two series as the maps hold them, one line per
// non-empty cell of tenths.
void write_joint_table(JointImage& joint, const SeriesResults& r, Method m) {
    joint.f7.printf("series2_tenths,series%d_tenths,pixels\n", m == Method::quadrants ? 4 : 3);
    TableLines lines(joint.f7);
    r.map_joint.for_each_nonempty([&](int64_t a, int64_t b, int64_t n) {
        lines.add("%lld,%lld,%lld\n", static_cast<long long>(a), static_cast<long long>(b), static_cast<long long>(n));
    });
    lines.close();
}

}  // namespace

void dendis_joint_image(const RunParameters& p, const SeriesResults& r, JointImage& joint, platform::Console& c) {
    if (output_type(p.generic_type).map) {
        write_joint_table(joint, r, p.window_type);
        return;
    }
    auto cell = [&](int a, int b) { return r.joint[static_cast<std::size_t>(a) * 256 + static_cast<std::size_t>(b)]; };
    int64_t max_points = 0;
    for (const int64_t n : r.joint) {
        if (n > max_points) max_points = n;
    }
    if (max_points < 1) max_points = 1;

    if (p.window_type == Method::quadrants) {
        ByteRaster tab_end;
        ByteRaster tab_end2;
        allocate(tab_end, 286, 286, "joint image");
        allocate(tab_end2, 286, 286, "joint image");
        for (int y = 0; y < 286; ++y) {
            std::memset(tab_end[y], 255, 286);
            std::memset(tab_end2[y], 255, 286);
        }
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const double q = static_cast<double>(cell(a, b)) / static_cast<double>(max_points);
                tab_end[a + 30][b] = static_cast<unsigned char>(trunc_product(q, 254));
            }
        }
        for (int y = 0; y < 286; ++y) {
            for (int x = 0; x < 286; ++x) {
                const unsigned char b = tab_end[y][x];
                if (b > 0 && b < 255) tab_end2[285 - y][x] = b;
            }
        }
        for (int y = 0; y < 256; ++y) joint.f7.write(tab_end2[y], 286);
        // The counts are signed 4-byte integers: past 2^31 pixels a cell's count saturates at
        // the largest of them, as a byte series saturates at 254, and never wraps.
        std::string counts(256 * 4, '\0');
        int64_t saturated = 0;
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                if (cell(a, b) > INT32_MAX) ++saturated;
                const auto u = static_cast<uint32_t>(std::min<int64_t>(cell(a, b), INT32_MAX));
                for (int k = 0; k < 4; ++k) counts[static_cast<std::size_t>(4 * b + k)] = static_cast<char>((u >> (8 * k)) & 0xFF);
            }
            joint.f7.write(counts.data(), counts.size());
        }
        joint.f7.close();
        if (saturated > 0) {
            const std::string cells =
                saturated == 1 ? std::string("one cell") : std::to_string(saturated) + " cells";
            c.warn(platform::format("warning: %s of the joint image %s hold%s more than 2147483647 pixels, "
                                    "the most its 4-byte counts can hold, and %s stored as 2147483647 "
                                    "(the fullest holds %lld)",
                                    cells.c_str(), joint.nomim7.c_str(), saturated == 1 ? "s" : "",
                                    saturated == 1 ? "is" : "are", static_cast<long long>(max_points)));
        }
        return;
    }

    int i_max = 0;
    int j_max = 0;
    int64_t tot_points = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            if (cell(a, b) > 0) {
                if (a > i_max) i_max = a;
                if (b > j_max) j_max = b;
            }
            tot_points += cell(a, b);
        }
    }
    c.print("\n\ti_max %d j_max %d ", i_max, j_max);
    c.key_wait();
    c.print("\n\n\tpara tab2 y tab3 tot_points = %lld max_points = %lld ", static_cast<long long>(tot_points),
            static_cast<long long>(max_points));
    c.key_wait();
    ByteRaster tab_end;
    allocate(tab_end, 256, 256, "joint image");
    std::string text;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const double d = static_cast<double>(cell(a, b)) / static_cast<double>(max_points);
            const int val1 = static_cast<int>(trunc_product(d, 255));
            if (d != 0.0) {
                char line[96];
                const int k = std::snprintf(line, sizeof line, "\n\ti %d j %d dval %lf val1 %d", a, b, d, val1);
                text.append(line, static_cast<std::size_t>(k));
            }
            tab_end[a][b] = static_cast<unsigned char>(val1);
        }
    }
    c.print_text(text);
    c.key_wait();
    for (int a = 0; a < 256; ++a) joint.f7.write(tab_end[a], 256);
    joint.f7.close();
}

}  // namespace talvex::treatments
