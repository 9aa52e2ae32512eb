// The end of the run (runtime::end_run in runtime.h) and what start-up hands
// it to give back.
#pragma once

#include "platform/console.h"

namespace vm::runtime {

constexpr int kLastRow = 25, kFirstCol = 1;  // where the cursor is left

// The cursor as it was when the program started (shape and visibility are
// given back at the end).
void remember_start_cursor(const platform::Cursor& c);

}  // namespace vm::runtime
