// The answers of a dialogue run, built by what they choose: Answers().folder("b")
// .network_raw("net").dem_raw16("dem", Unit::metres).generic("r1").output(Output::raw)
// .grey(255).quadrants().normalised().range(8).confirm().exaggeration(2).text() gives the
// text a run reads, each answer where the dialogue asks for it and only where it asks: no
// normalisation question for ASCII output or river length, no exaggeration for river
// length, the map corner only for ASCII output when no input was an ASCII grid, the unit
// only for a raw DEM. The answers end at the first question left unanswered (a run that
// stops there, or earlier); an answer the dialogue would not ask, or one given after an
// unanswered question, throws std::logic_error. Answers that are malformed on purpose are
// no business of this builder: the tests write them as they are.
#ifndef TALVEX_TESTS_SUPPORT_ANSWERS_H
#define TALVEX_TESTS_SUPPORT_ANSWERS_H

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The unit menu of a raw DEM's samples, in its order.
enum class Unit { metres, decimetres, centimetres, millimetres };
// The image type menu of the outputs, in its order.
enum class Output { raw, bmp, ascii };

// A real answer as typed: a number, written as the shortest text that reads back as it
// (without an exponent unless that text would be long), or a text given as it is ("1e300").
class Real {
public:
    Real(int v);
    Real(double v);
    Real(const char* text);
    Real(std::string text);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

class Answers {
public:
    // The folder below c:\images.
    Answers& folder(const std::string& name);

    // The network: a raw image with its descriptor (name.raw, name.txt), a BMP or a grid.
    Answers& network_raw(const std::string& name);
    Answers& network_bmp(const std::string& name);
    Answers& network_ascii(const std::string& name);
    // A raw network without a descriptor: the size typed at its questions.
    Answers& network_size(int lines, int cols, const Real& pixel);

    // The DEM: raw 16-bit (name_m2) or 32-bit (name_m4) in `unit`, or a grid.
    Answers& dem_raw16(const std::string& name, Unit unit);
    Answers& dem_raw32(const std::string& name, Unit unit);
    Answers& dem_ascii(const std::string& name);
    // A raw DEM without a descriptor: the size typed at its questions.
    Answers& dem_size(int lines, int cols, const Real& pixel);
    // A raw DEM whose descriptor gives no pixel size: the size typed when it is asked.
    Answers& dem_pixel_size(const Real& pixel);

    Answers& generic(const std::string& name);
    Answers& output(Output type);
    Answers& grey(int tone);

    // The treatment: river-length statistics, or dissection density by quadrants or by
    // moving window (the explanation declined unless explained() says otherwise).
    Answers& river_length();
    Answers& quadrants();
    Answers& moving_window();
    Answers& explained();
    // The normalised images (dissection density with raw or BMP output): yes or no.
    Answers& normalised(bool yes = true);

    // A range, then the answer to the window side's confirmation: confirm() goes on,
    // reject() has the range asked again (range() once more).
    Answers& range(int hws);
    Answers& confirm();
    Answers& reject();

    Answers& exaggeration(const Real& factor);
    Answers& corner(const Real& x_min, const Real& y_min);

    // Answers after the last question, which no question reads (words apart by blanks).
    Answers& left_over(const std::string& answers);

    // The answers in the order the dialogue asks for them.
    std::vector<std::string> list() const;
    // All on one line, apart by one blank; "" when there is none.
    std::string text() const;
    // One answer a line.
    std::string lines() const;

private:
    enum class Format { raw, bmp, ascii, raw16, raw32 };
    enum class Treatment { river_length, quadrants, moving_window };
    struct Input {
        std::string name;
        Format format;
    };
    struct Size {
        int lines;
        int cols;
        Real pixel;
    };
    struct Attempt {
        int hws;
        std::optional<bool> correct;
    };

    std::optional<std::string> folder_;
    std::optional<Input> network_;
    std::optional<Size> network_size_;
    std::optional<Input> dem_;
    std::optional<Unit> unit_;
    std::optional<Size> dem_size_;
    std::optional<Real> dem_pixel_;
    std::optional<std::string> generic_;
    std::optional<Output> output_;
    std::optional<int> grey_;
    std::optional<Treatment> treatment_;
    bool explained_ = false;
    std::optional<bool> normalised_;
    std::vector<Attempt> ranges_;
    std::optional<Real> exaggeration_;
    std::optional<std::pair<Real, Real>> corner_;
    std::vector<std::string> left_over_;
};

}  // namespace testing_support

#endif
