// Field entry: the loop with its entered marks and backward movement, the
// ending keys, the key source with the help key, and the menu, table and
// pause editors.
#include <vector>

#include "app/screens.h"
#include "screen/editors.h"
#include "support/screen/screen_fixture.h"

namespace vm::test {
namespace {

using platform::kCtrl;
using platform::kShiftLeft;

// Drives field entry on the program's own screens with scripted keys and judges it by the cells,
// the cursor and the layer's state. In these tests entry() gives true when a field completed and
// false when the script ran out with a field still waiting for a key. In the menu, table and form
// screens field 1 completes without a key, so each test spends one entry() on it before the field
// under test is reached. open_menu() and open_view() do that themselves; open_form() leaves it to
// the test.
class EntryTest : public ScreenTest {
protected:
    // MENU's screen from the blanked screen, entry waiting to start in the
    // menu field.
    void open_menu() {
        blank_screen();
        screen::open_screen(app::kMenuScreen);
        screen::hide_cursor();
        // Uses up field 1, which needs no key. The next entry() then starts in field 2, the menu,
        // and keys scripted after this call go there.
        ASSERT_TRUE(entry());
        ASSERT_EQ(screen::field_stopped(), 1);
    }
    // Which menu item is highlighted (0: none).
    int highlighted() const {
        // 0x3E is the colour of a highlighted item here, and 0x1A its normal one. The first cell
        // of each item stands for the whole item: item 1 is on row 5, item 2 on row 7.
        if (con.attr(5, 21) == 0x3E) return 1;
        if (con.attr(7, 21) == 0x3E) return 2;
        return 0;
    }

    // VIEW's screen with loans on the given table rows (1-based), entry
    // waiting to start in the table field.
    void open_view(const std::vector<int>& filled) {
        blank_screen();
        // The area of the menu's item 1: row 5, column 21, one row of 25 cells. It is set before
        // the screen opens, as if that item had just been worked on.
        screen::current_position() = screen::Position{5, 21, 1, 25};
        screen::open_screen(app::kViewScreen);
        // The text goes to the repetition table_row selects, so the row is set before each
        // assignment. This leaves table_row at the last row filled; a test that wants another
        // starting row sets it after open_view().
        for (int r : filled) {
            table_row = static_cast<uint8_t>(r);
            screen::assign_display_text(app::view_screen::kBorrowColumn, "LOAN " + std::to_string(r));
        }
        // Field 1 again completes without a key, which leaves the table, field 2, as the next
        // field.
        ASSERT_TRUE(entry());
        ASSERT_EQ(screen::field_stopped(), 1);
    }
    // The table row the bar is on (0: none); row k is screen row 6 + k.
    int bar() const {
        // More than one lit row gives -1, so a bar that was not removed from its old row fails the
        // test: with rows 4 and 9 lit, found becomes 4 and then -1.
        int found = 0;
        for (int k = 1; k <= 16; ++k) {
            if (con.attr(6 + k, 18) == 0x13) found = found == 0 ? k : -1;
        }
        return found;
    }

    // Opens the form with entry not yet run. The tests count on this order of fields: 1 needs no
    // key, 2 is the borrower on row 11, 3 the tape on row 12, 4 the comment on row 13, and 6, the
    // last, is the pause field. The position set first is row 1 of the loan table: row 7, columns
    // 18 to 62.
    void open_form() {
        blank_screen();
        screen::current_position() = screen::Position{7, 18, 1, 45};
        screen::open_screen(app::kTapeUpdateScreen);
        screen::show_fields();
    }
};

// ---- The loop ---------------------------------------------------------------

TEST_F(EntryTest, NoOpenScreenHalts) {
    // Calls run_field_entry() itself, since the halt is the expected result: with the screen stack
    // empty it leaves by ProgramExit and sets error code 58.
    EXPECT_THROW(screen::run_field_entry(), platform::ProgramExit);
    EXPECT_EQ(platform::error_code(), 58);
}

TEST_F(EntryTest, PlaceholderCompletesAtOnceWithoutReadingAKey) {
    open_form();
    EXPECT_EQ(screen::last_key(), 0);
    EXPECT_EQ(con.waits(), 0u);
    EXPECT_FALSE(screen::current_screen()->fields[0].entered);
}

// Each Enter completes one field and marks it as entered, and backward movement follows those
// marks. The lambda notes the cursor row when the script reaches it, that is, after the key before
// it has been acted on.
TEST_F(EntryTest, BackwardRetracesTheFieldsEntered) {
    open_form();
    ASSERT_TRUE(entry());  // field 1
    std::vector<int> rows;
    auto where = [&] { rows.push_back(con.cursor().row); };
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 2);
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 3);
    // In the comment field: Esc goes to the tape field, Esc to the borrower
    // field, Esc to field 1, which completes with Esc as the last key.
    con.then(where)
        .key(platform::bios::kEsc)
        .then(where)
        .key(platform::bios::kEsc)
        .then(where)
        .key(platform::bios::kEsc);
    ASSERT_TRUE(entry());
    EXPECT_EQ(rows, (std::vector<int>{13, 12, 11}));
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_EQ(screen::last_key(), screen::key::Esc);
    EXPECT_TRUE(con.beeps().empty());
}

