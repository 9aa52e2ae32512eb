/*
 * Works out where a help window goes and which cells it shows, without drawing anything. The
 * placement comes first, because composing reads the screen beneath at that position. Rows and
 * columns count from 1, while the composed cells are indexed from 0 in row-major order.
 */
#include "screen/help_window.h"

#include <algorithm>

#include "screen/paint.h"

namespace vm::screen {

using namespace help;
using platform::kCols;
using platform::kRows;

namespace {

constexpr int kCentreCol = 41;  // centred window: column 41 - W / 2
constexpr int kCentreRow = 13;  // centred window: row 13 - H / 2

// The window's last column is c + w + width - 1. A field at column 60, 10 wide, with a window 30
// wide would reach 99, so the window goes left, at columns 30 to 59.
int place_col(int c, int w, int width) {
    if (c + w + width - 1 <= kCols) return c + w;
    if (c - width >= 1) return c - width;
    return kCentreCol - width / 2;
}

int place_row(int r, int height) {
    if (r + height <= kRows) return r + 1;
    if (r - height >= 1) return r - height;
    return kCentreRow - height / 2;
}

}  // namespace

Placement place_help_window(const Topic& t, int anchor_row, int anchor_col, int anchor_width) {
    Placement p;
    if (t.fixed) {
        p.top = t.top;
        p.left = t.left;
    } else {
        p.top = place_row(anchor_row, t.height);
        p.left = place_col(anchor_col, anchor_width, t.width);
    }
    // Windows are at most 80 x 25 (the reader refuses larger ones), so these
    // ranges are never empty.
    p.top = std::clamp(p.top, 1, kRows + 1 - t.height);
    // The upper bound is the last column where the whole width still fits: 51 for a width of 30.
    p.left = std::clamp(p.left, 1, kCols + 1 - t.width);
    return p;
}

uint8_t derive_attr(uint8_t attr, bool reverse, bool bright, bool blink) {
    uint8_t a = reverse ? reverse_attr(attr) : attr;
    // Bright and blink are only added, after any reversal; a clear flag leaves the bit as it was.
    if (bright) a |= kBrightBit;
    if (blink) a |= kBlinkBit;
    return a;
}

uint8_t mono_cell_attr(uint8_t attr, bool reverse) {
    if (!reverse) return mono_map(attr);
    return mono_map(reverse_attr(mono_map(reverse_attr(attr))));
}

std::vector<platform::Cell> compose_help_window(const Topic& t, Placement at, const platform::VideoMemory& under,
                                                bool mono) {
    std::vector<platform::Cell> out(static_cast<size_t>(t.cells()));
    for (int r = 0; r < t.height; ++r) {
        for (int c = 0; c < t.width; ++c) {
            const int i = r * t.width + c;
            const uint8_t f = t.flags[static_cast<size_t>(i)];
            platform::Cell cell{t.ch(i), t.attr(i)};
            bool reverse = false;
            if (t.layout == Layout::kCellPair) {
                reverse = (f & kCellMonoReverse) != 0;
            } else {
                const platform::Cell& below = under.at(at.top + r, at.left + c);
                if (cell.ch == ' ' && (f & kPlaneTransparent)) cell.ch = below.ch;
                // A non-blank character keeps its own shape here but still takes its colours from
                // the cell beneath.
                if ((f & kPlaneTransparent) && !(f & kPlaneOwnAttr)) {
                    cell.attr = derive_attr(below.attr, f & kDeriveReverse, f & kDeriveBright, f & kDeriveBlink);
                }
                reverse = (f & kPlaneMonoReverse) != 0;
            }
            // Mapping comes last so that it also covers attributes derived from the screen
            // beneath.
            if (mono) cell.attr = mono_cell_attr(cell.attr, reverse);
            out[static_cast<size_t>(i)] = cell;
        }
    }
    return out;
}

}  // namespace vm::screen
