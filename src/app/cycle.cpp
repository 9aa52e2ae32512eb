/*
 * Runs one round of a screen's field entry, then walks the fields from where entry stopped,
 * calling the steps in the caller's table. handle_fields reads the last key and stopped field that
 * run_cycle_entry leaves behind, so it must come second. A false from either ends the calling
 * procedure's loop.
 */
#include "app/cycle.h"

#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::app {

namespace {

Then step_of(const FieldSteps& fields, int field) {
    for (const FieldStep& s : fields.steps) {
        if (s.field == field) return s.step();
    }
    return Then::kGoOn;
}

}  // namespace

bool run_cycle_entry() {
    screen::clear_ending_keys();
    screen::add_ending_key(screen::key::CtrlEsc);
    screen::add_ending_key(screen::key::CtrlEnter);
    screen::run_field_entry();
    return screen::last_key() != screen::key::CtrlEsc;
}

bool handle_fields(const FieldSteps& fields, CycleVariables& v) {
    v.RANGE_END = screen::field_stopped();
    if (screen::last_key() == screen::key::CtrlEnter) {
        const CtrlEnter& c = fields.ctrl_enter;
        screen::store_fields();
        v.RANGE_END = c.range_end == kLastField ? screen::number_of_fields() : c.range_end;
        if (c.start_at != kEntryGoesOn) screen::start_next_entry_at(c.start_at);
    }
    // Ctrl-Enter can leave the range empty: with range_end 1 and entry stopped at field 2, no step
    // runs and the result is true.
    for (v.FIELD_NO = screen::field_stopped(); v.FIELD_NO <= v.RANGE_END; ++v.FIELD_NO) {
        switch (step_of(fields, v.FIELD_NO)) {
        case Then::kGoOn:
            break;
        case Then::kNextCycle:
            return true;
        case Then::kReturn:
            return false;
        }
    }
    return true;
}

Then return_on_esc() { return screen::last_key() == screen::key::Esc ? Then::kReturn : Then::kGoOn; }

}  // namespace vm::app
