// The distance step; see distance2.h.
#include "distance2.h"

#include <cstring>

#include "distance.h"

namespace {
// Lines of a whole raster.
template <typename T>
class RasterLines : public LineSource<T> {
public:
    RasterLines(const Raster<T>& r, int lines, int cols) : r_(r), lines_(lines), cols_(cols) {}
    int lines() const override { return lines_; }
    int cols() const override { return cols_; }
    void restart() override { next_ = 0; }
    void read(int n, T* out) override {
        for (int k = 0; k < n; ++k, ++next_) {
            std::memcpy(out + static_cast<std::size_t>(k) * cols_, r_[next_], sizeof(T) * static_cast<std::size_t>(cols_));
        }
    }

private:
    const Raster<T>& r_;
    int lines_;
    int cols_;
    int next_ = 0;
};

}  // namespace

void distance2(State& s) {
    allocate(s.dtab_dist_2d, s.nb_col, s.nb_lig, "2D distances");
    allocate(s.dtab_dist_3d, s.nb_col, s.nb_lig, "3D distances");
    allocate(s.dtab_dist_exag, s.nb_col, s.nb_lig, "exaggerated 3D distances");
    if (s.treat_type == 0) {
        s.exag = 0.0001;
    } else {
        platform::print("\n\tVertical exaggeration factor (decimal value)? ");
        s.exag = platform::read_double("\n\tVertical exaggeration factor (decimal value)? ");
    }
    if (s.exag == 0.0) s.exag = 0.0001;
    platform::print("\n");

    RasterLines<unsigned char> nl(s.tab, s.nb_lig, s.nb_col);
    RasterLines<double> zl(s.dtab_in, s.nb_lig, s.nb_col);
    DistanceParams p{s.nb_lig, s.val_red, s.dpix_size, s.exag};
    DistanceTotals totals;
    distance_pass(nl, zl, p, [&](const DistanceBand& b) {
        totals.add(b);
        for (int i = b.first; i < b.end(); ++i) {
            std::memcpy(s.dtab_dist_2d[i], b.d2_line(i), sizeof(double) * static_cast<std::size_t>(s.nb_col));
            std::memcpy(s.dtab_dist_3d[i], b.d3_line(i), sizeof(double) * static_cast<std::size_t>(s.nb_col));
            std::memcpy(s.dtab_dist_exag[i], b.dexag_line(i), sizeof(double) * static_cast<std::size_t>(s.nb_col));
        }
    });
    const double dist_zen = totals.summary().dist_zen;
    const double dist_3d = totals.summary().dist_3d;
    // Nothing reads the elevations any more.
    s.dtab_in.release();
    // With no 2D length the ratio has no value; 0 is reported.
    const double sd = dist_zen != 0.0 ? (dist_3d - dist_zen) / dist_zen * 100 : 0.0;
    s.finfo.printf("\n\n\tOverall result");
    s.finfo.printf("\n\t\tbidimensional distance = %lf meters ", dist_zen);
    s.finfo.printf("\n\t\tthree-dimensional distance = %lf meters ", dist_3d);
    s.finfo.printf("\n\t\tRatio 2D/3D = %lf ", sd);
}