// Both passes complete fields 2 and 3, then jump to the pause field. The first jumps from field 4,
// so 2 and 3 keep their marks. The second is first sent back to field 2, so the jump from there to
// 6 passes over both and clears them.
TEST_F(EntryTest, FieldsJumpedOverLoseTheirMarks) {
    for (bool jump_over_entered : {false, true}) {
        restart_layer();
        open_form();
        ASSERT_TRUE(entry());
        con.key(platform::bios::kEnter).key(platform::bios::kEnter);
        ASSERT_TRUE(entry());
        ASSERT_TRUE(entry());                                   // fields 2 and 3 entered and completed
        if (jump_over_entered) screen::start_next_entry_at(2);  // as after a refused field
        screen::start_next_entry_at(6);
        // fields counts from 0, so fields[2] is field 3, the tape field.
        EXPECT_EQ(screen::current_screen()->fields[2].entered, !jump_over_entered);
        // Esc in the pause field goes back to the nearest field still marked.
        int row = 0;
        con.key(platform::bios::kEsc)
            .then([&] { row = con.cursor().row; })
            .key(platform::bios::kEsc)
            .key(platform::bios::kEsc);
        ASSERT_TRUE(entry());
        EXPECT_EQ(screen::field_stopped(), 1);
        EXPECT_EQ(screen::last_key(), screen::key::Esc);
        if (jump_over_entered) {
            // The script holds four steps, and the callback counts as one. The first Esc already
            // ends entry in field 1, leaving the callback and two Esc keys: 3.
            EXPECT_EQ(con.pending(), 3u);  // straight to field 1: the rest of the script unread
        } else {
            EXPECT_EQ(row, 12);  // the tape field, then the borrower field, then field 1
            EXPECT_EQ(con.pending(), 0u);
        }
        // Drops the steps the second pass leaves unread, so they cannot answer a later wait.
        con.clear_script();
    }
}

// Completing the last field sets next_field to 0. Entry started from 0 goes into the last field
// again, so the second key, Enter, is also read by field 6.
TEST_F(EntryTest, AfterTheLastFieldEntryContinuesWithTheLastField) {
    open_form();
    ASSERT_TRUE(entry());
    screen::start_next_entry_at(6);
    con.key(platform::bios::word_for_char('x'));
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 6);
    EXPECT_EQ(screen::current_screen()->next_field, 0);
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 6);
    EXPECT_EQ(screen::last_key(), screen::key::Enter);
}

TEST_F(EntryTest, StartNextEntryLimits) {
    open_form();
    screen::start_next_entry_at(99);  // above the last field: the last field
    EXPECT_EQ(screen::current_screen()->next_field, 6);
    EXPECT_FALSE(entry());  // the pause field waits
    restart_layer();
    open_form();
    ASSERT_TRUE(entry());
    // Entry has stopped in field 1 and would go on with field 2; 0 sets next_field back to 1.
    screen::start_next_entry_at(0);  // the field where entry stopped
    EXPECT_EQ(screen::current_screen()->next_field, 1);
    restart_layer();
    screen::start_next_entry_at(3);  // no screen: nothing
    EXPECT_EQ(screen::current_screen(), nullptr);
}

