#include "app/request.h"

#include <cstring>

#include "app/screens.h"
#include "data/record_ops.h"
#include "screen/screen.h"

namespace vm::app {

int16_t ACTION = 0;
char MESSAGE[kMessageWidth] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                               ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

uint8_t TABLE_ROW = 0;

void bind_screen_variables() {
    data::LoanRecord& r = data::RECORD();
    screen::bind_text_variable(kBorrowVariable, r.borrow, sizeof r.borrow);
    screen::bind_text_variable(kTapeVariable, r.tape, sizeof r.tape);
    screen::bind_text_variable(kCommentVariable, r.comment, sizeof r.comment);
    screen::bind_row_variable(kTableRowVariable, &TABLE_ROW);
}

void reset_request_variables() {
    ACTION = 0;
    std::memset(MESSAGE, ' ', sizeof MESSAGE);
}

}  // namespace vm::app
