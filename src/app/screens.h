// The program's three screens, one for each screen procedure, and the names
// the procedures use for their fields and display texts. The definitions are
// data in screens.cpp, which checks when it is compiled that every name
// below means what it says: a field number is a field of that kind, an
// element index a display text of that width.
#pragma once

#include "screen/screen_def.h"

namespace vm::app {

// The variables the fields are bound to by name (bind_screen_variables).
constexpr const char* kBorrowVariable = "TAP:BORROW";
constexpr const char* kTapeVariable = "TAP:TAPE";
constexpr const char* kCommentVariable = "TAP:COMMENT";
constexpr const char* kTableRowVariable = "TABLE_ROW";

// MENU: 15 x 50, yellow on blue, HELP1.
extern const screen::ScreenDef kMenuScreen;
namespace menu_screen {
enum Field {
    kEntryStop = 1,  // placeholder: entry point; also where Esc ends up
    kMenuField = 2,
};
enum Item { kViewItem = 1, kQuitItem = 2 };
}  // namespace menu_screen

// VIEW: 21 x 51, yellow on red, HELP2.
extern const screen::ScreenDef kViewScreen;
namespace view_screen {
enum Field {
    kEntryStop = 1,  // placeholder: entry point; also where Esc ends up
    kTableField = 2,
};
// Display texts of the table's repeated row, by element index.
constexpr int kBorrowColumn = 12;
constexpr int kTapeColumn = 13;
}  // namespace view_screen

// TAPEUPDATE: 8 x 74, yellow on magenta, HELP3.
extern const screen::ScreenDef kTapeUpdateScreen;
namespace tapeupdate_screen {
enum Field {
    kEntryStop = 1,  // placeholder: entry point; also where Esc ends up
    kBorrowField = 2,
    kTapeField = 3,
    kCommentField = 4,
    kCompletion = 5,  // placeholder: performs the add, change or delete
    kConfirm = 6,     // pause field: the delete confirmation
};
// The message line above the fields, by element index.
constexpr int kMessageLine = 10;
}  // namespace tapeupdate_screen

}  // namespace vm::app
