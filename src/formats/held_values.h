// The values that the cells of a raster hold, counted while its lines are read (never a pass
// of its own): how many cells hold each value, and apart from them the cells without data.
// The warnings about a network use it to say what an image holds when its grey tone is not
// there, whatever the band's type (bytes, integers, reals).
//
// Every value from 0 to 255 is counted in a table; other values (negative, fractional,
// large) are kept up to kKept distinct ones, past which only their smallest and largest are
// known. A value that is not a number counts apart.
#ifndef TALVEX_HELD_VALUES_H
#define TALVEX_HELD_VALUES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class HeldValues {
public:
    static constexpr std::size_t kKept = 1024;

    // Cells with data: `n` values; `valid` (null: all valid) is 0 where a cell has none.
    void add(const double* values, const unsigned char* valid, std::size_t n);
    // Cells with data holding the byte v, counts[v] of them.
    void add_byte_counts(const std::array<int64_t, 256>& counts);

    // Cells with data that hold v.
    int64_t cells_holding(double v) const;
    // Cells without data, and those of them whose value is v.
    int64_t without_data() const { return without_data_; }
    int64_t without_data_holding(double v) const;

    // Distinct numbers that cells with data hold (values that are not a number apart), and
    // whether there were more than those kept (numbers() then counts the kept ones): what
    // tells a raster of stream ids from a network of two tones.
    std::size_t numbers() const;
    bool more_numbers() const { return with_data_.more; }

    // What the cells with data hold, as the warnings say it: "only the tone 0", "the tones 0,
    // 1" (up to `few` listed), "20 different tones, from 0 to 19", "more than 1024 different
    // tones, from -3.5 to 812.25", "no cell with data"; and ", and 6 cells that are not a
    // number" when some are not.
    std::string tones_text(std::size_t few) const;

private:
    struct Tally {
        std::array<int64_t, 256> bytes{};
        std::vector<std::pair<double, int64_t>> others;  // sorted by value
        bool more = false;                              // distinct values past kKept
        double lo = 0.0, hi = 0.0;                      // of the values not kept
        int64_t nan = 0;
        void add(double v, int64_t cells);
        int64_t holding(double v) const;
    };
    Tally with_data_;
    Tally without_;
    int64_t without_data_ = 0;
};

// A network's file as the warnings describe it: its name in messages ("" : "the network
// image"), what its cells hold, and the nodata value its band declares, when it does.
struct NetworkFile {
    std::string name;
    HeldValues values;
    bool has_nodata_value = false;
    double nodata_value = 0.0;
    // How its channel pixels are found: the cells of the grey tone; every cell that holds a
    // number other than 0 (stream ids); or lines burned onto the DEM's grid, `name` being the
    // lines' file, `layer` their layer and `note` what the burn found, when it tells why
    // nothing was burned.
    enum class Channels { grey_tone, nonzero, burned_lines };
    Channels channels = Channels::grey_tone;
    std::string layer;
    std::string note;
};

#endif
