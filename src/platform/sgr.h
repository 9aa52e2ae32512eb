// Attribute bytes as SGR (Select Graphic Rendition) sequences.
//
// Colour: DOS colour numbers are not in ANSI order (DOS 1 is blue, 4 is
// red), so 0-7 map to SGR 30, 34, 32, 36, 31, 35, 33, 37, 8-15 to 90-97 in
// the same order, backgrounds to 40-47, and the blink bit to SGR 5. With the
// exact palette the CGA colours are sent as RGB (brown is AA5500).
// Monochrome: an attribute shows as normal, reverse (7), underline (4),
// bright (1), blink (5) or not at all, as on the monochrome adapter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/terminal_caps.h"

namespace vm::platform {

// The pen of the terminal before a change: an attribute, or unknown.
constexpr int kPenUnknown = -1;

// Appends the shortest SGR sequence that changes the pen from `from` to the
// attribute `to` (nothing when they show the same).
void append_sgr_change(std::string& out, ColourMode mode, int from, uint8_t to);

// The monochrome adapter's view of an attribute: 0x00 (nothing shows), 0x07
// (normal), 0x70 (reverse) or 0x01 (underline), with the bright (0x08) and
// blink (0x80) bits. Attributes the screen layer has already reduced for a
// monochrome display stay as they are.
uint8_t mono_attr(uint8_t attr);
// Whether a cell's character shows at all on the monochrome adapter.
bool mono_visible(uint8_t attr);

// The RGB value of a colour number 0-15 in the CGA palette.
uint32_t cga_rgb(int colour);

}  // namespace vm::platform
