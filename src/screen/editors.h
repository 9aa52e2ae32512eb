// The field editors that field entry runs, one per field kind. Each edits
// one field of the current screen and says which way entry goes on.
#pragma once

#include <cstdint>

#include "screen/screen.h"

namespace vm::screen {

enum class Move { kForward, kBackward };

Move edit_text(OpenField& f);
Move edit_menu(OpenField& f);
// Sets *unentered when the table has no row to rest on and completes at once.
Move edit_table(OpenField& f, bool* unentered);
Move edit_pause(OpenField& f);

// Shared entry state the editors set.
void set_chosen_item(int n);
void set_changed(bool on);
bool changed();

// Paints the visible part of an entry field's text, starting at offset
// `scroll` of the text, in attr.
void paint_entry_text(const OpenField& f, int scroll, uint8_t attr);

}  // namespace vm::screen
