// The text entry editor of the loan form's fields: every key of its table,
// in overwrite and in insert mode.
#include <vector>

#include "app/screens.h"
#include "screen/settings.h"
#include "support/screen/screen_fixture.h"

namespace vm::test {
namespace {

using platform::KeyEvent;

// The form opened below table row 1: window rows 8 to 15, columns 4 to 77;
// the borrower field is row 11, columns 15 to 44.
constexpr int kBorrowRow = 11;
// A cell at offset n of the field is at column 15 + n: the tests write kFieldCol + 2 for the
// cursor after two typed characters, and offset 30, one past the last cell, is column 45.
constexpr int kFieldCol = 15;

KeyEvent k(uint16_t word, uint8_t shift = 0) { return KeyEvent{word, shift}; }
// Gives one key event for each byte of the string. Only A to Z carry the left Shift flag; other
// characters that need Shift on a keyboard, such as '+', come without it.
std::vector<KeyEvent> chars(const std::string& s) {
    std::vector<KeyEvent> v;
    // Read as unsigned, so that a byte above 0x7F does not turn negative where char is signed.
    for (unsigned char c : s) {
        const bool up = (c >= 'A' && c <= 'Z');
        v.push_back(k(platform::bios::word_for_char(c), up ? platform::kShiftLeft : 0));
    }
    return v;
}
// Joins two key lists. The left one is taken by value, so the caller's list stays as it was. A
// bare braced list cannot be an operand of +, which is why the cases spell out
// std::vector<KeyEvent>{...}.
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The count must not be negative: the cast would turn it into a huge size.
std::vector<KeyEvent> times(int n, KeyEvent e) { return std::vector<KeyEvent>(static_cast<size_t>(n), e); }

const KeyEvent kLeft = k(platform::bios::kLeft), kRight = k(platform::bios::kRight), kHome = k(platform::bios::kHome),
               kEnd = k(platform::bios::kEnd);
const KeyEvent kTab = k(platform::bios::kTab), kShiftTab = k(platform::bios::kShiftTab, platform::kShiftLeft);
const KeyEvent kBs = k(platform::bios::kBackspace), kDel = k(platform::bios::kDel), kIns = k(platform::bios::kIns);
const KeyEvent kPadPlus = k(platform::bios::kPadPlus), kPadMinus = k(platform::bios::kPadMinus),
               kPadStar = k(platform::bios::kPadStar);
const KeyEvent kCtrlHome = k(platform::bios::kCtrlHome, platform::kCtrl),
               kCtrlEnd = k(platform::bios::kCtrlEnd, platform::kCtrl);
const KeyEvent kCtrlBackslash = k(0x2B1C, platform::kCtrl), kF2 = k(platform::bios::function_key(2));
const KeyEvent kEsc = k(platform::bios::kEsc), kEnter = k(platform::bios::kEnter), kDown = k(platform::bios::kDown),
               kUp = k(platform::bios::kUp);

// Every test here follows one pattern: open_form brings the entry to the borrower field, keys are
// queued on the console, and the next entry() call consumes them until a field completes. Anything
// to be seen while editing must be captured by a then() callback queued between the keys.
class TextEditorTest : public ScreenTest {
protected:
    // Opens the form with the borrower field holding `initial` and enters it.
    void open_form(const std::string& initial, bool insert) {
        // The variable is filled before the form is shown, because show_fields copies it to the
        // screen; opening the screen alone leaves the field blank.
        set_text(borrow, sizeof borrow, initial);
        // Set for each form, since a mode switched with Ins holds for later fields too.
        screen::set_insert_mode(insert);
        // Must come before open_screen: kBorrowRow and kFieldCol hold for the form opened from
        // this position.
        screen::current_position() = screen::Position{7, 18, 1, 45};
        screen::open_screen(app::kTapeUpdateScreen);
        screen::show_fields();
        // This first entry() needs no key, because field 1 is a placeholder that completes by
        // itself. The next call therefore starts in the borrower field, field 2. A failed ASSERT
        // here returns from this helper only, and the calling test goes on.
        ASSERT_TRUE(entry());
        ASSERT_EQ(screen::field_stopped(), 1);
    }
    // Only queues the keys; nothing is handled until entry() runs.
    void script(const std::vector<KeyEvent>& keys) {
        for (const KeyEvent& e : keys) con.key(e.word, e.shift);
    }
};

// One row of the key table: the field's text and mode at the start, the keys, and what must be
// stored. The stored text is given without its trailing blanks, which the loop adds with padded().
struct EditCase {
    const char* name;
    std::string initial;
    bool insert;
    std::vector<KeyEvent> keys;  // Enter is added at the end
    std::string stored;
    // The exact number of beeps for the whole entry, so a stray beep fails a case that expects 0.
    size_t beeps;
};

// Fills all 30 cells without a blank, so an insertion has no room and End has no blank to stop on.
const std::string kFull(30, 'F');

TEST_F(TextEditorTest, KeyTable) {
    // Offsets count from 0. On a full field the first End goes to 29 and the second to 30, where
    // typing beeps. Tab goes to 8, 16, 24 and then 30, as 32 lies outside, so the fifth beeps. In
    // "ABC" two Rights reach offset 2, and Backspace then blanks the B in overwrite mode ("A C")
    // but closes the gap in insert mode ("AC"). Ctrl-backslash moves on one cell at each press and
    // passes the digit unchanged, so four presses turn "abC1" into "ABc1".
    const EditCase cases[] = {
        {"overwrite replaces", "ABC", false, chars("xy"), "xyC", 0},
        {"insert shifts right", "ABC", true, chars("xy"), "xyABC", 0},
        {"insert into a full field beeps", kFull, true, chars("x"), kFull, 1},
        {"typing at the end beeps", kFull, false, std::vector<KeyEvent>{kEnd, kEnd} + chars("x"), kFull, 1},
        {"backspace overwrite blanks", "ABC", false, {kRight, kRight, kBs}, "A C", 0},
        {"backspace insert deletes", "ABC", true, {kRight, kRight, kBs}, "AC", 0},
        {"backspace on the first character", "ABC", false, {kBs}, "ABC", 0},
        {"del deletes under the cursor", "ABC", false, {kRight, kDel}, "AC", 0},
        {"del in insert mode too", "ABC", true, {kDel}, "BC", 0},
        {"del past the end beeps", kFull, false, {kEnd, kEnd, kDel}, kFull, 1},
        {"left on the first character beeps", "ABC", false, {kLeft}, "ABC", 1},
        {"right stops one past the end", kFull, false, times(30, kRight) + std::vector<KeyEvent>{kRight}, kFull, 1},
        {"left then type", "ABC", false, std::vector<KeyEvent>{kRight, kRight, kLeft} + chars("x"), "AxC", 0},
        {"home to the first character", "ABCDEF", false,
         std::vector<KeyEvent>{kRight, kRight, kRight, kHome} + chars("x"), "xBCDEF", 0},
        {"end after the last non-blank", "AB", false, std::vector<KeyEvent>{kEnd} + chars("x"), "ABx", 0},
        {"end on a full field: last cell, then past it", kFull, false, std::vector<KeyEvent>{kEnd} + chars("x"),
         std::string(29, 'F') + "x", 0},
        {"tab to the next multiple of 8", "", false, std::vector<KeyEvent>{kTab} + chars("x"),
         std::string(8, ' ') + "x", 0},
        {"tab twice", "", false, std::vector<KeyEvent>{kTab, kTab} + chars("x"), std::string(16, ' ') + "x", 0},
        {"tab stops one past the end", "", false, std::vector<KeyEvent>{kTab, kTab, kTab, kTab, kTab}, "", 1},
        {"shift-tab to the previous multiple", "", false, std::vector<KeyEvent>{kTab, kTab, kShiftTab} + chars("x"),
         std::string(8, ' ') + "x", 0},
        {"shift-tab below 8 goes to the first", "ABCD", false,
         std::vector<KeyEvent>{kRight, kRight, kRight, kShiftTab} + chars("x"), "xBCD", 0},
        {"shift-tab on the first character beeps", "", false, {kShiftTab}, "", 1},
        {"keypad plus and minus type", "", false, {kPadPlus, kPadMinus}, "+-", 0},
        {"keypad plus in insert mode", "AB", true, {kPadPlus}, "+AB", 0},
        {"keypad star inserts a space", "ABC", false, {kRight, kPadStar}, "A BC", 0},
        {"keypad star in a full field beeps", kFull, false, {kPadStar}, kFull, 1},
        {"ctrl-home blanks everything", "ABC", false, std::vector<KeyEvent>{kRight, kCtrlHome} + chars("x"), "x", 0},
        {"ctrl-end blanks to the end", "ABCDEF", false, {kRight, kRight, kCtrlEnd}, "AB", 0},
        {"ctrl-backslash changes case",
         "abC1",
         false,
         {kCtrlBackslash, kCtrlBackslash, kCtrlBackslash, kCtrlBackslash},
         "ABc1",
         0},
        {"ins switches to insert", "ABC", false, std::vector<KeyEvent>{kIns} + chars("x"), "xABC", 0},
        {"ins switches to overwrite", "ABC", true, std::vector<KeyEvent>{kIns} + chars("x"), "xBC", 0},
        {"other keys beep", "ABC", false, {kF2, k(platform::bios::kPgUp)}, "ABC", 2},
        {"esc after typing restores and stays", "ABC", false, chars("xy") + std::vector<KeyEvent>{kEsc} + chars("z"),
         "zBC", 0},
    };
    // The cases share one fixture, so the state left by one has to be cleared before the next.
    for (const EditCase& c : cases) {
        restart_layer();
        // Keys that a failed case left unread would otherwise be typed into this one.
        con.clear_script();
        con.clear_beeps();
        open_form(c.initial, c.insert);
        // The case's keys go in before the closing Enter, and both are queued before entry() runs.
        script(c.keys);
        con.key(platform::bios::kEnter);
        ASSERT_TRUE(entry()) << c.name;
        // Field 2 is the borrower field, so the closing Enter completed it and no key of the case
        // left it early.
        EXPECT_EQ(screen::field_stopped(), 2) << c.name;
        // Compares all 30 bytes: "xyC" must be followed by 27 blanks, which also catches text left
        // behind a shortened value.
        EXPECT_EQ(text_of(borrow, sizeof borrow), padded(c.stored, 30)) << c.name;
        EXPECT_EQ(con.beeps().size(), c.beeps) << c.name;
        // The field is shown again in its normal colour, cursor hidden.
        EXPECT_EQ(con.text(kBorrowRow, kFieldCol, 30), padded(c.stored, 30)) << c.name;
        // The normal colour is 0x5F, against 0x75 while the field is being edited, so this shows
        // that completion repainted it.
        EXPECT_EQ(con.attr(kBorrowRow, kFieldCol), 0x5F) << c.name;
        EXPECT_FALSE(con.cursor().visible) << c.name;
    }
}

// Bytes as terminals send them, through the key decoder and the console's
// shift state as it starts: the keypad types digits, a reply to a query
// types nothing, and a character code page 437 lacks beeps and leaves the
// field as it was.
TEST_F(TextEditorTest, TerminalInputIntoTheField) {
    // Like EditCase, but the input is raw bytes, so the decoding of escape sequences and UTF-8 is
    // tested along with the editor.
    struct TermCase {
        const char* name;
        std::string initial;
        bool insert;
        std::string bytes;  // Enter is added at the end
        std::string stored;
        // One beep for each character without a form, not for each byte: the two bytes of "ø" and
        // the three of "€" give 2 beeps together.
        size_t beeps;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\xac"
    // followed directly by 5 would be read as one escape. In the kitty sequence 57401;129u, 129 is
    // 1 plus 128 for Num Lock; the digits must be typed with or without it.
    const TermCase cases[] = {
        {"keypad digits (SS3)", "", false, "\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy\x1bOp", "1234567890",
         0},
        {"keypad point and signs", "", false, "\x1bOq\x1bOn\x1bOp\x1bOk\x1bOm", "1.0+-", 0},
        {"keypad digits (kitty)", "", false, "\x1b[57400u\x1b[57401;129u\x1b[57409u", "12.", 0},
        {"keypad star inserts a space", "AB", false, "\x1bOj", " AB", 0},
        {"no form: field unchanged", "ABC", false, "\xc3\xb8", "ABC", 1},
        {"no form: the cursor stays", "ABC", false, "\xc3\xb8x", "xBC", 1},
        {"no form in insert mode", "ABC", true, "S\xc3\xb8ren", "SrenABC", 1},
        {"no form in a word", "", false,
         "S\xc3\xb8ren \xe2\x82\xac"
         "5",
         "Sren 5", 2},
        {"a colour reply while typing", "", false, "ab\x1b]11;rgb:0000/0000/0000\x1b\\cd", "abcd", 0},
        {"a DCS reply ended by BEL", "", false,
         "ab\x1bP1$r0m\x07"
         "cd",
         "abcd", 0},
    };
    for (const TermCase& c : cases) {
        restart_layer();
        con.clear_script();
        con.clear_beeps();
        open_form(c.initial, c.insert);
        // The bytes come ahead of the Enter, so a reply that was not swallowed whole would leave
        // its rest in the stored text.
        con.terminal_input(c.bytes);
        con.key(platform::bios::kEnter);
        ASSERT_TRUE(entry()) << c.name;
        EXPECT_EQ(screen::field_stopped(), 2) << c.name;
        EXPECT_EQ(text_of(borrow, sizeof borrow), padded(c.stored, 30)) << c.name;
        EXPECT_EQ(con.beeps().size(), c.beeps) << c.name;
    }
}

// The tape field has 10 cells, so the next multiple of 8 after offset 8 already lies outside it.
// Tab goes from 0 to 8, then to 10, and the third one beeps and stays.
TEST_F(TextEditorTest, TabInTheTapeFieldNeverLeavesIt) {
    open_form("", false);
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());  // borrower completed
    int col_after_two = 0;
    // The callback runs during entry(), after the second Tab and before the third. It captures by
    // reference, so the variable has to outlive that call.
    con.key(platform::bios::kTab).key(platform::bios::kTab).then([&] { col_after_two = con.cursor().col; });
    con.key(platform::bios::kTab).key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    // Field 3 is the tape field: the third Tab did not move the entry on to another field.
    EXPECT_EQ(screen::field_stopped(), 3);
    EXPECT_EQ(col_after_two, kFieldCol + 10);  // one past the last of 10
    EXPECT_EQ(con.beeps().size(), 1u);
}

// Down stores what was typed and completes the field, unlike Up, which abandons it.
TEST_F(TextEditorTest, DownCompletesLikeEnter) {
    open_form("ABC", false);
    script(chars("x"));
    con.key(platform::bios::kDown);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 2);
    EXPECT_EQ(text_of(borrow, 3), "xBC");
}

TEST_F(TextEditorTest, SelectedColourAndCursorWhileEditing) {
    open_form("AB", false);
    uint8_t attr = 0;
    platform::Cursor cur;
    bool ins_shape_ok = false;
    script(chars("ab"));
    // Colour and cursor are copied while the field is still being edited; after completion it is
    // back in its normal colour with the cursor hidden.
    con.then([&] {
        // Looks at the last cell, far beyond the two typed characters, to show that the colour
        // covers the whole field.
        attr = con.attr(kBorrowRow, kFieldCol + 29);
        cur = con.cursor();
    });
    con.key(platform::bios::kIns).then([&] { ins_shape_ok = con.cursor().start == 4 && con.cursor().end == 7; });
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(attr, 0x75);
    EXPECT_TRUE(cur.visible);
    EXPECT_EQ(cur.row, kBorrowRow);
    EXPECT_EQ(cur.col, kFieldCol + 2);
    EXPECT_EQ(cur.start, 6);
    EXPECT_EQ(cur.end, 7);
    EXPECT_TRUE(ins_shape_ok);
    EXPECT_TRUE(screen::insert_mode());  // holds for later fields
}

TEST_F(TextEditorTest, MonochromeCursorShapes) {
    // Set before the form opens, so that the overwrite cursor is shown in its monochrome shape
    // from the start. The colour test above expects 6 to 7 and 4 to 7 for the same two modes.
    con.set_monochrome(true);
    open_form("", false);
    platform::Cursor over, ins;
    con.then([&] { over = con.cursor(); }).key(platform::bios::kIns).then([&] { ins = con.cursor(); });
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(over.start, 11);
    EXPECT_EQ(over.end, 13);
    EXPECT_EQ(ins.start, 5);
    EXPECT_EQ(ins.end, 13);
}

TEST_F(TextEditorTest, EscTwiceLeavesTheField) {
    open_form("OLD", false);
    std::string shown;
    int col = 0;
    script(chars("NEW"));
    // The first Esc only undoes: the old text is back on the screen, the cursor is on the first
    // character, and the entry is still in the field.
    con.key(platform::bios::kEsc).then([&] {
        shown = con.text(kBorrowRow, kFieldCol, 3);
        col = con.cursor().col;
    });
    // Nothing has been typed since the restore, so this Esc leaves the field.
    con.key(platform::bios::kEsc);
    ASSERT_TRUE(entry());
    EXPECT_EQ(shown, "OLD");
    EXPECT_EQ(col, kFieldCol);
    // Backward to field 1, a placeholder, which completes with the last key Esc.
    EXPECT_EQ(screen::field_stopped(), 1);
    EXPECT_EQ(screen::last_key(), screen::key::Esc);
    EXPECT_EQ(text_of(borrow, 3), "OLD");
    EXPECT_TRUE(con.beeps().empty());
}

// Up works within one entry() call: it drops the text typed in the tape field, goes back to the
// borrower field and goes on editing there. The Enter that follows therefore completes field 2,
// not field 3.
TEST_F(TextEditorTest, UpAbandonsTypingAndGoesBack) {
    open_form("B1", false);
    set_text(tape, sizeof tape, "T1");
    // The tape was set after open_form had shown the fields, so they are shown again to bring T1
    // to the screen.
    screen::show_fields();
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    int row_after_up = 0;
    script(chars("XX"));
    con.key(platform::bios::kUp).then([&] { row_after_up = con.cursor().row; });
    con.key(platform::bios::kEnter);
    ASSERT_TRUE(entry());
    EXPECT_EQ(row_after_up, kBorrowRow);  // back in the borrower field
    EXPECT_EQ(screen::field_stopped(), 2);
    EXPECT_EQ(text_of(tape, 2), "T1");
    // The screen is put back as well as the variable: the abandoned XX must not stay visible.
    EXPECT_EQ(con.text(kBorrowRow + 1, kFieldCol, 2), "T1");
}

// An ending key leaves the typed text on the screen only. The variable keeps its old value until
// the caller asks for it with store_fields.
TEST_F(TextEditorTest, EndingKeyCompletesWithoutStoring) {
    screen::add_ending_key(screen::key::CtrlEnter);
    open_form("", false);
    script(chars("NEW"));
    con.key(platform::bios::kCtrlEnter, platform::kCtrl);
    ASSERT_TRUE(entry());
    EXPECT_EQ(screen::field_stopped(), 2);
    EXPECT_EQ(screen::last_key(), screen::key::CtrlEnter);
    EXPECT_TRUE(screen::last_key_was_ending());
    // Still the 30 blanks of the empty start value, although the screen shows NEW.
    EXPECT_EQ(text_of(borrow, sizeof borrow), std::string(30, ' '));
    EXPECT_EQ(con.text(kBorrowRow, kFieldCol, 3), "NEW");
    screen::store_fields();
    EXPECT_EQ(text_of(borrow, 3), "NEW");
}

// The setting counts as long as no mode has been set. It is changed here after a first read and
// still takes effect, while a mode given to set_insert_mode wins over it.
TEST_F(TextEditorTest, InsertModeStartsFromTheSetting) {
    EXPECT_FALSE(screen::insert_mode());
    screen::screen_settings().insert_mode_start = true;
    EXPECT_TRUE(screen::insert_mode());
    screen::set_insert_mode(false);
    EXPECT_FALSE(screen::insert_mode());
}

TEST_F(TextEditorTest, ShowStoreAndEraseFields) {
    set_text(borrow, sizeof borrow, "SMITH");
    set_text(tape, sizeof tape, "T7");
    set_text(comment, sizeof comment, "SOON");
    screen::current_position() = screen::Position{7, 18, 1, 45};
    screen::open_screen(app::kTapeUpdateScreen);
    EXPECT_EQ(con.text(kBorrowRow, kFieldCol, 5), "     ");  // not shown at opening
    screen::show_fields();
    EXPECT_EQ(con.text(kBorrowRow, kFieldCol, 5), "SMITH");
    EXPECT_EQ(con.text(kBorrowRow + 2, kFieldCol, 4), "SOON");
    EXPECT_EQ(con.attr(kBorrowRow, kFieldCol), 0x5F);
    // Only the first given: that field alone.
    set_text(tape, sizeof tape, "T8");
    set_text(borrow, sizeof borrow, "JONES");
    // The borrower variable now holds JONES, but field 3 alone is shown, so the screen keeps
    // SMITH.
    screen::show_fields(3);
    EXPECT_EQ(con.text(kBorrowRow + 1, kFieldCol, 2), "T8");
    EXPECT_EQ(con.text(kBorrowRow, kFieldCol, 5), "SMITH");
    // Storing goes from the screen to the variable: SMITH replaces the JONES that was never shown.
    screen::store_fields(2);
    EXPECT_EQ(text_of(borrow, 5), "SMITH");
    // Erasing blanks both the variables and the cells of fields 2 to 3; the comment lies outside
    // that range and keeps both.
    screen::erase_fields(2, 3);
    EXPECT_EQ(text_of(borrow, sizeof borrow), std::string(30, ' '));
    EXPECT_EQ(text_of(tape, sizeof tape), std::string(10, ' '));
    EXPECT_EQ(text_of(comment, 4), "SOON");
    EXPECT_EQ(con.text(kBorrowRow, kFieldCol, 5), "     ");
    EXPECT_EQ(con.text(kBorrowRow + 2, kFieldCol, 4), "SOON");
}

}  // namespace
}  // namespace vm::test
