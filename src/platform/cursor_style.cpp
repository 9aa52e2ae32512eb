#include "platform/cursor_style.h"

namespace vm::platform {

namespace {
constexpr uint8_t kCursorOffBit = 0x20;
constexpr uint8_t kScanLineMask = 0x1F;
// Scan lines of a character cell: 8 on a colour adapter, 14 on a monochrome
// one (a cursor ending below line 7 is a monochrome one).
constexpr int kColourCellLines = 8;
constexpr int kMonoCellLines = 14;
}  // namespace

CursorStyle cursor_style(const Cursor& c) {
    if (!c.visible || (c.start & kCursorOffBit)) return CursorStyle::kHidden;
    const int start = c.start & kScanLineMask;
    const int end = c.end & kScanLineMask;
    if (start > end) return CursorStyle::kHidden;
    const int cell = end >= kColourCellLines ? kMonoCellLines : kColourCellLines;
    const int lines = end - start + 1;
    // Up to two fifths of the cell is an underline.
    return lines * 5 <= cell * 2 ? CursorStyle::kUnderline : CursorStyle::kBlock;
}

}  // namespace vm::platform
