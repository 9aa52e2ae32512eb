// MENU, the main menu: "View Or Edit Loaned Tapes" runs the loan table,
// "Quit To DOS" (or Esc, or Ctrl-Esc) returns and so ends the program.
#include "app/cycle.h"
#include "app/procedures.h"
#include "app/screens.h"
#include "app/state.h"
#include "screen/entry.h"
#include "screen/screen.h"

namespace vm::app {

namespace {

using enum menu_screen::Field;
using enum menu_screen::Item;

// The menu field: the chosen item runs the loan table or returns; no item
// chosen does nothing.
Then run_chosen_item() {
    if (screen::chosen_item() == kViewItem) {
        VIEW();
    } else if (screen::chosen_item() == kQuitItem) {
        return Then::kReturn;
    }
    return Then::kGoOn;
}

constexpr FieldStep kMenuSteps[] = {
    {kEntryStop, return_on_esc},
    {kMenuField, run_chosen_item},
};
// Ctrl-Enter handles no field and goes back to the menu field: it never
// runs an item.
constexpr FieldSteps kMenuFields{.ctrl_enter = {.range_end = kEntryStop, .start_at = kMenuField}, .steps = kMenuSteps};

}  // namespace

void MENU() {
    screen::ProcedureScreens screens;
    screen::open_screen(kMenuScreen);
    screen::hide_cursor();
    for (;;) {
        if (!run_cycle_entry()) return;
        if (!handle_fields(kMenuFields, state().menu_cycle)) return;
    }
}

}  // namespace vm::app
