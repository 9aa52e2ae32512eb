// MENU and VIEW themselves, called as VOLMARIS calls them: the menu runs the
// loan table and comes back to its field, Ctrl-Enter runs no item, Esc and
// Ctrl-Esc leave, and every screen they opened is gone when they return.
#include <gtest/gtest.h>

#include <vector>

#include "app/procedures.h"
#include "app/request.h"
#include "data/record_ops.h"
#include "platform/bios_keys.h"
#include "screen/screen.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

class ProcedureTest : public ProgramTest {
protected:
    // What VOLMARIS does before it runs MENU: the variables bound, the
    // screen blanked to light grey on black, the loan file open.
    void prepare() {
        app::bind_screen_variables();
        screen::set_colour_override(7, 0);
        screen::blank(1, 1, platform::kRows, platform::kCols);
        screen::set_colour_override(screen::omitted, screen::omitted);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        blanked = con.video();
    }
    // Runs MENU; false when the script ran out while it waited.
    bool menu() {
        try {
            app::MENU();
            return true;
        } catch (const platform::ScriptExhausted&) {
            return false;
        }
    }
    platform::VideoMemory blanked;
};

std::string text_of(const platform::VideoMemory& v, int row, int col, int len) {
    std::string s;
    for (int c = col; c < col + len; ++c) s.push_back(static_cast<char>(v.at(row, c).ch));
    return s;
}

TEST_F(ProcedureTest, TableReturnsToTheMenuAndQuitLeaves) {
    make_numbered_loans(1);
    prepare();
    platform::VideoMemory menu_shown, table_shown;
    uint8_t highlight_after_table = 0, highlight_after_ctrl_enter = 0;
    con.then([&] { menu_shown = con.video(); }).key(platform::bios::kEnter);
    con.then([&] { table_shown = con.video(); }).key(platform::bios::kEsc);  // leaves the table
    con.then([&] { highlight_after_table = con.attr(5, 21); });
    con.key(platform::bios::kCtrlEnter, platform::kCtrl);  // never runs an item
    con.then([&] { highlight_after_ctrl_enter = con.attr(5, 21); });
    con.key(platform::bios::kDown).key(platform::bios::kEnter);  // Quit To DOS
    EXPECT_TRUE(menu());
    EXPECT_EQ(con.pending(), 0u);
    EXPECT_EQ(text_of(menu_shown, 3, 26, 13), "VOLMARIS V1.0");
    EXPECT_EQ(text_of(table_shown, 4, 27, 27), "VOLMARIS - View Edit Screen");
    EXPECT_EQ(text_of(table_shown, kTableTop, kBorrowCol, 7), "LOAN 01");
    // Back in the menu field, item 1 highlighted, after the table and after
    // Ctrl-Enter alike.
    EXPECT_EQ(highlight_after_table, 0x3E);
    EXPECT_EQ(highlight_after_ctrl_enter, 0x3E);
    // Every screen closed: the blank screen as it was.
    EXPECT_EQ(screen::screen_depth(), 0u);
    EXPECT_TRUE(con.video().cells == blanked.cells);
}

TEST_F(ProcedureTest, EscAndCtrlEscInTheMenuLeave) {
    make_numbered_loans(1);
    for (platform::KeyEvent k :
         {platform::KeyEvent{platform::bios::kEsc, 0}, platform::KeyEvent{platform::bios::kEsc, platform::kCtrl}}) {
        SCOPED_TRACE(k.shift != 0 ? "Ctrl-Esc" : "Esc");
        reset_all_layers();
        con.clear_script();
        prepare();
        con.key(k.word, k.shift);
        EXPECT_TRUE(menu());
        EXPECT_EQ(con.pending(), 0u);
        EXPECT_EQ(screen::screen_depth(), 0u);
        EXPECT_TRUE(con.video().cells == blanked.cells);
    }
}

TEST_F(ProcedureTest, CtrlEscInTheTableLeavesTheTableOnly) {
    make_numbered_loans(3);
    prepare();
    platform::VideoMemory back;
    con.key(platform::bios::kEnter).key(platform::bios::kEsc, platform::kCtrl);
    con.then([&] { back = con.video(); }).key(platform::bios::kEsc);
    EXPECT_TRUE(menu());
    EXPECT_EQ(con.pending(), 0u);
    EXPECT_EQ(text_of(back, 5, 21, 25), "View Or Edit Loaned Tapes");
    EXPECT_EQ(back.at(20, 20).attr, 0x07);  // the table's window gone
}

}  // namespace
}  // namespace vm::test
