// TAPEUPDATE, the loan form: adds, changes or deletes one loan as ACTION asks,
// refusing a blank borrower or tape. ACTION is 0 afterwards when the request
// was carried out, unchanged when the user left the form.
#include <cstring>

#include "app/centre.h"
#include "app/cycle.h"
#include "app/procedures.h"
#include "app/request.h"
#include "app/screens.h"
#include "app/state.h"
#include "data/record_ops.h"
#include "runtime/runtime.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::app {

namespace {

using enum tapeupdate_screen::Field;

// The message line's text for each request.
struct ActionMessage {
    int16_t action;
    const char* text;
};
constexpr ActionMessage kActionMessages[] = {
    {kActionAdd, "Record will be Added"},
    {kActionChange, "Record will be Changed"},
    {kActionDelete, "Press Enter to Delete"},
};

void set_message_for_action() {
    for (const ActionMessage& m : kActionMessages) {
        if (m.action == ACTION()) data::set_field(MESSAGE(), sizeof MESSAGE(), m.text);
    }
}

void show_message() {
    const std::string c = centred(std::string_view(MESSAGE(), sizeof MESSAGE()), kMessageWidth);
    std::memcpy(MESSAGE(), c.data(), sizeof MESSAGE());
    screen::assign_display_text(tapeupdate_screen::kMessageLine, std::string_view(MESSAGE(), sizeof MESSAGE()));
}

void perform_action() {
    data::KeyedFile& f = data::TAP();
    switch (ACTION()) {
    case kActionAdd:
        data::ADD(f);
        break;
    case kActionChange:
        data::PUT(f);
        break;
    case kActionDelete:
        data::DELETE(f);
        break;
    default:
        break;
    }
}

// An empty string counts as blank too, since nothing but spaces is found in it.
bool blank_text(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Field 1: Esc leaves the form; a delete goes straight to the confirmation.
Then leave_or_confirm() {
    if (screen::last_key() == screen::key::Esc) return Then::kReturn;
    if (ACTION() == kActionDelete) screen::start_next_entry_at(kConfirm);
    return Then::kGoOn;
}

// A required field completed blank: the error tone, and entry goes back
// into it at once.
Then refuse_blank(const char* text, size_t length, int field) {
    if (!data::field_blank(text, length)) return Then::kGoOn;
    screen::error_tone();
    screen::start_next_entry_at(field);
    return Then::kNextCycle;
}

Then require_borrower() {
    const data::LoanRecord& r = data::RECORD();
    return refuse_blank(r.borrow, sizeof r.borrow, kBorrowField);
}

Then require_tape() {
    const data::LoanRecord& r = data::RECORD();
    return refuse_blank(r.tape, sizeof r.tape, kTapeField);
}

// Field 5: the add, change or delete; a failure stops with its error text.
Then complete_request() {
    perform_action();
    if (!blank_text(runtime::error_text())) runtime::stop(runtime::error_text());
    ACTION() = 0;
    return Then::kReturn;
}

// Field 6: Enter or Ctrl-Enter confirms the delete; any other key the tone.
Then confirm_delete() {
    if (screen::last_key() == screen::key::Enter || screen::last_key() == screen::key::CtrlEnter) {
        screen::start_next_entry_at(kCompletion);
    } else {
        screen::error_tone();
    }
    return Then::kGoOn;
}

constexpr FieldStep kFormSteps[] = {
    {kEntryStop, leave_or_confirm},  {kBorrowField, require_borrower}, {kTapeField, require_tape},
    {kCompletion, complete_request}, {kConfirm, confirm_delete},
};
// Ctrl-Enter handles every field from the current one to the last: the form
// is completed from any field.
constexpr FieldSteps kFormFields{.ctrl_enter = {.range_end = kLastField, .start_at = kEntryGoesOn},
                                 .steps = kFormSteps};

}  // namespace

void TAPEUPDATE() {
    screen::ProcedureScreens screens;
    screen::open_screen(kTapeUpdateScreen);
    screen::hide_cursor();
    screen::show_fields();
    for (;;) {
        show_message();
        if (!run_cycle_entry()) return;
        set_message_for_action();
        if (!handle_fields(kFormFields, state().form_cycle)) return;
    }
}

}  // namespace vm::app
