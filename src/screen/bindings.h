// The program's variables the screens' fields are bound to, registered by
// name. A definition names them ("TAP:BORROW", "TABLE_ROW"); a screen opens
// only when every name it gives is bound.
#pragma once

#include <cstdint>

#include "screen/screen_def.h"

namespace vm::screen {

// Registers (or moves) a binding.
void bind_text_variable(const char* name, char* data, int length);
void bind_row_variable(const char* name, uint8_t* row);

// The bound variables, by name (nullptr / 0 when not bound).
char* text_variable(const char* name, int* length);
uint8_t* row_variable(const char* name);

// Every variable the definition names is bound: an entry field's as text, a
// table field's (its own or its repeat group's) and any other element's as a
// row number. A name that is not bound, or an entry or table field without
// one, is a fault in the program, not in anything the user did: the run stops
// at once with an internal error naming the screen, the element and the name.
void check_bindings(const ScreenDef& def);

}  // namespace vm::screen