// Uses a screen with a single entry field, so that field 1 is one that reads keys and there is no
// field before it to go back to.
TEST_F(EntryTest, BackwardOnFieldOneBeepsAndStays) {
    // Static because the binding keeps a pointer to these bytes, and the open screen likewise
    // points to its definition. The five bytes have no terminating zero, hence the explicit length
    // wherever the value is read.
    static char value[5];
    std::memcpy(value, "ABCD ", 5);
    screen::bind_text_variable("TEST:VALUE", value, 5);
    static const screen::Element elements[] = {
        {.kind = screen::ElementKind::kField,
         .row = 2,
         .col = 2,
         .colour = 0x1F,
         .width = 5,
         .field = screen::FieldKind::kEntry,
         .variable = "TEST:VALUE",
         .picture = 5},
    };
    static const screen::ScreenDef def{"ONE", 3, 9, 0x1E, 5, 5, "", elements};
    screen::open_screen(def);
    EXPECT_EQ(screen::current_screen()->top, 5);
    EXPECT_EQ(screen::current_screen()->left, 5);
    // Esc and Up both try to go back and beep, which makes the two beeps. The z then replaces the
    // first character, as insert mode is off at the start: "ABCD " becomes "zBCD ".
    con.key(platform::bios::kEsc)
        .key(platform::bios::kUp)
        .key(platform::bios::word_for_char('z'))
        .key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_EQ(con.beeps().size(), 2u);
    EXPECT_EQ(std::string(value, 5), "zBCD ");
    // No help topic: F1 reaches the editor, which beeps.
    static int hook_calls = 0;
    screen::set_help_hook([](const std::string&, int, int, int) -> uint16_t { return ++hook_calls, 0; });
    // The only field is also the last, so this entry() starts in it again. The beeps add up over
    // the test: two from before and one for F1.
    con.key(platform::bios::kF1).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(con.beeps().size(), 3u);
}

// A range takes one slot, whichever end is given first: F5 to F3 covers F3, F4 and F5 but not F6.
TEST_F(EntryTest, EndingKeys) {
    EXPECT_FALSE(screen::is_ending_key(screen::key::CtrlEsc));
    screen::add_ending_key(screen::key::CtrlEsc);
    screen::add_ending_key(screen::key::F(5), screen::key::F(3));  // a range, either order
    EXPECT_TRUE(screen::is_ending_key(screen::key::CtrlEsc));
    EXPECT_TRUE(screen::is_ending_key(screen::key::F(3)));
    EXPECT_TRUE(screen::is_ending_key(screen::key::F(4)));
    EXPECT_TRUE(screen::is_ending_key(screen::key::F(5)));
    EXPECT_FALSE(screen::is_ending_key(screen::key::F(6)));
    screen::clear_ending_keys();
    EXPECT_FALSE(screen::is_ending_key(screen::key::CtrlEsc));
    // Sixteen entries; more are ignored.
    for (int i = 0; i < 17; ++i) screen::add_ending_key(static_cast<uint16_t>('a' + i));
    // The keys added are 'a' to 'q', seventeen in all. The sixteenth, 'p', takes the last slot and
    // 'q' is dropped. This count holds only because clear_ending_keys() freed the slots used
    // above.
    EXPECT_TRUE(screen::is_ending_key('a' + 15));
    EXPECT_FALSE(screen::is_ending_key('a' + 16));
}

// The caller of entry_key() sees Enter for an ending key; the key really pressed is in last_key().
// Only last_key_was_ending() tells such an Enter from a real one, and the next ordinary key, here
// Esc, clears it.
TEST_F(EntryTest, KeySourceHandsAnEndingKeyOverAsEnter) {
    screen::add_ending_key(screen::key::CtrlEsc);
    con.key(platform::bios::kEsc, kCtrl).key(platform::bios::kEsc);
    EXPECT_EQ(screen::entry_key(), screen::key::Enter);
    EXPECT_EQ(screen::last_key(), screen::key::CtrlEsc);
    EXPECT_TRUE(screen::last_key_was_ending());
    EXPECT_EQ(screen::entry_key(), screen::key::Esc);
    EXPECT_FALSE(screen::last_key_was_ending());
}

