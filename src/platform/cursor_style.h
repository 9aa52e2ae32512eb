// The BIOS cursor shape (start and end scan line) as a terminal cursor.
#pragma once

#include "platform/console.h"

namespace vm::platform {

enum class CursorStyle { kHidden, kUnderline, kBlock };

// A thin cursor at the bottom of the cell (scan lines 6-7 on a colour
// adapter, 11-13 or 12-13 on a monochrome one) is an underline; anything
// taller (the half block 4-7 or 5-13, the full block) is a block. A start
// line below the end line, or bit 5 of the start line (the BIOS's "cursor
// off"), hides it, as does cursor.visible being false.
CursorStyle cursor_style(const Cursor& cursor);

}  // namespace vm::platform
