// Procedure-like loops over the screen layer: a menu that runs a table
// procedure and comes back, the way the program's procedures use it.
#include <vector>

#include "screen_fixture.h"

namespace vm::test {
namespace {

class ProcedureLoopTest : public ScreenTest {
protected:
    static int table_runs;

    // A table procedure: opens VIEW's screen and returns on Esc or Ctrl-Esc.
    static void table_procedure() {
        ++table_runs;
        screen::ProcedureScreens screens;
        screen::open_screen(screen::kViewScreen);
        screen::hide_cursor();
        *screen::row_variable("TABLE_ROW") = 1;
        screen::assign_display_text(screen::kViewBorrowColumn, "ONE LOAN");
        for (;;) {
            screen::clear_ending_keys();
            screen::add_ending_key(key::CtrlEsc);
            screen::run_field_entry();
            if (screen::last_key() == key::CtrlEsc) return;
            if (screen::field_stopped() == 1 && screen::last_key() == key::Esc) return;
        }
    }

    // The menu cycle: item 1 runs the table procedure, item 2 returns, Esc
    // returns, Ctrl-Enter handles no field.
    static void menu_procedure() {
        screen::ProcedureScreens screens;
        screen::open_screen(screen::kMenuScreen);
        screen::hide_cursor();
        for (;;) {
            screen::clear_ending_keys();
            screen::add_ending_key(key::CtrlEsc);
            screen::add_ending_key(key::CtrlEnter);
            screen::run_field_entry();
            if (screen::last_key() == key::CtrlEsc) return;
            int range_end = screen::field_stopped();
            if (screen::last_key() == key::CtrlEnter) {
                screen::store_fields();
                range_end = 1;
                screen::start_next_entry_at(2);
            }
            for (int field = screen::field_stopped(); field <= range_end; ++field) {
                if (field == 1 && screen::last_key() == key::Esc) return;
                if (field == 2 && screen::chosen_item() == 1) table_procedure();
                if (field == 2 && screen::chosen_item() == 2) return;
            }
        }
    }
};
int ProcedureLoopTest::table_runs = 0;

TEST_F(ProcedureLoopTest, TableReturnsToTheMenuAndQuitLeaves) {
    table_runs = 0;
    blank_screen();
    const platform::VideoMemory blanked = con.video();
    platform::VideoMemory menu_shown;
    std::vector<uint8_t> view_corner;
    con.then([&] { menu_shown = con.video(); });
    con.key(bios::kEnter);
    con.then([&] { view_corner.push_back(con.video().at(3, 15).ch); });
    con.key(bios::kEsc);  // leaves the table; the menu field waits again
    int highlight_after = 0;
    con.then([&] { highlight_after = con.attr(5, 21); });
    con.key(bios::kCtrlEnter, platform::kCtrl);  // never runs an item
    con.key(bios::kDown).key(bios::kEnter);     // Quit To DOS
    menu_procedure();
    EXPECT_EQ(table_runs, 1);
    EXPECT_EQ(view_corner, std::vector<uint8_t>{0xC9});
    EXPECT_EQ(highlight_after, 0x3E);
    EXPECT_EQ(con.pending(), 0u);
    EXPECT_EQ(screen::screen_depth(), 0u);
    EXPECT_EQ(con.video().cells, blanked.cells);
}

TEST_F(ProcedureLoopTest, EscAndCtrlEscInTheMenuLeave) {
    for (platform::KeyEvent k : {platform::KeyEvent{bios::kEsc, 0}, platform::KeyEvent{bios::kEsc, platform::kCtrl}}) {
        screen::reset_screen_layer();
        blank_screen();
        con.key(k.word, k.shift);
        menu_procedure();
        EXPECT_EQ(con.pending(), 0u);
        EXPECT_EQ(screen::screen_depth(), 0u);
    }
}

TEST_F(ProcedureLoopTest, FullScreenDefinitionClosesTheWindowsFirst) {
    static const screen::Element none[] = {
        {.kind = screen::ElementKind::kText, .row = 1, .col = 1, .text = "FULL", .colour = 0x70},
    };
    static const screen::ScreenDef full{"FULL", 0, 0, 0x17, std::nullopt, std::nullopt, "", none};
    blank_screen();
    const platform::VideoMemory blanked = con.video();
    screen::open_screen(screen::kMenuScreen);
    screen::open_screen(full);
    EXPECT_EQ(screen::screen_depth(), 1u);
    EXPECT_EQ(con.text(1, 1, 4), "FULL");
    EXPECT_EQ(con.attr(25, 80), 0x17);
    screen::close_top_screen();
    EXPECT_EQ(con.video().cells, blanked.cells);
}

}  // namespace
}  // namespace vm::test
