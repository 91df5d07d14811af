// A deliberately naive model of a whole treatment run, for the end-to-end tests: plain
// loops over the formulas as they are written down (the moving window writes its
// overlapping blocks in scan order, the quadrants their tiles), its own file writers, and
// nothing shared with the program. It starts where the dialogue ends: the answers are
// given as values, and it produces the console text from the exaggeration question on,
// the whole info file, every output file, the key waits and the exit status.
//
// Only the idea of truncating exact products is borrowed: products by 10, 254 and 255 are
// formed in long double (64 significant bits hold them exactly) and then truncated.
#ifndef TALVEX_TESTS_NAIVE_REFERENCE_H
#define TALVEX_TESTS_NAIVE_REFERENCE_H

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace naive {

// Sums half-link lengths per network pixel first, then the chosen treatment adds those sums up
// over windows and turns them into images, histograms and text. The Run constructor writes the
// head of the info text; go() must call distances() before river_length() or dendis(), because
// both read the per-pixel sums left in d2_ and d3_. The steps append to the same info_ string and
// Outcome, so the order of the calls is also the order of the expected text. Both grids need L x C
// values in row order, as nothing checks an index against their size.
struct Basin {
    int L = 0;  // lines
    int C = 0;  // columns
    std::vector<unsigned char> net;  // L x C, line 0 first
    std::vector<double> z;           // elevations in metres, L x C
    // Lengths use the full value; only the descriptor files take it cut to an integer, so 30.5
    // appears there as 30.
    double pixel = 0.0;              // pixel size in metres (as the program holds it)
};

// Values are used as given, without range checks.
struct Answers {
    std::string folder = "b";
    std::string generic = "r1";
    std::string net_path;  // full "c:\\images\\..." name of the network file, as the info file shows it
    std::string dem_path;  // likewise for the DEM
    int out = 0;           // 0 raw, 1 BMP, 2 ASCII
    int grey = 255;
    int treat = 1;         // 0 river length, 1 dissection density
    int method = 0;        // 0 quadrants, 1 moving window
    // Only dendis() looks at this, and only for raw and BMP output.
    int norm = 1;          // 0 normalised images too, 1 not
    // Half-width of the window: 1 means 3 x 3 pixels. Quadrants advance by 2 * hws, so it must be
    // at least 1 there or the scan would stand still.
    int hws = 1;
    double exag = 1.0;     // the answer to the exaggeration question (treatment 1)
    // Suppresses the two corner questions; the grid header takes X_min and Y_min from here either
    // way.
    bool corner_known = false;  // an input was an ASCII grid
    double X_min = 0.0;
    double Y_min = 0.0;
};

struct Outcome {
    std::string console;                       // from the exaggeration question on
    std::string info;                          // the whole info file
    // Keyed by path, so a comparison does not depend on the order in which the files were written.
    std::map<std::string, std::string> files;  // host path below the root -> contents
    // One for river length, one for quadrants and three for the moving window; ASCII output adds
    // four more to either density method.
    int key_waits = 0;
    int status = 0;
};

// The format attribute sits on a separate declaration because GCC does not accept it after the
// declarator of a definition. It lets the compiler check the arguments against the format.
inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off by vsnprintf, so paths passed through here have to stay
// well below that.
inline std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// trunc(x * k) of the exact product.
inline long long trunc_exact(double x, int k) {
    // A double has 53 significant bits and k needs at most 8, so the product fits in 64. The
    // double nearest 0.3 lies just below it: times 10 it stays below 3 and gives 2, where a
    // product in double would round up to 3.
    const long double p = static_cast<long double>(x) * static_cast<long double>(k);
    return static_cast<long long>(p);
}

// Meant for one go() per object, since a second call would append to the texts of the first. The
// basin and the answers are held by reference and must outlive it.
class Run {
public:
    Run(const Basin& b, const Answers& a) : b_(b), a_(a), L(b.L), C(b.C) {
        // Names keep their DOS form for the texts; host() converts them only when they become keys
        // of the file map.
        prefix_ = "c:\\images\\" + a.folder + "\\" + a.generic;
        pix_size_ = static_cast<int>(b.pixel);
        info_ = "\n\t\tNEW TALVEX\n";
        info_ += fmt("\n\tDrainage Network : %s ", a.net_path.c_str());
        info_ += fmt("\n\tDigital Elevation Model : %s ", a.dem_path.c_str());
        info_ += fmt("\n\n\tDrainage network gray tone : %d ", a.grey);
        info_ += "\n\n\tType of treatment : ";
        if (a.treat == 0) info_ += "\n\tstatistical study of the river network length";
        if (a.treat == 1) info_ += a.method == 0 ? "Dissection Density using quadrants" : "Dissection Density using moving window";
        // Side of the window in kilometres: hws 1 with 20 m pixels gives 3 * 20 * 0.001 = 0.06.
        // window() converts it back to metres.
        kilom_ = static_cast<double>(2 * a.hws + 1) * b.pixel * 0.001;
        info_ += fmt("\n\n\tWindow or quadrant range = %d ", a.hws);
        info_ += fmt("\n\twindow side (%d pixels) = %lf kilometers ", 2 * a.hws + 1, kilom_);
    }

    Outcome go() {
        distances();
        if (a_.treat == 0) {
            river_length();
            ++o_.key_waits;  // the driver's closing key press
        } else if (a_.method == 0) {
            dendis(false);
            ++o_.key_waits;
        } else {
            // No key wait is added here because dendis() counts the closing one of the moving
            // window itself.
            dendis(true);  // ends the program itself
        }
        // Copied only now, when the treatment has added its last line; the same text is also
        // entered as a file.
        o_.info = info_;
        o_.files[host(prefix_ + "_info.txt")] = info_;
        return o_;
    }

private:
    using Bytes = std::vector<unsigned char>;
    using Reals = std::vector<double>;

    const Basin& b_;
    const Answers& a_;
    const int L;
    const int C;
    std::string prefix_;
    int pix_size_ = 0;
    double kilom_ = 0.0;
    // The factor in force after distances() has replaced a zero, which may differ from the answer.
    double exag_ = 0.0;
    std::string info_;
    Outcome o_;
    // Per-pixel length sums: horizontal, with relief, and with exaggerated relief. They stay 0 off
    // the network and on the outermost lines and columns.
    Reals d2_, d3_, dx_;

    // The caller must keep i and j inside the grid.
    bool is_net(int i, int j) const { return static_cast<int>(b_.net[at(i, j)]) == a_.grey; }
    // Widening i before the multiplication keeps large grids from overflowing int.
    std::size_t at(int i, int j) const { return static_cast<std::size_t>(i) * C + j; }
    void say(const std::string& s) { o_.console += s; }

    static std::string host(const std::string& name) {
        std::string rest = name.substr(std::string("c:\\images\\").size());
        for (char& c : rest) {
            if (c == '\\') c = '/';
        }
        return rest;
    }

    // --- the distance model ----------------------------------------------------------
    void distances() {
        if (a_.treat == 0) {
            // The river-length treatment asks no exaggeration question, so a fixed small factor
            // stands in and the console gets only the line break below.
            exag_ = 0.0001;
        } else {
            say("\n\tVertical exaggeration factor (decimal value)? ");
            exag_ = a_.exag;
        }
        if (exag_ == 0.0) exag_ = 0.0001;
        say("\n");
        d2_.assign(static_cast<std::size_t>(L) * C, 0.0);
        d3_ = d2_;
        dx_ = d2_;
        // Half a pixel diagonal, in pixel units.
        const double diag = std::sqrt(2.0) * 0.5;
        // The eight neighbours in a fixed order. Floating-point sums depend on the order of their
        // terms, so changing it could alter the last digits.
        const int di[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
        const int dj[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
        // Leaves out the border so that all eight neighbours exist; a network pixel on the border
        // keeps length 0.
        for (int i = 1; i <= L - 2; ++i) {
            for (int j = 1; j <= C - 2; ++j) {
                if (!is_net(i, j)) continue;
                const double z0 = b_.z[at(i, j)];
                double dist_hori = 0, dist_vert = 0, dist_vert3 = 0;
                for (int n = 0; n < 8; ++n) {
                    const int k = i + di[n];
                    const int l = j + dj[n];
                    if (!is_net(k, l)) continue;
                    double dist1;
                    if (di[n] != 0 && dj[n] != 0) {
                        // Each link is counted as far as its midpoint, so two inner pixels
                        // together supply its whole length. With 20 m pixels a straight half is 10
                        // m and a diagonal half about 14.14 m.
                        dist1 = b_.pixel * diag;
                    } else {
                        dist1 = b_.pixel * 0.5;
                    }
                    const double alt2 = std::fabs(b_.z[at(k, l)] - z0);
                    const double dif_alt2 = alt2 * 0.5;
                    // The exaggeration is added to the true relief rather than replacing it: a
                    // half-difference of 5 m with factor 1 becomes 10 m.
                    const double dif_alt3 = dif_alt2 * exag_ + dif_alt2;
                    double dist2 = std::sqrt(dif_alt2 * dif_alt2 + dist1 * dist1);
                    double dist3 = std::sqrt(dif_alt3 * dif_alt3 + dist1 * dist1);
                    // A level link takes the horizontal length unchanged, so it adds exactly the
                    // same amount to all three sums.
                    if (alt2 == 0.0) {
                        dist2 = dist1;
                        dist3 = dist1;
                    }
                    dist_hori += dist1;
                    dist_vert += dist2;
                    dist_vert3 += dist3;
                }
                d2_[at(i, j)] = dist_hori;
                d3_[at(i, j)] = dist_vert;
                dx_[at(i, j)] = dist_vert3;
            }
        }
        double dist_zen = 0, dist_3d = 0;
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                dist_zen += d2_[at(i, j)];
                dist_3d += d3_[at(i, j)];
            }
        }
        double sd = 0.0;
        // Percentage by which the relief lengthens the network: 200 m flat and 210 m in relief
        // give 5. Without any link the divisor would be 0, so the result stays 0.
        if (dist_zen != 0.0) sd = (dist_3d - dist_zen) / dist_zen * 100;
        info_ += "\n\n\tOverall result";
        info_ += fmt("\n\t\tbidimensional distance = %lf meters ", dist_zen);
        info_ += fmt("\n\t\tthree-dimensional distance = %lf meters ", dist_3d);
        info_ += fmt("\n\t\tRatio 2D/3D = %lf ", sd);
    }

    // --- file writers --------------------------------------------------------------
    std::string raw_bytes(const Bytes& r) const { return std::string(r.begin(), r.end()); }

    // Lines come before columns here, the reverse of the ASCII grid header.
    std::string descriptor() const { return fmt("%d\n%d\n%d\n%d\n%d\n%d\n", L, C, 1, 0, 255, pix_size_); }

    std::string bmp(const Bytes& r) const {
        // BMP rows are padded to a multiple of four bytes: 5 columns take 8 bytes, 4 columns take
        // 4.
        const int row = (C + 3) / 4 * 4;
        const uint32_t image = static_cast<uint32_t>(row) * L;
        std::string f;
        // Writes the low byte first whatever the byte order of the machine, as BMP requires.
        auto u16 = [&](uint32_t v) { f += static_cast<char>(v & 255); f += static_cast<char>((v >> 8) & 255); };
        auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
        // Pixel data starts at 1078: 14 bytes of file header, 40 of info header and 256 palette
        // entries of 4 bytes.
        u16(0x4D42); u32(1078 + image); u16(0); u16(0); u32(1078);
        u32(40); u32(static_cast<uint32_t>(C)); u32(static_cast<uint32_t>(L)); u16(1); u16(8); u32(0); u32(image);
        u32(10000); u32(10000); u32(0); u32(0);
        // Equal blue, green and red make entry i the grey level i, so pixel bytes need no
        // translation.
        for (int i = 0; i < 256; ++i) {
            f += static_cast<char>(i); f += static_cast<char>(i); f += static_cast<char>(i); f += '\0';
        }
        // A positive height in the header means the bottom line is stored first.
        for (int i = L - 1; i >= 0; --i) {
            for (int j = 0; j < row; ++j) f += j < C ? static_cast<char>(r[at(i, j)]) : '\0';
        }
        return f;
    }

    std::string grid_header() const {
        std::string h = fmt("ncols %d\n", C) + fmt("nrows %d\n", L) + fmt("xllcorner %lf\n", a_.X_min) +
                        fmt("yllcorner %lf\n", a_.Y_min) + fmt("cellsize %lf\n", b_.pixel);
        return h + "nodata_value -9999.9999\n";
    }

    // Also prints its progress, so calls must follow the order of the expected console text. Every
    // value ends in a tab and no line break separates the rows. Unlike real_grid() it waits for no
    // key.
    std::string byte_grid(const std::string& name, const Bytes& r) {
        say(fmt("\n\n\tSaving %s \n\n", name.c_str()));
        std::string g = grid_header();
        for (int i = 0; i < L; ++i) {
            if (i > 0 && i % 100 == 0) say(fmt("\t\tline %d              \r", i));
            for (int j = 0; j < C; ++j) g += fmt("%d\t", r[at(i, j)]);
        }
        return g;
    }

    std::string real_grid(const std::string& name, const Reals& r) {
        say(fmt("\n\n\tSaving %s \n\n", name.c_str()));
        std::string g = grid_header();
        for (int i = 0; i < L; ++i) {
            if (i > 0 && i % 100 == 0) say(fmt("\t\tline %d              \r", i));
            for (int j = 0; j < C; ++j) g += fmt("%lf\t", r[at(i, j)]);
        }
        ++o_.key_waits;
        return g;
    }

    // Produces only the prompts, since the replies are already in the answers.
    void ask_corner() {
        if (a_.corner_known) return;
        say("\n\tUTM coordinates required ");
        say("\n\t\tX_min ? ");
        say("\t\tY_min ? ");
    }

    // --- river-length statistics ----------------------------------------------------
    void river_length() {
        const int hws = a_.hws;
        std::string nomim3 = prefix_ + "_river_length1";
        std::string nomim4 = prefix_ + "_river_length2";
        // Built before nomim4 gets its image extension, which would otherwise end up inside the
        // histogram name. The descriptor names below rely on the same order.
        const std::string nomhist4 = nomim4 + "_histo.xls";
        if (a_.out == 0) {
            o_.files[host(nomim3 + ".txt")] = descriptor();
            o_.files[host(nomim4 + ".txt")] = descriptor();
            nomim3 += ".raw";
            nomim4 += ".raw";
        } else if (a_.out == 1) {
            nomim3 += ".bmp";
            nomim4 += ".bmp";
        } else {
            nomim3 += ".asc";
            nomim4 += ".asc";
            ask_corner();
        }
        info_ += fmt("\n\n\tImages created :\n\t\t%s\n\t\t%s", nomim3.c_str(), nomim4.c_str());
        info_ += fmt("\n\tHistogram : %s", nomhist4.c_str());

        say("\n\tDrainage Network Treatment\n\n");
        info_ += "\n\n\tDrainage Network Treatment";
        Reals dtab5(static_cast<std::size_t>(L) * C, 0.0);
        // The margin of hws keeps the whole window inside the grid.
        for (int i = hws; i <= L - hws - 1; ++i) {
            if (i > 0 && i % 100 == 0) say(fmt("\tline %d                   \r", i));
            for (int j = hws; j <= C - hws - 1; ++j) {
                if (!is_net(i, j)) continue;
                double dist_zen = 0, dist_3d = 0;
                for (int k = i - hws; k <= i + hws; ++k) {
                    for (int l = j - hws; l <= j + hws; ++l) {
                        if (is_net(k, l)) {
                            dist_zen += d2_[at(k, l)];
                            dist_3d += d3_[at(k, l)];
                        }
                    }
                }
                // Happens when no network pixel in the window has a link, or only border pixels
                // have one; it also avoids dividing by 0.
                if (dist_zen == 0.0) continue;  // no value
                const double sd = (dist_3d - dist_zen) / dist_zen * 100;
                // The shift by 1 separates a true ratio of 0 from the 0 that means no value: 5
                // percent is stored as 6. Maxima, means and histogram below all include it.
                dtab5[at(i, j)] = sd + 1.0;
            }
        }
        double dmax = 0.0;
        for (double v : dtab5) {
            if (v > dmax) dmax = v;
        }
        say(fmt("\n\n\tMaximum value = %lf ", dmax));
        info_ += fmt("\n\t\tSD max = %lf ", dmax);
        // 255 marks pixels off the network. scale() stops at 254, so no computed value can be
        // mistaken for it; a network pixel without a value gets 0.
        Bytes tab1(static_cast<std::size_t>(L) * C, 255);
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                if (is_net(i, j)) tab1[at(i, j)] = scale(dtab5[at(i, j)], dmax);
            }
        }

        say("\n\n\tGlobal Treatment\n\n");
        info_ += "\n\n\tGlobal Treatment";
        Reals dtab6(static_cast<std::size_t>(L) * C, 0.0);
        for (int i = hws; i <= L - hws - 1; ++i) {
            if (i > 0 && i % 100 == 0) say(fmt("\tline %d                   \r", i));
            for (int j = hws; j <= C - hws - 1; ++j) {
                int pix_red = 0;
                double gt_sd = 0;
                // This window leaves out its last line and column, so it is 2 * hws wide: hws 1
                // averages 2 x 2 pixels, not 3 x 3.
                for (int k = i - hws; k <= i + hws - 1; ++k) {
                    for (int l = j - hws; l <= j + hws - 1; ++l) {
                        if (is_net(k, l) && dtab5[at(k, l)] > 0) {
                            pix_red += 1;
                            gt_sd += dtab5[at(k, l)];
                        }
                    }
                }
                // Mean over the pixels that have a value, not over the whole window.
                if (pix_red > 0) dtab6[at(i, j)] = gt_sd / pix_red;
            }
        }
        dmax = 0.0;
        for (double v : dtab6) {
            if (v > dmax) dmax = v;
        }
        say(fmt("\n\n\tMaximum value = %lf ", dmax));
        info_ += fmt("\n\t\tSD_max = %lf ", dmax);
        Bytes tab2(static_cast<std::size_t>(L) * C, 255);
        for (int i = hws; i <= L - hws - 1; ++i) {
            // Inside the margin a pixel without a mean becomes 0; only the margin keeps 255.
            for (int j = hws; j <= C - hws - 1; ++j) tab2[at(i, j)] = scale(dtab6[at(i, j)], dmax);
        }

        std::map<long long, int> counter;
        for (int i = hws; i <= L - hws - 1; ++i) {
            // Bins are tenths, and pixels without a mean are counted too, in bin 0.
            for (int j = hws; j <= C - hws - 1; ++j) counter[trunc_exact(dtab6[at(i, j)], 10)] += 1;
        }
        // The map is sorted, so its first key is the smallest bin. It is empty only if the grid is
        // too small for the window, and then just the heading is written.
        const long long min2 = counter.empty() ? 10000000 : counter.begin()->first;
        const long long val = min2 - 1;
        std::string h = "Record\tRatio 2D/3D\tFrequency\n";
        for (const auto& kv : counter) {
            // Records are numbered from the smallest bin: with 12 as minimum, bin 12 is record 1
            // and bin 15 record 4. Empty bins are not listed, so numbers may skip.
            h += fmt("%lld\t%lf\t%d\n", kv.first - val, static_cast<double>(kv.first) * 0.1, kv.second);
        }
        o_.files[host(nomhist4)] = h;

        if (a_.out == 0) {
            o_.files[host(nomim3)] = raw_bytes(tab1);
            o_.files[host(nomim4)] = raw_bytes(tab2);
        } else if (a_.out == 1) {
            o_.files[host(nomim3)] = bmp(tab1);
            o_.files[host(nomim4)] = bmp(tab2);
        } else {
            // The two grids print while they are built, so the first must be finished before the
            // second.
            o_.files[host(nomim3)] = byte_grid(nomim3, tab1);
            o_.files[host(nomim4)] = byte_grid(nomim4, tab2);
        }
    }

    // Maps 0 to dmax onto 0 to 254: 3 of 6 gives 127. The quotient is rounded to double before the
    // exact product, and a maximum of 0 gives 0 instead of a division by it.
    static unsigned char scale(double v, double dmax) {
        if (dmax == 0.0) return 0;
        const double q = v / dmax;
        return static_cast<unsigned char>(trunc_exact(q, 254));
    }

    // --- dissection density ------------------------------------------------------------
    struct Window {
        // Network share in percent, then flat, relief and exaggerated densities, in the order of
        // the four output series.
        double value[4];
    };

    // Takes the centre of the window, which must lie at least hws pixels from each edge.
    Window window(int r, int x) const {
        const int hws = a_.hws;
        const int wind_size = 2 * hws + 1;
        const int surf_pix = wind_size * wind_size;
        const double kil = kilom_ * 1000;
        // Metres divided by a thousandth of the area in square metres give kilometres per square
        // kilometre. For a 60 m side A is 3.6, so 40 m of river give about 11.11.
        const double A = 0.001 * (kil * kil);
        int pix_red = 0;
        double dist_zen = 0, dist_3d = 0, dist_3d_exa = 0;
        for (int k = r - hws; k <= r + hws; ++k) {
            for (int l = x - hws; l <= x + hws; ++l) {
                // A border pixel of the network counts here although its length is 0. The sums
                // below need no such test, as the lengths are 0 off the network.
                if (is_net(k, l)) pix_red = pix_red + 1;
                dist_zen = dist_zen + d2_[at(k, l)];
                dist_3d = dist_3d + d3_[at(k, l)];
                dist_3d_exa = dist_3d_exa + dx_[at(k, l)];
            }
        }
        Window w;
        w.value[0] = static_cast<double>(pix_red) / static_cast<double>(surf_pix) * 100;
        w.value[1] = dist_zen / A;
        w.value[2] = dist_3d / A;
        w.value[3] = dist_3d_exa / A;
        return w;
    }

    // Stores tenths, 12.37 as 123, and caps at 254 because 255 means no value; anything from 25.4
    // upwards therefore looks the same.
    static unsigned char tenths_byte(double v) {
        const long long t = trunc_exact(v, 10);
        return static_cast<unsigned char>(t > 254 ? 254 : t);
    }

    void dendis(bool moving) {
        const int hws = a_.hws;
        const bool ascii = a_.out == 2;
        const bool norm = a_.norm == 0 && a_.out < 2;
        const char* suffix[4] = {"_talvex1", "_talvex2", "_talvex3", "_talvex4"};
        std::string nomim[4], nomhist[4], nomimb[4];
        // Base names must be complete before the branches below add extensions to nomim; the
        // normalised names derive from the same bare form.
        for (int s = 0; s < 4; ++s) {
            nomim[s] = prefix_ + suffix[s];
            nomhist[s] = nomim[s] + ".xls";
        }
        const std::string nomim7 = prefix_ + "_talvex_image.raw";
        if (a_.out == 0) {
            for (int s = 0; s < 4; ++s) {
                if (norm) {
                    nomimb[s] = nomim[s] + "_norm.raw";
                    o_.files[host(nomim[s] + "_norm.txt")] = descriptor();
                }
                o_.files[host(nomim[s] + ".txt")] = descriptor();
                nomim[s] += ".raw";
            }
        } else if (a_.out == 1) {
            for (int s = 0; s < 4; ++s) {
                if (norm) nomimb[s] = nomim[s] + "_norm.bmp";
                nomim[s] += ".bmp";
            }
        } else {
            if (!moving) {
                say("\n\tASCII format does not require normalization\n");
            } else {
                say("\n\tASCII format does not allow the use of normalization\n");
                info_ += "\n\n\tASCII format does not allow the use of normalization\n";
            }
            for (int s = 0; s < 4; ++s) nomim[s] += ".asc";
            ask_corner();
        }
        info_ += fmt("\n\n\tFour images created:\n\t\t- %s\n\t\t- %s", nomim[0].c_str(), nomim[1].c_str());
        info_ += fmt("\n\t\t- %s\n\t\t- %s", nomim[2].c_str(), nomim[3].c_str());
        info_ += fmt("\n\tFour histograms:\n\t\t- %s\n\t\t- %s", nomhist[0].c_str(), nomhist[1].c_str());
        info_ += fmt("\n\t\t- %s\n\t\t- %s", nomhist[2].c_str(), nomhist[3].c_str());
        if (norm) {
            info_ += moving ? "\n\n\tNormalization between 0 and 255" : "\n\n\tNormalisation between 0 and 255";
            info_ += fmt("\n\tFour images created:\n\t\t- %s\n\t\t- %s", nomimb[0].c_str(), nomimb[1].c_str());
            info_ += fmt("\n\t\t- %s\n\t\t- %s", nomimb[2].c_str(), nomimb[3].c_str());
        }

        // The series: bytes (raw, BMP; 255 = no value) or reals (ASCII; 0.0 = no value).
        Bytes tab[4];
        Reals ftab[4];
        for (int s = 0; s < 4; ++s) {
            // With ASCII output these bytes are never filled and stay 0, yet the joint table still
            // reads them, so all its points then fall in cell 0, 0.
            tab[s].assign(static_cast<std::size_t>(L) * C, ascii ? 0 : 255);
            ftab[s].assign(static_cast<std::size_t>(L) * C, 0.0);
        }
        say("\n\tTreatment\n\n");
        // Quadrant blocks are 2 * hws wide and this step sets them side by side: hws 2 gives
        // centres 2, 6, 10 and blocks 0 to 3, 4 to 7, 8 to 11.
        const int step = moving ? 1 : 2 * hws;
        for (int r = hws; r < L - hws; r += step) {
            if (r > 0 && r % 50 == 0) {
                say(moving ? fmt("\t\tline %d                  \r", r) : fmt("\tline %d                   \r", r));
            }
            for (int x = hws; x < C - hws; x += step) {
                const Window w = window(r, x);
                // The block written is one line and one column smaller than the window measured.
                // With the moving window later blocks overwrite earlier ones, so scan order
                // decides the result: for hws 1, pixel 5, 5 ends with the value of the window
                // centred on 6, 6 if that centre is in range.
                for (int y = r - hws; y <= r + hws - 1; ++y) {
                    for (int c = x - hws; c <= x + hws - 1; ++c) {
                        for (int s = 0; s < 4; ++s) {
                            if (ascii) {
                                ftab[s][at(y, c)] = w.value[s];
                            } else {
                                tab[s][at(y, c)] = tenths_byte(w.value[s]);
                            }
                        }
                    }
                }
            }
        }
        if (norm) say(moving ? "\n\n\tand Normalization\n" : "\tand Normalization\n");

        // Console and info file word some of these headings differently, hence two tables.
        const char* console_head[4] = {"\n\n\tDissection density calculated from pixels",
                                       "\n\n\tDissection density calculated using river length",
                                       "\n\n\t3D dissection density calculated using river length",
                                       "\n\n\t3D dissection density calculated using river length"};
        const char* info_head[4] = {"\n\n\tDissection density calculated from pixels",
                                    "\n\tDissection density using river length",
                                    "\n\t3D dissection density using river length",
                                    "\n\t3D dissection density using river length"};
        for (int s = 0; s < 4; ++s) {
            std::map<long long, long long> hist;
            for (int i = 0; i < L; ++i) {
                for (int j = 0; j < C; ++j) {
                    if (ascii) {
                        // Reals are counted without the cap of 254, and pixels without a value
                        // land in bin 0; the byte series leaves them out.
                        hist[trunc_exact(ftab[s][at(i, j)], 10)] += 1;
                    } else if (tab[s][at(i, j)] != 255) {
                        hist[tab[s][at(i, j)]] += 1;
                    }
                }
            }
            const long long max = hist.empty() ? 0 : hist.rbegin()->first;
            Bytes tab_n(static_cast<std::size_t>(L) * C, 0);
            if (norm) {
                for (std::size_t k = 0; k < tab_n.size(); ++k) {
                    const int v = tab[s][k];
                    if (v == 255) {
                        tab_n[k] = 255;
                    } else if (max == 0) {
                        tab_n[k] = 0;
                    } else {
                        const long double q = static_cast<long double>(v) / static_cast<long double>(max);
                        // Rounding to double before truncating matters: a long double product may
                        // fall just short of a whole number, and truncating that directly would
                        // lose one grey level. 100 of 200 gives 127.
                        const double p = static_cast<double>(q * 254.0L);
                        tab_n[k] = static_cast<unsigned char>(static_cast<long long>(p));
                    }
                }
            }
            if (a_.out == 0) {
                o_.files[host(nomim[s])] = raw_bytes(tab[s]);
                if (norm) o_.files[host(nomimb[s])] = raw_bytes(tab_n);
            } else if (a_.out == 1) {
                o_.files[host(nomim[s])] = bmp(tab[s]);
                if (norm) o_.files[host(nomimb[s])] = bmp(tab_n);
            } else {
                // Prints its saving message and counts a key wait, so it has to run before the
                // heading of the series.
                o_.files[host(nomim[s])] = real_grid(nomim[s], ftab[s]);
            }
            say(console_head[s]);
            if (s == 3) say(fmt("\n\tand a vertical exaggeration factor equal to %lf ", exag_));
            say(fmt("\n\n\tMaximum %6.2f \n", static_cast<double>(max) * 0.1));
            info_ += info_head[s];
            if (s == 3) info_ += fmt("\n\tand a vertical exaggeration factor equal to %lf ", exag_);
            info_ += fmt("\n\tMaximum %6.2f \n", static_cast<double>(max) * 0.1);
            std::string h = "record\tDiss. Dens.\tFrequency\n";
            // Lists empty bins as well, so a maximum of 3 gives four records; a series without
            // values gives the single record 0 with frequency 0.
            for (long long bin = 0; bin <= max; ++bin) {
                const auto it = hist.find(bin);
                h += fmt("%lld\t%lf\t%lld\n", bin, static_cast<double>(bin) * 0.1, it == hist.end() ? 0LL : it->second);
            }
            o_.files[host(nomhist[s])] = h;
        }

        // Joint table: series 2 against series 4 (quadrants) or 3 (moving window).
        const Bytes& partner = moving ? tab[2] : tab[3];
        std::vector<std::vector<int>> cell(256, std::vector<int>(256, 0));
        int i_max = 0, j_max = 0;
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                const int a = tab[1][at(i, j)];
                const int bb = partner[at(i, j)];
                // Pixels without a value are not skipped: they count in line or column 255 and can
                // raise i_max and j_max to 255.
                cell[a][bb] += 1;
                if (a > i_max) i_max = a;
                if (bb > j_max) j_max = bb;
            }
        }
        int max_points = 0;
        int tot_points = 0;
        for (int a = 0; a < 256; ++a) {
            for (int bb = 0; bb < 256; ++bb) {
                if (cell[a][bb] > max_points) max_points = cell[a][bb];
                // Every pixel falls in one cell, so the total is L * C and the largest count is at
                // least 1 for a grid that is not empty, which keeps the divisions below valid.
                tot_points += cell[a][bb];
            }
        }
        std::string joint;
        if (!moving) {
            // 30 more than the 256 byte values each way; 255 is the blank level.
            std::vector<std::vector<int>> tab_end(286, std::vector<int>(286, 255));
            std::vector<std::vector<int>> tab_end2(286, std::vector<int>(286, 255));
            for (int a = 0; a < 256; ++a) {
                for (int bb = 0; bb < 256; ++bb) {
                    const double q = static_cast<double>(cell[a][bb]) / static_cast<double>(max_points);
                    tab_end[a + 30][bb] = static_cast<int>(trunc_exact(q, 254));
                }
            }
            for (int y = 0; y < 286; ++y) {
                for (int x = 0; x < 286; ++x) {
                    if (tab_end[y][x] > 0 && tab_end[y][x] < 255) tab_end2[285 - y][x] = tab_end[y][x];
                }
            }
            // Only 256 lines are written, each 286 wide; the 30 left out are blank after the flip.
            for (int y = 0; y < 256; ++y) {
                for (int x = 0; x < 286; ++x) joint += static_cast<char>(tab_end2[y][x]);
            }
            for (int a = 0; a < 256; ++a) {
                for (int bb = 0; bb < 256; ++bb) {
                    // The unscaled counts follow the picture, four bytes each with the lowest
                    // first.
                    const uint32_t v = static_cast<uint32_t>(cell[a][bb]);
                    for (int k = 0; k < 4; ++k) joint += static_cast<char>((v >> (8 * k)) & 255);
                }
            }
        } else {
            say(fmt("\n\ti_max %d j_max %d ", i_max, j_max));
            ++o_.key_waits;
            say(fmt("\n\n\tpara tab2 y tab3 tot_points = %d max_points = %d ", tot_points, max_points));
            ++o_.key_waits;
            std::string image;
            for (int a = 0; a < 256; ++a) {
                for (int bb = 0; bb < 256; ++bb) {
                    const double d = static_cast<double>(cell[a][bb]) / static_cast<double>(max_points);
                    // Scaled to 255 here, not 254, and without flip or border: 1 of 2 gives 127,
                    // and the fullest cell gives 255.
                    const int val1 = static_cast<int>(trunc_exact(d, 255));
                    // Lists only cells that hold points, including those whose scaled value is 0.
                    if (d != 0.0) say(fmt("\n\ti %d j %d dval %lf val1 %d", a, bb, d, val1));
                    image += static_cast<char>(val1);
                }
            }
            ++o_.key_waits;
            joint = image;
        }
        o_.files[host(nomim7)] = joint;
    }
};

// The temporary Run lives until the result has been returned by value, so its references stay
// valid throughout.
inline Outcome reference_run(const Basin& b, const Answers& a) { return Run(b, a).go(); }

}  // namespace naive

#endif
