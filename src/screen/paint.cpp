// Direct painting on video memory. Every writer clips to the 80 x 25 screen,
// so callers may pass areas that reach past an edge.
#include "screen/paint.h"

namespace vm::screen {

using platform::console;
using platform::kCols;
using platform::kRows;

namespace {

// Code page 437 box-drawing characters of the double frame.
constexpr uint8_t kBoxTopLeft = 0xC9;
constexpr uint8_t kBoxHorizontal = 0xCD;
constexpr uint8_t kBoxTopRight = 0xBB;
constexpr uint8_t kBoxVertical = 0xBA;
constexpr uint8_t kBoxBottomLeft = 0xC8;
constexpr uint8_t kBoxBottomRight = 0xBC;
constexpr uint8_t kShadowChar = 0xB0;
constexpr uint8_t kShadowAttr = 0x07;

bool on_screen(int row, int col) { return row >= 1 && row <= kRows && col >= 1 && col <= kCols; }

}  // namespace

void put_cell(int row, int col, uint8_t ch, uint8_t attr) {
    if (!on_screen(row, col)) return;
    platform::Cell& c = console().video().at(row, col);
    c.ch = ch;
    c.attr = attr;
}

void put_text(int row, int col, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i)
        put_cell(row, col + static_cast<int>(i), static_cast<uint8_t>(text[i]), attr);
}

void put_chars(int row, int col, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const int c = col + static_cast<int>(i);
        if (on_screen(row, c)) console().video().at(row, c).ch = static_cast<uint8_t>(text[i]);
    }
}

void set_attr(int row, int col, int width, uint8_t attr) {
    for (int c = col; c < col + width; ++c) {
        if (on_screen(row, c)) console().video().at(row, c).attr = attr;
    }
}

void fill(int row, int col, int height, int width, uint8_t ch, uint8_t attr) {
    for (int r = row; r < row + height; ++r) {
        for (int c = col; c < col + width; ++c) put_cell(r, c, ch, attr);
    }
}

// The saved copy holds every cell of the rectangle, also those off the
// screen (as blanks), so restore_area needs no second clipping rule.
SavedArea save_area(int row, int col, int height, int width) {
    SavedArea a;
    a.row = row;
    a.col = col;
    a.height = height > 0 ? height : 0;
    a.width = width > 0 ? width : 0;
    a.cells.reserve(static_cast<size_t>(a.height) * static_cast<size_t>(a.width));
    for (int r = row; r < row + a.height; ++r) {
        for (int c = col; c < col + a.width; ++c) {
            a.cells.push_back(on_screen(r, c) ? console().video().at(r, c) : platform::Cell{});
        }
    }
    a.cursor = console().cursor();
    return a;
}

void restore_area(const SavedArea& a) {
    size_t i = 0;
    for (int r = a.row; r < a.row + a.height; ++r) {
        for (int c = a.col; c < a.col + a.width; ++c, ++i) {
            if (i < a.cells.size() && on_screen(r, c)) console().video().at(r, c) = a.cells[i];
        }
    }
    console().cursor() = a.cursor;
}

void draw_box(int row, int col, int height, int width, uint8_t attr, bool shadow) {
    if (height < 2 || width < 2) {
        fill(row, col, height, width, ' ', attr);
        return;
    }
    const int bottom = row + height - 1;
    const int right = col + width - 1;
    fill(row, col, height, width, ' ', attr);
    for (int c = col + 1; c < right; ++c) {
        put_cell(row, c, kBoxHorizontal, attr);
        put_cell(bottom, c, kBoxHorizontal, attr);
    }
    for (int r = row + 1; r < bottom; ++r) {
        put_cell(r, col, kBoxVertical, attr);
        put_cell(r, right, kBoxVertical, attr);
    }
    put_cell(row, col, kBoxTopLeft, attr);
    put_cell(row, right, kBoxTopRight, attr);
    put_cell(bottom, col, kBoxBottomLeft, attr);
    put_cell(bottom, right, kBoxBottomRight, attr);
    if (!shadow) return;
    for (int r = row + 1; r <= row + height; ++r) put_cell(r, col + width, kShadowChar, kShadowAttr);
    for (int c = col + 1; c < col + width; ++c) put_cell(row + height, c, kShadowChar, kShadowAttr);
}

uint8_t reverse_attr(uint8_t a) { return static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07)); }

// The monochrome mapping. Foreground 1 on background 0 is the underline
// attribute and stays; otherwise the colour pair becomes normal (0x07),
// reverse (0x70) or invisible (0x00). Bright (bit 3) and blink (bit 7) of
// the original are kept in every case.
uint8_t mono_map(uint8_t a) {
    constexpr uint8_t kKeep = 0x88;  // bright and blink
    constexpr uint8_t kBright = 0x08;
    const int fg = a & 0x07;
    const int bg = (a >> 4) & 0x07;
    uint8_t base;
    if (fg == 1 && bg == 0) {
        base = 0x01;
    } else if (a & kBright) {
        base = bg == 7 ? 0x70 : 0x07;
    } else if (fg == bg) {
        base = 0x00;
    } else if (bg == 7 || fg == 0) {
        base = 0x70;
    } else {
        base = 0x07;
    }
    return static_cast<uint8_t>(base | (a & kKeep));
}

uint8_t display_attr(uint8_t a) { return console().monochrome() ? mono_map(a) : a; }

}  // namespace vm::screen
