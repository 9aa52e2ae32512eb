/*
 * Turns screen operations into escape sequences and text collected in out_, which the caller
 * drains with take. The remembered position, pen and cursor describe the terminal as it will be
 * once those bytes have arrived, so drained output must be sent whole and in order.
 */
#include "platform/ansi_writer.h"

#include <cstdio>

#include "platform/cp437.h"

namespace vm::platform {

namespace {

constexpr std::string_view kCursorShow = "\x1b[?25h";
constexpr std::string_view kCursorHide = "\x1b[?25l";
// DECSCUSR: 1 blinking block, 3 blinking underline (the PC cursor blinks).
constexpr std::string_view kCursorBlock = "\x1b[1 q";
constexpr std::string_view kCursorUnderline = "\x1b[3 q";
// The attributes are reset first because many terminals erase with the current background colour.
constexpr std::string_view kResetAndClear = "\x1b[0m\x1b[2J\x1b[H";

size_t digits(int n) {
    size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

}  // namespace

void AnsiWriter::take(std::string& dst) {
    dst += out_;
    out_.clear();
}

// Positions start at 1 and cursor states at 0, so these values match no real request and the next
// one is sent.
void AnsiWriter::forget() {
    row_ = 0;
    col_ = 0;
    pen_ = kPenUnknown;
    cursor_on_ = -1;
    cursor_style_ = -1;
}

// For row 12, column 80 this gives 4 + 2 + 2 = 8 bytes.
size_t AnsiWriter::move_cost(int row, int col) {
    return 4 + digits(row) + digits(col);  // ESC [ row ; col H
}

// The count is left out for one cell: 1 costs 3 bytes, 10 costs 5.
size_t AnsiWriter::forward_cost(int n) { return n == 1 ? 3 : 3 + digits(n); }

void AnsiWriter::move(int row, int col) {
    if (row == row_ && col == col_) return;
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
    out_.append(buf, static_cast<size_t>(n));
    row_ = row;
    col_ = col;
}

void AnsiWriter::forward(int n) {
    if (n <= 0) return;
    if (n == 1) {
        out_ += "\x1b[C";
    } else {
        char buf[16];
        const int len = std::snprintf(buf, sizeof buf, "\x1b[%dC", n);
        out_.append(buf, static_cast<size_t>(len));
    }
    // An unknown column stays unknown after a relative move.
    if (col_ != 0) col_ += n;
}

// Builds the colour change in a scratch string, leaving pen_ and out_ untouched.
size_t AnsiWriter::cell_cost(const Cell& c) const {
    std::string sgr;
    append_sgr_change(sgr, mode_, pen_, c.attr);
    const bool shows = mode_ != ColourMode::kMonochrome || mono_visible(c.attr);
    return sgr.size() + (shows ? cp437_utf8(c.ch).size() : 1);
}

void AnsiWriter::cell(const Cell& c) {
    append_sgr_change(out_, mode_, pen_, c.attr);
    pen_ = c.attr;
    if (mode_ == ColourMode::kMonochrome && !mono_visible(c.attr)) out_ += ' ';
    else out_ += cp437_utf8(c.ch);
    if (col_ != 0) {
        ++col_;
        // At the right margin terminals differ (pending wrap): the next
        // character's position is not known.
        if (col_ > kCols) {
            row_ = 0;
            col_ = 0;
        }
    }
}

void AnsiWriter::reset_and_clear() {
    out_ += kResetAndClear;
    // This makes the next cell send its colours.
    pen_ = kPenUnknown;  // the terminal's own colours, which no attribute names
    row_ = 1;
    col_ = 1;
}

void AnsiWriter::text(std::string_view s) {
    out_ += s;
    row_ = 0;
    col_ = 0;
}

void AnsiWriter::cursor_visible(bool on) {
    if (cursor_on_ == static_cast<int>(on)) return;
    out_ += on ? kCursorShow : kCursorHide;
    cursor_on_ = on;
}

// Choosing a shape doesn't show a hidden cursor; that takes cursor_visible(true).
void AnsiWriter::cursor_style(CursorStyle style) {
    if (style == CursorStyle::kHidden) {
        cursor_visible(false);
        return;
    }
    if (cursor_style_ != static_cast<int>(style)) {
        out_ += style == CursorStyle::kBlock ? kCursorBlock : kCursorUnderline;
        cursor_style_ = static_cast<int>(style);
    }
}

}  // namespace vm::platform