struct HelpCall {
    std::string topic;
    int row = 0, col = 0, width = 0;
    int calls = 0;
};
// Global so that the hook can fill it without capturing anything. It outlives a test, so a test
// that uses it resets it first.
HelpCall g_help;

TEST_F(EntryTest, F1AndShiftF1ShowHelpWithoutEndingEntry) {
    g_help = HelpCall{};
    // Returning 0 means no key to use instead: entry stays in the field and reads on. The Enter
    // after the two help keys therefore still chooses item 1.
    screen::set_help_hook([](const std::string& t, int r, int c, int w) -> uint16_t {
        g_help.topic = t;
        g_help.row = r;
        g_help.col = c;
        g_help.width = w;
        ++g_help.calls;
        return 0;
    });
    open_menu();
    con.key(platform::bios::kF1).key(platform::bios::shift_function_key(1), kShiftLeft).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(g_help.calls, 2);
    EXPECT_EQ(g_help.topic, "HELP1");
    EXPECT_EQ(g_help.row, 5);  // anchored at the highlighted item
    EXPECT_EQ(g_help.col, 21);
    EXPECT_EQ(g_help.width, 25);
    EXPECT_EQ(screen::chosen_item(), 1);
    EXPECT_TRUE(con.beeps().empty());
}

// The key the hook returns is handled as if it had been pressed in place of F1: Down moves the
// highlight from item 1 to item 2, which Enter then chooses.
TEST_F(EntryTest, HelpMayReturnAKeyToUseInstead) {
    screen::set_help_hook([](const std::string&, int, int, int) -> uint16_t { return screen::key::Down; });
    open_menu();
    con.key(platform::bios::kF1).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::chosen_item(), 2);
}

// ---- Menu field ------------------------------------------------------------

TEST_F(EntryTest, MenuArrowsWrapAroundTheTwoItems) {
    open_menu();
    std::vector<int> seen;
    auto look = [&] { seen.push_back(highlighted()); };
    con.then(look);
    // The first look comes before any key and finds item 1. With two items each step lands on the
    // other one, wrapping at both ends; Home then goes to 1 and End to 2. None of these keys
    // completes the field, so entry() ends up waiting and nothing is chosen.
    for (uint16_t w : {platform::bios::kDown, platform::bios::kDown, platform::bios::kUp, platform::bios::kUp,
                       platform::bios::kRight, platform::bios::kLeft, platform::bios::kTab, platform::bios::kTab,
                       platform::bios::kShiftTab, platform::bios::kHome, platform::bios::kEnd}) {
        con.key(w, w == platform::bios::kShiftTab ? kShiftLeft : 0).then(look);
    }
    EXPECT_FALSE(entry());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}));
    EXPECT_TRUE(con.beeps().empty());
    EXPECT_EQ(screen::chosen_item(), 0);
}

TEST_F(EntryTest, MenuLettersHighlightAndOnlyEnterChooses) {
    open_menu();
    std::vector<int> seen;
    auto look = [&] { seen.push_back(highlighted()); };
    // Letters work in either case: q goes to item 2, V to item 1, Q to item 2 again. No item
    // answers to x, so it beeps and the highlight stays on item 2.
    con.key(platform::bios::word_for_char('q')).then(look);
    con.key(platform::bios::word_for_char('V'), kShiftLeft).then(look);
    con.key(platform::bios::word_for_char('Q'), kShiftLeft).then(look);
    con.key(platform::bios::word_for_char('x')).then(look);
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 2, 2}));
    EXPECT_EQ(con.beeps().size(), 1u);  // "x"
    EXPECT_EQ(screen::field_stopped(), 2);
    EXPECT_EQ(screen::chosen_item(), 2);
    EXPECT_EQ(screen::last_key(), screen::key::Enter);
    // The highlight is gone once entry has returned.
    EXPECT_EQ(highlighted(), 0);
    EXPECT_EQ(con.attr(7, 21), 0x1A);
}

TEST_F(EntryTest, MenuEnterOnItemOne) {
    open_menu();
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::chosen_item(), 1);
}

