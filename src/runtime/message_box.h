// The runtime's message boxes ("Program Halt", "Program Stop", the
// critical-error prompt) share one colour, the message attribute, and the halt
// and stop boxes one box style.
#pragma once

#include <cstdint>

namespace vm::runtime {

// Box style 0 is the double-line frame with its shadow; a host program may
// give another style, which here is the same frame without the shadow (the
// only other frame the screen layer draws).
constexpr uint8_t kBoxStyleShadowed = 0;

// The message attribute as painted (monochrome mapping applied).
uint8_t message_attr();
// A box in the message attribute and the box style.
void draw_message_box(int row, int col, int height, int width);

}  // namespace vm::runtime
