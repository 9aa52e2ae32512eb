/*
 * Resets the ending keys before field entry, so that keys added earlier do not carry over.
 */
#include "app/cycle.h"

#include "screen/entry.h"
#include "screen/keyboard.h"

namespace vm::app {

void run_cycle_entry() {
    screen::clear_ending_keys();
    screen::add_ending_key(screen::key::CtrlEsc);
    screen::add_ending_key(screen::key::CtrlEnter);
    screen::run_field_entry();
}

}  // namespace vm::app
