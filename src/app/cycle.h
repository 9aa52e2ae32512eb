// The head of every screen procedure's cycle: the ending keys Ctrl-Esc and
// Ctrl-Enter set afresh, then one run of field entry.
#pragma once

namespace vm::app {

void run_cycle_entry();

}  // namespace vm::app