// The menu gets an ending key as Enter, yet must not take it for a choice: the field completes
// with item 2 highlighted, but chosen_item() stays 0, and last_key() still names Ctrl-Enter.
TEST_F(EntryTest, MenuCtrlEnterAsEndingKeyNeverChooses) {
    open_menu();
    screen::add_ending_key(screen::key::CtrlEsc);
    screen::add_ending_key(screen::key::CtrlEnter);
    con.key(platform::bios::kDown).key(platform::bios::kCtrlEnter, kCtrl);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 2);
    EXPECT_EQ(screen::last_key(), screen::key::CtrlEnter);
    EXPECT_EQ(screen::chosen_item(), 0);
}

// The open field remembers its item in current_item, so the second entry() begins on item 2. A
// newly opened screen has new fields with current_item 0, which puts the highlight on item 1.
TEST_F(EntryTest, MenuKeepsItsHighlightForTheNextEntry) {
    open_menu();
    screen::add_ending_key(screen::key::CtrlEnter);
    con.key(platform::bios::kDown).key(platform::bios::kCtrlEnter, kCtrl);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::chosen_item(), 0);
    int again = 0;
    con.then([&] { again = highlighted(); }).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(again, 2);  // Ctrl-Enter changed nothing visible
    EXPECT_EQ(screen::chosen_item(), 2);
    // A newly opened menu starts on item 1 again.
    restart_layer();
    open_menu();
    // No key is scripted, so entry is still waiting in the menu and its highlight is still on the
    // screen, unlike after a completed entry.
    EXPECT_FALSE(entry());
    EXPECT_EQ(highlighted(), 1);
}

TEST_F(EntryTest, MenuEscMovesBackToFieldOne) {
    open_menu();
    con.key(platform::bios::kEsc);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_EQ(screen::last_key(), screen::key::Esc);
    EXPECT_EQ(screen::chosen_item(), 0);
    EXPECT_EQ(highlighted(), 0);
}

TEST_F(EntryTest, MenuItemWithBlankCellsIsPassedOver) {
    open_menu();
    // Only the cells on the screen are overwritten; the item's definition keeps its text. The menu
    // thus goes by what is shown when it decides whether an item can be highlighted.
    screen::put_text(5, 21, std::string(25, ' '), 0x1A);  // item 1 shows nothing
    int first = -1;
    con.then([&] { first = highlighted() == 0 && con.attr(7, 21) == 0x3E ? 2 : highlighted(); });
    // Home would go to item 1, but that one is blank, so the highlight stays on item 2 and Enter
    // chooses it.
    con.key(platform::bios::kHome).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(first, 2);
    EXPECT_EQ(screen::chosen_item(), 2);
}

// ---- Table field -----------------------------------------------------------

TEST_F(EntryTest, TableDownOnTheLastLoanCompletesOnRowSixteen) {
    // Rows 6 to 16 are blank, so Down from row 5 finds no loan to move to. The field completes
    // without a choice and stores 16, the table's last row, rather than the row the bar was on.
    open_view({1, 2, 3, 4, 5});
    table_row = 5;
    int before = 0;
    con.then([&] { before = bar(); }).key(platform::bios::kDown);
    ASSERT_TRUE(entry());
    EXPECT_EQ(before, 5);
    EXPECT_EQ(screen::field_stopped(), 2);
    EXPECT_EQ(table_row, 16);
    EXPECT_EQ(screen::last_key(), screen::key::Down);
    EXPECT_EQ(screen::chosen_item(), 0);
    EXPECT_EQ(bar(), 0);  // no bar once entry returned
    // Entry starts again in the table on row 16, which is blank: row 1.
    int again = 0;
    // Up on row 1 has nowhere to go either: it completes the table field and stores row 1.
    con.then([&] { again = bar(); }).key(platform::bios::kUp);
    ASSERT_TRUE(entry());
    EXPECT_EQ(again, 1);
    EXPECT_EQ(screen::last_key(), screen::key::Up);
    EXPECT_EQ(table_row, 1);
    EXPECT_EQ(screen::field_stopped(), 2);
}

