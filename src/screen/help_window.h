// Placement and composition of a help window: where a topic's window goes on
// the 80 x 25 screen, and the cells it shows there, built from the topic's
// blocks and, in the plane layout, the screen beneath it.
#pragma once

#include <vector>

#include "help/help_format.h"
#include "platform/console.h"

namespace vm::screen {

struct Placement {
    int top = 1;
    int left = 1;
};

// A fixed window at its own position, any other beside the anchor (the field
// being edited at row, col, width): right of it, else left, else centred;
// below its row, else above, else centred. The result is always moved onto
// the screen as a whole, so the window is never cut off at an edge.
Placement place_help_window(const help::Topic& t, int anchor_row, int anchor_col, int anchor_width);

// The topic's cells in row-major order. `under` is the screen the window is
// drawn over; `mono` applies the monochrome mapping with the topic's
// reverse bits.
std::vector<platform::Cell> compose_help_window(const help::Topic& t, Placement at, const platform::VideoMemory& under,
                                                bool mono);

// The attribute shown for a cell on a monochrome display: a cell marked
// reverse is mapped with foreground and background swapped, swapped back,
// and mapped once more.
uint8_t mono_cell_attr(uint8_t attr, bool reverse);

// A screen attribute changed by derivation bits (reverse, bright, blink), as
// the plane layout's flag bytes and the link records' flags give them.
uint8_t derive_attr(uint8_t attr, bool reverse, bool bright, bool blink);

}  // namespace vm::screen
