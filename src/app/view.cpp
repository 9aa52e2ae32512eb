// VIEW, the loan table: the loans sixteen at a time in borrower order. The rows
// on the screen are the only copy of the loans; between two runs of field
// entry the loan file is positioned, in key order, on the loan shown on the
// last filled row (row ROWS_FILLED), so the loan on row r is ROWS_FILLED - r
// entries before the position. Every key handler starts from that position and
// leaves the file on it again.
#include "app/cycle.h"
#include "app/procedures.h"
#include "app/request.h"
#include "app/screens.h"
#include "app/state.h"
#include "data/record_ops.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::app {

namespace {

using data::COUNT;
using data::IS_BOF;
using data::IS_EOF;
using data::NEXT;
using data::POINTER;
using data::PREVIOUS;
using data::SET;
using data::SKIP;
using data::TAP;
using data::TAP_LENDO_KEY;

const uint8_t PAGE_ROWS = 16;  // rows in the table
const uint8_t AREA_ROWS = 16;  // height of the area scrolled or blanked
const uint8_t AREA_COLS = 45;  // width of that area

// VIEW's own variables (state.h), by their names.
uint8_t& TABLE_TOP() { return state().view.TABLE_TOP; }
uint8_t& TABLE_LEFT() { return state().view.TABLE_LEFT; }
int32_t& ROWS_FILLED() { return state().view.ROWS_FILLED; }
int32_t& MARKED_PTR() { return state().view.MARKED_PTR; }
int32_t& NEW_ROW() { return state().view.NEW_ROW; }
int32_t& ENTRY_ACTION() { return state().view.ENTRY_ACTION; }

using enum view_screen::Field;

// Scrolls the table area by n rows: n > 0 up, n < 0 down.
void scroll_table(int n) {
    const int bar_rows = screen::field_height(kTableField);
    screen::scroll(TABLE_TOP(), TABLE_LEFT(), AREA_ROWS, AREA_COLS, n * bar_rows);
}

// Shows the record's borrower and tape on row TABLE_ROW.
void SHOW_ROW() {
    const data::LoanRecord& r = data::RECORD();
    screen::assign_display_text(view_screen::kBorrowColumn, std::string_view(r.borrow, sizeof r.borrow));
    screen::assign_display_text(view_screen::kTapeColumn, std::string_view(r.tape, sizeof r.tape));
}

// Reads the highlighted loan into the record; the position is then that loan.
void READ_ROW() {
    SKIP(TAP(), -(ROWS_FILLED() - TABLE_ROW() + 1));
    NEXT(TAP());
}

// Fills the table from the position: the 16 loans after it, or the last 16,
// or all of them. Leaves the file on the last loan shown and the record blank;
// the bar keeps its row unless the loan MARKED_PTR was met.
void FILL_PAGE() {
    SKIP(TAP(), PAGE_ROWS - 1);
    if (IS_EOF(TAP())) {
        SET(TAP_LENDO_KEY());
        SKIP(TAP(), -PAGE_ROWS);
    } else {
        SKIP(TAP(), -(PAGE_ROWS - 1));
    }
    NEW_ROW() = TABLE_ROW();
    for (TABLE_ROW() = 1; TABLE_ROW() <= PAGE_ROWS; ++TABLE_ROW()) {
        if (IS_EOF(TAP())) break;
        NEXT(TAP());
        SHOW_ROW();
        if (static_cast<int32_t>(POINTER(TAP())) == MARKED_PTR()) NEW_ROW() = TABLE_ROW();
    }
    TABLE_ROW() = static_cast<uint8_t>(NEW_ROW());
    data::BLANKRECORD(TAP());
    // The rows under the last loan shown are blanked. They are counted by the
    // key's entries, which are the loans the table can show: a loan with a
    // blank borrower is in the file but never in the table, and counting it
    // would leave a stale row on the screen.
    if (COUNT(TAP_LENDO_KEY()) < PAGE_ROWS) {
        NEW_ROW() = static_cast<int32_t>(COUNT(TAP_LENDO_KEY()));
        screen::blank(TABLE_TOP() + NEW_ROW(), TABLE_LEFT(), AREA_ROWS - NEW_ROW(), AREA_COLS);
    }
}

// Runs the loan form on the record with a request.
void run_form(int16_t action) {
    ACTION() = action;
    TAPEUPDATE();
}

// After an add or a change: the page from the first loan whose borrower
// equals the record's, the loan just written highlighted.
void refill_at_record() {
    MARKED_PTR() = static_cast<int32_t>(POINTER(TAP()));
    SET(TAP_LENDO_KEY(), TAP_LENDO_KEY());
    SKIP(TAP(), -1);
    FILL_PAGE();
}

void on_ins() {
    data::BLANKRECORD(TAP());
    run_form(kActionAdd);
    if (ACTION() == 0) refill_at_record();
}

void on_enter() {
    READ_ROW();
    run_form(kActionChange);
    if (ACTION() == 0) {
        refill_at_record();
    } else {
        SKIP(TAP(), ROWS_FILLED() - TABLE_ROW());
    }
}

void on_del() {
    READ_ROW();
    run_form(kActionDelete);
    if (ACTION() == 0) {
        SKIP(TAP(), -TABLE_ROW());
        FILL_PAGE();
    } else {
        SKIP(TAP(), ROWS_FILLED() - TABLE_ROW());
    }
}

void on_down() {
    if (!IS_EOF(TAP())) {
        scroll_table(1);
        NEXT(TAP());
        SHOW_ROW();
    }
}

void on_pgdn() {
    if (IS_EOF(TAP())) {
        TABLE_ROW() = static_cast<uint8_t>(ROWS_FILLED());
    } else {
        FILL_PAGE();
    }
}

void on_ctrl_pgdn() {
    TABLE_ROW() = static_cast<uint8_t>(ROWS_FILLED());
    if (!IS_EOF(TAP())) {
        SET(TAP_LENDO_KEY());
        SKIP(TAP(), -PAGE_ROWS);
        FILL_PAGE();
    }
}

void on_up() {
    SKIP(TAP(), -(PAGE_ROWS - 1));
    if (!IS_BOF(TAP())) {
        scroll_table(-1);
        PREVIOUS(TAP());
        SHOW_ROW();
    }
    SKIP(TAP(), PAGE_ROWS - 1);
}

void on_pgup() {
    SKIP(TAP(), -(PAGE_ROWS - 1));
    if (IS_BOF(TAP())) {
        TABLE_ROW() = 1;
        SKIP(TAP(), PAGE_ROWS - 1);
    } else {
        SKIP(TAP(), -(PAGE_ROWS + 1));
        FILL_PAGE();
    }
}

void on_ctrl_pgup() {
    SET(TAP_LENDO_KEY());
    TABLE_ROW() = 1;
    FILL_PAGE();
}

// The keys that reach the table field's step; all others do nothing.
struct TableKey {
    uint16_t code;
    void (*handler)();
};
constexpr TableKey kTableKeys[] = {
    {screen::key::Ins, on_ins},   {screen::key::Enter, on_enter}, {screen::key::Del, on_del},
    {screen::key::Down, on_down}, {screen::key::PgDn, on_pgdn},   {screen::key::CtrlPgDn, on_ctrl_pgdn},
    {screen::key::Up, on_up},     {screen::key::PgUp, on_pgup},   {screen::key::CtrlPgUp, on_ctrl_pgup},
};

void act_on_key(uint16_t code) {
    for (const TableKey& k : kTableKeys) {
        if (k.code == code) {
            k.handler();
            return;
        }
    }
}

// Field 2, the table: acts on the key that completed it.
Then act_on_table_key() {
    act_on_key(screen::last_key());
    return Then::kGoOn;
}

constexpr FieldStep kViewSteps[] = {
    {kEntryStop, return_on_esc},
    {kTableField, act_on_table_key},
};
// Ctrl-Enter handles no field and goes back to the table.
constexpr FieldSteps kViewFields{.ctrl_enter = {.range_end = kEntryStop, .start_at = kTableField}, .steps = kViewSteps};

// The head of each cycle: the rows in use, the request as VIEW was entered,
// no row marked; with no loans, the add form at once. False when the table
// is still empty after it: VIEW returns.
bool start_cycle() {
    ROWS_FILLED() = static_cast<int32_t>(COUNT(TAP_LENDO_KEY()));
    if (ROWS_FILLED() > PAGE_ROWS) ROWS_FILLED() = PAGE_ROWS;
    ACTION() = static_cast<int16_t>(ENTRY_ACTION());
    MARKED_PTR() = 0;
    if (COUNT(TAP_LENDO_KEY()) == 0) {
        data::BLANKRECORD(TAP());
        run_form(kActionAdd);
        if (COUNT(TAP_LENDO_KEY()) == 0) return false;
        SET(TAP_LENDO_KEY());
        FILL_PAGE();
        TABLE_ROW() = 1;
        ROWS_FILLED() = 1;
    }
    return true;
}

}  // namespace

void VIEW() {
    screen::ProcedureScreens screens;
    ENTRY_ACTION() = ACTION();
    screen::open_screen(kViewScreen);
    screen::hide_cursor();
    TABLE_ROW() = 1;
    TABLE_TOP() = static_cast<uint8_t>(screen::field_row(kTableField));
    TABLE_LEFT() = static_cast<uint8_t>(screen::field_col(kTableField));
    SET(TAP_LENDO_KEY());
    FILL_PAGE();
    for (;;) {
        if (!start_cycle()) return;
        if (!run_cycle_entry()) return;
        if (!handle_fields(kViewFields, state().view_cycle)) return;
    }
}

}  // namespace vm::app
