/*
 * Keeps one status line up to date in place on a terminal. phase sets what is counted and draws at
 * once; done and add store the new amount and go through look, which redraws only when enough time
 * has passed. draw composes the text with line, cuts it to the width and sends it to the output.
 * show_on must come first, since without an output phase, done and clear return early.
 */
#include "progress.h"

#include <time.h>

#include <cstdio>

namespace lendo {

namespace {

constexpr const char* kEraseLine = "\r\x1b[K";  // back to the start of the line, and the line cleared
constexpr uint64_t kRateAfterMs = 300;          // the rate is told once this much of a phase has passed
constexpr uint64_t kMiB = 1024 * 1024;

// 1234567 as "1,234,567".
std::string grouped(uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: for 1234567 before the 2
        // (six left) and before the 5 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string amount(uint64_t v, Progress::Unit unit) {
    if (unit == Progress::Unit::kLoans) return grouped(v);
    char buf[32];
    // MB here means 1024 * 1024 bytes, so 1572864 reads as 1.5.
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v) / kMiB);
    return buf;
}

const char* unit_name(Progress::Unit unit) { return unit == Progress::Unit::kLoans ? "loans" : "MB"; }

// Two units at the most: 90 gives "1 min 30 s", 3725 gives "1 h 2 min" with the odd seconds
// dropped.
std::string duration(uint64_t seconds) {
    std::string s;
    if (seconds < 60) return s.append(std::to_string(seconds)).append(" s");
    if (seconds < 3600)
        return s.append(std::to_string(seconds / 60)).append(" min ").append(std::to_string(seconds % 60)).append(" s");
    return s.append(std::to_string(seconds / 3600))
        .append(" h ")
        .append(std::to_string(seconds / 60 % 60))
        .append(" min");
}

}  // namespace

std::string Progress::line(const std::string& command, const std::string& what, Unit unit, uint64_t done,
                           uint64_t whole, uint64_t elapsed_ms) {
    // Built by appending: GCC's overlap warning at -O2 takes a chain of +
    // on strings for a copy onto itself.
    std::string s = "lendo ";
    s.append(command).append(": ").append(what);
    if (unit == Unit::kNone) return s;
    s.append(" ").append(amount(done, unit));
    if (whole > 0) {
        s.append(" of ").append(amount(whole, unit)).append(" ").append(unit_name(unit));
        // The division rounds down, so 1999 of 2000 shows 99% and 100% appears only when the whole
        // is reached.
        s.append(" (").append(std::to_string(done >= whole ? 100 : done * 100 / whole)).append("%)");
    } else {
        s.append(" ").append(unit_name(unit));
    }
    // Both tests also keep the rate above zero, which the division for the time left relies on.
    if (elapsed_ms >= kRateAfterMs && done > 0) {
        const double per_second = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed_ms);
        s.append(", ").append(amount(static_cast<uint64_t>(per_second), unit)).append(" ").append(unit_name(unit));
        s.append("/s");
        if (whole > done) {
            // Rounded up to whole seconds: 3100 loans left at 500 a second is 6.2, shown as 7 s.
            const uint64_t left = static_cast<uint64_t>(static_cast<double>(whole - done) / per_second + 0.999);
            s.append(", ").append(duration(left)).append(" left");
        }
    }
    return s;
}

uint64_t Progress::now() const {
    if (clock_) return clock_();
    timespec ts{};
    // A monotonic clock, so that setting the system time does not disturb the rate or the redraws.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void Progress::show_on(Output out, const std::string& command, unsigned columns, Clock clock) {
    // Must come before out_ is replaced, so that a line still showing is erased on the output it
    // was drawn on.
    clear();
    out_ = std::move(out);
    command_ = command;
    // draw cuts the text to columns_ - 1, so a width of 0 would wrap around and 1 would leave no
    // text; both become 80.
    columns_ = columns > 1 ? columns : 80;
    clock_ = std::move(clock);
}

void Progress::phase(const std::string& what, Unit unit, uint64_t whole) {
    if (!out_) return;
    what_ = what;
    unit_ = unit;
    whole_ = whole;
    done_ = 0;
    start_ms_ = now();
    draw(start_ms_);
}

void Progress::look() {
    const uint64_t t = now();
    if (t - drawn_ms_ >= kRedrawMs) draw(t);
}

void Progress::draw(uint64_t t) {
    std::string text = line(command_, what_, unit_, done_, whole_, t - start_ms_);
    // One line of the terminal, never more: a line that wraps would not go
    // back to its start.
    if (text.size() > columns_ - 1) text.resize(columns_ - 1);
    std::string drawn = "\r";
    // Erasing after the text, not before it, removes what a longer earlier line left behind.
    drawn.append(text).append("\x1b[K");
    out_(drawn);
    drawn_ms_ = t;
    on_screen_ = true;
}

void Progress::clear() {
    if (!out_ || !on_screen_) return;
    out_(kEraseLine);
    on_screen_ = false;
}

Progress& progress() {
    static Progress p;
    return p;
}

}  // namespace lendo
