// MENU, the main menu: "View Or Edit Loaned Tapes" runs the loan table,
// "Quit To DOS" (or Esc, or Ctrl-Esc) returns and so ends the program.
#include "app/cycle.h"
#include "app/procedures.h"
#include "app/screens.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::app {

namespace {
int32_t RANGE_END = 0;
int32_t FIELD_NO = 0;

using enum menu_screen::Field;
using enum menu_screen::Item;
}  // namespace

void MENU() {
    screen::ProcedureScreens screens;
    screen::open_screen(kMenuScreen);
    screen::hide_cursor();
    for (;;) {
        run_cycle_entry();
        if (screen::last_key() == screen::key::CtrlEsc) return;
        RANGE_END = screen::field_stopped();
        if (screen::last_key() == screen::key::CtrlEnter) {
            screen::store_fields();
            RANGE_END = kEntryStop;
            screen::start_next_entry_at(kMenuField);
        }
        for (FIELD_NO = screen::field_stopped(); FIELD_NO <= RANGE_END; ++FIELD_NO) {
            switch (FIELD_NO) {
            case kEntryStop:
                if (screen::last_key() == screen::key::Esc) return;
                break;
            case kMenuField:
                if (screen::chosen_item() == kViewItem) {
                    VIEW();
                } else if (screen::chosen_item() == kQuitItem) {
                    return;
                }
                break;
            }
        }
    }
}

}  // namespace vm::app
