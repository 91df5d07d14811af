// The answers of a dialogue run, in the order and on the branches of the dialogue.
#include "support/answers.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace testing_support {

// Collects the answers of a scripted run and turns them into the words fed to the dialogue. The
// setters store what they are given and return the object for chaining; the order of the words
// comes from list(), not from the order of the calls. Only range(), confirm() and reject() depend
// on one another's order and throw std::logic_error when it is broken. list() walks the questions,
// follows the branches that the stored answers select, and throws when an answer could not be read
// where it belongs. text() and lines() only join its words.
Real::Real(int v) : text_(std::to_string(v)) {}

// Without an exponent where that stays short ("0.0001", "4501234.5"), with one otherwise.
Real::Real(double v) {
    // Room for the longest fixed notation of a double, which takes more than 300 characters at
    // both ends of its range.
    char buf[400];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // For example 1e300 takes 301 characters in fixed notation, so it is written again as 1e+300;
    // 0.0001 takes 6 and stays.
    if (r.ec != std::errc() || r.ptr - buf > 24) r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) throw std::logic_error("Answers: a real answer that cannot be written");
    // to_chars writes no terminating null, so the end pointer sets the length.
    text_.assign(buf, r.ptr);
}

Real::Real(const char* text) : text_(text) {}

Real::Real(std::string text) : text_(std::move(text)) {}

Answers& Answers::folder(const std::string& name) {
    folder_ = name;
    return *this;
}

Answers& Answers::network_raw(const std::string& name) {
    network_ = Input{name, Format::raw};
    return *this;
}

Answers& Answers::network_bmp(const std::string& name) {
    network_ = Input{name, Format::bmp};
    return *this;
}

Answers& Answers::network_ascii(const std::string& name) {
    network_ = Input{name, Format::ascii};
    return *this;
}

Answers& Answers::network_size(int lines, int cols, const Real& pixel) {
    network_size_ = Size{lines, cols, pixel};
    return *this;
}

Answers& Answers::dem_raw16(const std::string& name, Unit unit) {
    dem_ = Input{name, Format::raw16};
    // Both raw setters store a unit with the format; list() relies on this when it reads the unit
    // of a raw DEM without checking it.
    unit_ = unit;
    return *this;
}

Answers& Answers::dem_raw32(const std::string& name, Unit unit) {
    dem_ = Input{name, Format::raw32};
    unit_ = unit;
    return *this;
}

Answers& Answers::dem_ascii(const std::string& name) {
    dem_ = Input{name, Format::ascii};
    // Drops the unit of an earlier raw DEM, since a later DEM call replaces the former one.
    unit_.reset();
    return *this;
}

Answers& Answers::dem_size(int lines, int cols, const Real& pixel) {
    dem_size_ = Size{lines, cols, pixel};
    return *this;
}

// Gives one word, where dem_size() gives three.
Answers& Answers::dem_pixel_size(const Real& pixel) {
    dem_pixel_ = pixel;
    return *this;
}

Answers& Answers::generic(const std::string& name) {
    generic_ = name;
    return *this;
}

Answers& Answers::output(Output type) {
    output_ = type;
    return *this;
}

Answers& Answers::grey(int tone) {
    grey_ = tone;
    return *this;
}

Answers& Answers::river_length() {
    treatment_ = Treatment::river_length;
    return *this;
}

Answers& Answers::quadrants() {
    treatment_ = Treatment::quadrants;
    return *this;
}

Answers& Answers::moving_window() {
    treatment_ = Treatment::moving_window;
    return *this;
}

Answers& Answers::explained() {
    explained_ = true;
    return *this;
}

Answers& Answers::normalised(bool yes) {
    normalised_ = yes;
    return *this;
}

Answers& Answers::range(int hws) {
    // The comparison also holds for an attempt not yet answered, so a new range is accepted only
    // first or right after reject(). For example range(3).reject().range(1).confirm() gives the
    // words 3 0 1 1.
    if (!ranges_.empty() && ranges_.back().correct != false) {
        throw std::logic_error("Answers: a range again without rejecting the window side of the one before");
    }
    ranges_.push_back(Attempt{hws, std::nullopt});
    return *this;
}

Answers& Answers::confirm() {
    // has_value() refuses a second verdict on the same attempt as well.
    if (ranges_.empty() || ranges_.back().correct.has_value()) {
        throw std::logic_error("Answers: a window side confirmed without a range to confirm");
    }
    ranges_.back().correct = true;
    return *this;
}

Answers& Answers::reject() {
    if (ranges_.empty() || ranges_.back().correct.has_value()) {
        throw std::logic_error("Answers: a window side rejected without a range to reject");
    }
    ranges_.back().correct = false;
    return *this;
}

Answers& Answers::exaggeration(const Real& factor) {
    exaggeration_ = factor;
    return *this;
}

Answers& Answers::corner(const Real& x_min, const Real& y_min) {
    corner_ = std::make_pair(x_min, y_min);
    return *this;
}

Answers& Answers::left_over(const std::string& answers) {
    std::string word;
    // The added space ends the last word; runs of spaces yield no empty words.
    for (const char c : answers + " ") {
        if (c != ' ') {
            word.push_back(c);
        } else if (!word.empty()) {
            left_over_.push_back(word);
            word.clear();
        }
    }
    return *this;
}

