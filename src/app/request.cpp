/*
 * Gives the shared request variables by reference into the one state object, and binds the
 * screens' fields to their storage.
 */
#include "app/request.h"

#include "app/screens.h"
#include "app/state.h"
#include "data/record_ops.h"
#include "screen/screen.h"

namespace vm::app {

int16_t& ACTION() { return state().ACTION; }
MessageText& MESSAGE() { return state().MESSAGE; }
uint8_t& TABLE_ROW() { return state().TABLE_ROW; }

void bind_screen_variables() {
    data::LoanRecord& r = data::RECORD();
    screen::bind_text_variable(kBorrowVariable, r.borrow, sizeof r.borrow);
    screen::bind_text_variable(kTapeVariable, r.tape, sizeof r.tape);
    screen::bind_text_variable(kCommentVariable, r.comment, sizeof r.comment);
    // reset_state() assigns into the same object, so this address stays valid across a reset.
    screen::bind_row_variable(kTableRowVariable, &TABLE_ROW());
}

}  // namespace vm::app