TEST_F(EntryTest, TableBarSkipsBlankRows) {
    open_view({1, 2, 4, 9});
    table_row = 2;
    std::vector<int> seen;
    auto look = [&] { seen.push_back(bar()); };
    // With loans on rows 1, 2, 4 and 9 and the bar on 2, Down goes to 4, Tab to 9, Up to 4, Left
    // to 2, End to 9, Home to 1, Right to 2 and Shift-Tab to 1. Tab and Right move like Down,
    // Shift-Tab and Left like Up.
    con.key(platform::bios::kDown).then(look).key(platform::bios::kTab).then(look).key(platform::bios::kUp).then(look);
    con.key(platform::bios::kLeft)
        .then(look)
        .key(platform::bios::kEnd)
        .then(look)
        .key(platform::bios::kHome)
        .then(look);
    con.key(platform::bios::kRight).then(look).key(platform::bios::kShiftTab, kShiftLeft).then(look);
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(seen, (std::vector<int>{4, 9, 4, 2, 9, 1, 2, 1}));
    EXPECT_EQ(screen::chosen_item(), 1);
    EXPECT_EQ(table_row, 1);
}

// Enter is not the only key that chooses in a table: each key listed here completes the field with
// the bar's row as the choice. last_key() is then the only way to tell which one was pressed.
TEST_F(EntryTest, TableChoosingKeys) {
    const struct {
        platform::KeyEvent key;
        uint16_t code;
    } cases[] = {
        {{platform::bios::kEnter, 0}, screen::key::Enter},
        {{platform::bios::kBackspace, 0}, screen::key::Backspace},
        {{platform::bios::kPgUp, 0}, screen::key::PgUp},
        {{platform::bios::kPgDn, 0}, screen::key::PgDn},
        {{platform::bios::kIns, 0}, screen::key::Ins},
        {{platform::bios::kDel, 0}, screen::key::Del},
        {{platform::bios::kCtrlPgUp, kCtrl}, screen::key::CtrlPgUp},
        {{platform::bios::kCtrlPgDn, kCtrl}, screen::key::CtrlPgDn},
        {{platform::bios::word_for_char('a'), 0}, 'a'},
        {{platform::bios::kSpace, 0}, ' '},
        {{platform::bios::word_for_char(0xE1), 0}, 0xE1},
    };
    for (const auto& c : cases) {
        restart_layer();
        open_view({1, 2, 3, 4});
        table_row = 3;
        con.key(c.key.word, c.key.shift);
        ASSERT_TRUE(entry()) << c.code;
        EXPECT_EQ(screen::field_stopped(), 2) << c.code;
        EXPECT_EQ(screen::chosen_item(), 3) << c.code;
        EXPECT_EQ(table_row, 3) << c.code;
        EXPECT_EQ(screen::last_key(), c.code);
    }
}

// An ending key stores the bar's row, here 2 after one Down, but leaves chosen_item() at 0. A
// caller must therefore test the choice and not table_row.
TEST_F(EntryTest, TableEndingKeyStoresTheRowWithoutAChoice) {
    open_view({1, 2, 3});
    table_row = 1;
    screen::add_ending_key(screen::key::CtrlEnter);
    con.key(platform::bios::kDown).key(platform::bios::kCtrlEnter, kCtrl);
    ASSERT_TRUE(entry());
    EXPECT_EQ(table_row, 2);
    EXPECT_EQ(screen::chosen_item(), 0);
    EXPECT_EQ(screen::last_key(), screen::key::CtrlEnter);
}

// Shift-Tab moves the bar from row 3 to 2 and then to 1, where Left leaves the table backward.
// That way out stores nothing, so table_row keeps its starting value 3 although the bar was on 1.
TEST_F(EntryTest, TableLeftOnRowOneGoesBackWithoutStoringTheRow) {
    open_view({1, 2, 3});
    table_row = 3;
    con.key(platform::bios::kShiftTab, kShiftLeft)
        .key(platform::bios::kShiftTab, kShiftLeft)
        .key(platform::bios::kLeft);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_EQ(screen::last_key(), screen::key::Left);
    EXPECT_EQ(table_row, 3);
    // The table field keeps its entered mark (it is tied to a repeat group).
    EXPECT_TRUE(screen::current_screen()->fields[1].entered);
}