// Returns a prefix of the dialogue: a script may stop at a question, but nothing may be given
// after it. Folder b and raw network n alone yield b n 0.
std::vector<std::string> Answers::list() const {
    std::vector<std::string> a;
    std::string unanswered;  // the first question the answers leave open: they end there
    // Whether the answers of `question`, asked now, are given; given after an open
    // question, they could never be read where they belong.
    auto take = [&](const std::string& question, bool given) {
        // The first missing answer is remembered, not reported, because stopping there is allowed;
        // a later given answer makes it an error.
        if (!given) {
            if (unanswered.empty()) unanswered = question;
            return false;
        }
        if (!unanswered.empty()) {
            throw std::logic_error("Answers: the " + question + " is given, but not the " + unanswered +
                                   " asked before");
        }
        return true;
    };
    auto never_asked = [](const std::string& question, const std::string& when) {
        throw std::logic_error("Answers: the dialogue asks no " + question + " " + when);
    };

    if (take("folder", folder_.has_value())) a.push_back(*folder_);
    if (take("network", network_.has_value())) {
        a.push_back(network_->name);
        a.push_back(network_->format == Format::raw ? "0" : network_->format == Format::bmp ? "1" : "2");
    }
    // A missing size is not marked as an open question. When the network itself is missing, the
    // format test is skipped and take() throws instead.
    if (network_size_) {
        if (network_ && network_->format != Format::raw) {
            never_asked("network size", "for a network that is no raw image");
        }
        if (take("network size", true)) {
            a.push_back(std::to_string(network_size_->lines));
            a.push_back(std::to_string(network_size_->cols));
            a.push_back(network_size_->pixel.text());
        }
    }
    // False also when no DEM is given, hence the separate tests of dem_ below.
    const bool raw_dem = dem_ && dem_->format != Format::ascii;
    if (take("DEM", dem_.has_value())) {
        a.push_back(dem_->name);
        a.push_back(raw_dem ? "0" : "1");
        if (raw_dem) a.push_back(dem_->format == Format::raw16 ? "0" : "1");
    }
    if (dem_size_) {
        if (dem_ && !raw_dem) never_asked("DEM size", "for a DEM grid");
        if (take("DEM size", true)) {
            a.push_back(std::to_string(dem_size_->lines));
            a.push_back(std::to_string(dem_size_->cols));
            a.push_back(dem_size_->pixel.text());
        }
    }
    if (dem_pixel_) {
        if (dem_ && !raw_dem) never_asked("DEM pixel size", "for a DEM grid");
        if (take("DEM pixel size", true)) a.push_back(dem_pixel_->text());
    }
    // The enumerator's number is the word sent, here and for the output type, so renumbering
    // either enum changes the scripts.
    if (raw_dem && take("unit", true)) a.push_back(std::to_string(static_cast<int>(*unit_)));
    if (take("generic name", generic_.has_value())) a.push_back(*generic_);
    if (take("output type", output_.has_value())) a.push_back(std::to_string(static_cast<int>(*output_)));
    if (take("grey tone", grey_.has_value())) a.push_back(std::to_string(*grey_));

    // False also without a treatment, so the branches below test treatment_ as well.
    const bool density = treatment_ && *treatment_ != Treatment::river_length;
    if (take("treatment", treatment_.has_value())) {
        if (!density) {
            if (explained_) never_asked("explanation", "for the river-length statistics");
            a.push_back("0");
        } else {
            a.push_back("1");
            a.push_back(explained_ ? "0" : "1");
            a.push_back(*treatment_ == Treatment::quadrants ? "0" : "1");
        }
    }
    // Normalisation is skipped only once treatment and output are both known to rule it out. With
    // either unknown, take() decides: a question is already open, so a given answer throws.
    if (treatment_ && output_ && !(density && *output_ != Output::ascii)) {
        if (normalised_) never_asked("normalisation", "for river length or ASCII output");
    } else if (take("normalisation", normalised_.has_value())) {
        a.push_back(*normalised_ ? "0" : "1");
    }

    if (ranges_.empty()) take("range", false);
    // Each attempt gives its range and then 1 or 0 for the verdict; one without a verdict leaves
    // that question open.
    for (const Attempt& r : ranges_) {
        if (take("range", true)) a.push_back(std::to_string(r.hws));
        if (take("window side's confirmation", r.correct.has_value())) a.push_back(*r.correct ? "1" : "0");
    }
    // After a rejected last attempt the range is asked again, so the list ends here and later
    // answers throw.
    if (!ranges_.empty() && ranges_.back().correct == false) take("range", false);

    if (treatment_ && !density) {
        if (exaggeration_) never_asked("exaggeration", "for the river-length statistics");
    } else if (take("exaggeration", exaggeration_.has_value())) {
        a.push_back(exaggeration_->text());
    }
    // The corner is asked only for ASCII output with neither input a grid; an unknown output,
    // network or DEM falls through to take().
    if (output_ && network_ && dem_ &&
        !(*output_ == Output::ascii && network_->format != Format::ascii && dem_->format != Format::ascii)) {
        if (corner_) never_asked("map corner", "unless the output is ASCII and no input a grid");
    } else if (take("map corner", corner_.has_value())) {
        a.push_back(corner_->first.text());
        a.push_back(corner_->second.text());
    }
    // Extra words are allowed only after a complete dialogue, since after an open question they
    // would be read as its answer.
    if (!left_over_.empty() && take("answers left over", true)) a.insert(a.end(), left_over_.begin(), left_over_.end());
    return a;
}

std::string Answers::text() const {
    std::string t;
    for (const std::string& w : list()) t += (t.empty() ? "" : " ") + w;
    // No answers give an empty string, without even a newline.
    return t.empty() ? t : t + "\n";
}

std::string Answers::lines() const {
    std::string t;
    for (const std::string& w : list()) t += w + "\n";
    return t;
}

}  // namespace testing_support
