// The screen-procedure cycle, which MENU, VIEW and TAPEUPDATE each repeat on
// their screen until they return:
//   1. clear the ending keys, add Ctrl-Esc and Ctrl-Enter, run field entry;
//      Ctrl-Esc: the procedure returns (run_cycle_entry);
//   2. RANGE_END := the field where entry stopped; after Ctrl-Enter all
//      fields are stored and the range is the one the procedure gives;
//   3. for FIELD_NO from the field where entry stopped up to RANGE_END, the
//      field's own step (handle_fields).
// A procedure names its fields' steps and what Ctrl-Enter does in a table;
// the cycle itself is written here once.
#pragma once

#include <cstdint>
#include <span>

namespace vm::app {

// What a field's step has the cycle do next.
enum class Then {
    kGoOn,       // the step of the next field in the range
    kNextCycle,  // the next cycle at once: the rest of the range is not handled
    kReturn,     // the procedure returns
};

struct FieldStep {
    int field;
    Then (*step)();
};

// After Ctrl-Enter has stored all fields: RANGE_END := range_end (kLastField:
// the number of fields) and, unless start_at is kEntryGoesOn, the next entry
// starts at field start_at.
constexpr int kLastField = 0;
constexpr int kEntryGoesOn = 0;
struct CtrlEnter {
    int range_end;
    int start_at;
};

struct FieldSteps {
    CtrlEnter ctrl_enter;
    std::span<const FieldStep> steps;  // a field without a step does nothing
};

// A procedure's own variables of the cycle; like every procedure variable
// they keep their values between calls.
struct CycleVariables {
    int32_t RANGE_END = 0;
    int32_t FIELD_NO = 0;
};

// Step 1: false when entry ended with Ctrl-Esc.
bool run_cycle_entry();
// Steps 2 and 3: false when a field's step returned.
bool handle_fields(const FieldSteps& fields, CycleVariables& v);

// The step of field 1 on every screen, a placeholder that completes at once:
// Esc, which moves entry back to it, makes the procedure return.
Then return_on_esc();

}  // namespace vm::app