TEST_F(EntryTest, TableEscGoesBackToFieldOne) {
    open_view({1});
    table_row = 1;
    con.key(platform::bios::kEsc);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_EQ(screen::last_key(), screen::key::Esc);
    EXPECT_EQ(bar(), 0);
}

TEST_F(EntryTest, TableOtherKeysBeep) {
    open_view({1, 2});
    table_row = 2;
    int after = 0;
    // F2 and Ctrl-A are neither movement nor choosing keys: each beeps and leaves the bar on row
    // 2.
    con.key(platform::bios::function_key(2)).key(platform::bios::ctrl_letter('A'), kCtrl).then([&] { after = bar(); });
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(con.beeps().size(), 2u);
    EXPECT_EQ(after, 2);
    EXPECT_EQ(screen::chosen_item(), 2);
}

// With all sixteen rows filled, Tab on the last one does not wrap to row 1; it completes the field
// without a choice.
TEST_F(EntryTest, TableTabOnRowSixteenCompletes) {
    std::vector<int> all;
    for (int r = 1; r <= 16; ++r) all.push_back(r);
    open_view(all);
    table_row = 16;
    con.key(platform::bios::kTab);
    ASSERT_TRUE(entry());
    EXPECT_EQ(table_row, 16);
    EXPECT_EQ(screen::last_key(), screen::key::Tab);
    EXPECT_EQ(screen::chosen_item(), 0);
}

TEST_F(EntryTest, TableOutOfRangeStartsOnRowOne) {
    open_view({1, 2});
    // Rows count from 1, so 0 names no row. The bar starts on row 1, and Enter stores that row in
    // place of the 0.
    table_row = 0;
    int first = 0;
    con.then([&] { first = bar(); }).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(table_row, 1);
}

TEST_F(EntryTest, EmptyTableCompletesAtOnce) {
    open_view({});
    // A leftover choice, put there so that the 0 checked below shows entry cleared it.
    screen::set_chosen_item(7);
    table_row = 1;
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 2);
    EXPECT_EQ(screen::chosen_item(), 0);
    EXPECT_EQ(con.waits(), 0u);
    // A table passed for want of loans gets no entered mark, so backward movement does not stop in
    // it.
    EXPECT_FALSE(screen::current_screen()->fields[1].entered);
}

TEST_F(EntryTest, TableAreaKeepsItsColoursAroundTheBar) {
    open_view({1, 2, 3});
    table_row = 2;
    con.key(platform::bios::kDown).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    // bar() looks at column 18 only; this checks the full width of the sixteen rows, columns 18 to
    // 62, so a bar put back only in part is caught too.
    for (int r = 7; r <= 22; ++r) {
        for (int c = 18; c <= 62; ++c) ASSERT_EQ(con.attr(r, c), 0x31) << r << "," << c;
    }
}

// ---- Pause field -----------------------------------------------------------

TEST_F(EntryTest, PauseFieldWaitsForOneKey) {
    // Any key that does not move backward completes the pause field itself. Esc and Up go back,
    // and as fields 2 to 5 were never entered they end in field 1.
    const struct {
        platform::KeyEvent key;
        int stopped;
    } cases[] = {
        {{platform::bios::word_for_char('x'), 0}, 6},
        {{platform::bios::kEnter, 0}, 6},
        {{platform::bios::kCtrlEnter, kCtrl}, 6},  // an ending key completes it too
        {{platform::bios::kEsc, 0}, 1},
        {{platform::bios::kUp, 0}, 1},
    };
    for (const auto& c : cases) {
        restart_layer();
        screen::clear_ending_keys();
        screen::add_ending_key(screen::key::CtrlEnter);
        open_form();
        ASSERT_TRUE(entry());
        screen::start_next_entry_at(6);
        // Copied just before the key is read: the pause field must paint nothing, so the cells
        // have to be the same afterwards.
        const platform::VideoMemory before = con.video();
        con.key(c.key.word, c.key.shift);
        ASSERT_TRUE(entry());
        EXPECT_EQ(screen::field_stopped(), c.stopped) << c.key.word;
        EXPECT_EQ(con.video().cells, before.cells);
        EXPECT_FALSE(con.cursor().visible);
    }
}

}  // namespace
}  // namespace vm::test
