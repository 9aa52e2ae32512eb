// TAPEUPDATE, the loan form: adds, changes or deletes one loan as ACTION asks,
// refusing a blank borrower or tape. ACTION is 0 afterwards when the request
// was carried out, unchanged when the user left the form.
#include <cstring>

#include "app/centre.h"
#include "app/cycle.h"
#include "app/procedures.h"
#include "app/request.h"
#include "app/screens.h"
#include "data/record_ops.h"
#include "runtime/runtime.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::app {

namespace {

// Together with FIELD_NO this bounds the walk over the field steps of one pass; TAPEUPDATE sets
// both again on each pass.
int32_t RANGE_END = 0;
int32_t FIELD_NO = 0;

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

// Leaves MESSAGE as it was when ACTION matches no entry. It runs after entry, so show_message puts
// the text on the message line at the start of the next pass.
void set_message_for_action() {
    for (const ActionMessage& m : kActionMessages) {
        if (m.action == ACTION) data::set_field(MESSAGE, sizeof MESSAGE, m.text);
    }
}

void show_message() {
    // The copy below takes sizeof MESSAGE bytes, so the centred string must be at least that long.
    const std::string c = centred(std::string_view(MESSAGE, sizeof MESSAGE), kMessageWidth);
    std::memcpy(MESSAGE, c.data(), sizeof MESSAGE);
    screen::assign_display_text(tapeupdate_screen::kMessageLine, std::string_view(MESSAGE, sizeof MESSAGE));
}

// Returns no result: the caller looks at runtime::error_text() afterwards.
void perform_action() {
    data::KeyedFile& f = data::TAP();
    switch (ACTION) {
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

}  // namespace

// The caller fills or blanks the record and sets ACTION first. Each pass runs entry, then the
// steps from the field where it stopped up to RANGE_END.
void TAPEUPDATE() {
    screen::ProcedureScreens screens;
    data::LoanRecord& r = data::RECORD();
    screen::open_screen(kTapeUpdateScreen);
    screen::hide_cursor();
    screen::show_fields();
    for (;;) {
        show_message();
        run_cycle_entry();
        if (screen::last_key() == screen::key::CtrlEsc) return;
        set_message_for_action();
        RANGE_END = screen::field_stopped();
        if (screen::last_key() == screen::key::CtrlEnter) {
            screen::store_fields();
            // Ctrl-Enter runs the remaining steps in one pass: from field 3 it checks the tape,
            // passes 4 and returns at 5, before the confirmation step.
            RANGE_END = screen::number_of_fields();
        }
        bool next_cycle = false;
        for (FIELD_NO = screen::field_stopped(); FIELD_NO <= RANGE_END && !next_cycle; ++FIELD_NO) {
            switch (FIELD_NO) {
            case kEntryStop:
                if (screen::last_key() == screen::key::Esc) return;
                // A delete goes straight to the confirmation, past the borrower, tape and comment
                // fields.
                if (ACTION == kActionDelete) screen::start_next_entry_at(kConfirm);
                break;
            case kBorrowField:
                if (data::field_blank(r.borrow, sizeof r.borrow)) {
                    screen::error_tone();
                    screen::start_next_entry_at(kBorrowField);
                    // Ends the walk, so that Ctrl-Enter cannot carry on to kCompletion with a
                    // blank borrower.
                    next_cycle = true;
                }
                break;
            case kTapeField:
                if (data::field_blank(r.tape, sizeof r.tape)) {
                    screen::error_tone();
                    screen::start_next_entry_at(kTapeField);
                    next_cycle = true;
                }
                break;
            case kCommentField:
                break;
            case kCompletion:
                perform_action();
                if (!blank_text(runtime::error_text())) runtime::stop(runtime::error_text());
                // VIEW tests for this 0 to refill its table; any other value makes it restore the
                // file position instead.
                ACTION = 0;
                return;
            case kConfirm:
                if (screen::last_key() == screen::key::Enter || screen::last_key() == screen::key::CtrlEnter) {
                    // The delete itself is done by the kCompletion step on a later pass.
                    screen::start_next_entry_at(kCompletion);
                } else {
                    screen::error_tone();
                }
                break;
            }
        }
    }
}

}  // namespace vm::app
