// The raw DEM reader: integer samples (16-bit signed or 32-bit two's complement,
// little-endian, row 0 first) turned into elevations in metres, line by line.
#ifndef TALVEX_DEM_H
#define TALVEX_DEM_H

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "line_source.h"

// Sample k (row-major) of a raw DEM held in `bytes`; width 2 or 4.
int dem_sample(const unsigned char* bytes, int width);

// The smallest and largest sample, in the file's unit.
struct DemRange {
    int min = 0;
    int max = 0;
};

// Reads every sample of the raw DEM open on f (nb_lig x nb_col samples of `width` bytes,
// its length checked beforehand) and gives their range, from the first sample on.
DemRange dem_range(platform::Stream& f, int nb_lig, int nb_col, int width);

// The unit question's divisors: metres, decimetres, centimetres, millimetres.
constexpr double kDemCoef[4] = {1.0, 10.0, 100.0, 1000.0};

// Elevations in metres, sample / coef, line by line.
class RawDemLines : public LineSource<double> {
public:
    RawDemLines(platform::Stream& f, int nb_lig, int nb_col, int width, double coef)
        : f_(f), lines_(nb_lig), cols_(nb_col), width_(width), coef_(coef) {}
    int lines() const override { return lines_; }
    int cols() const override { return cols_; }
    void restart() override { next_ = 0; }
    void read(int n, double* out) override;

private:
    platform::Stream& f_;
    int lines_;
    int cols_;
    int width_;
    double coef_;
    int next_ = 0;
    std::vector<unsigned char> bytes_;
};

#endif
