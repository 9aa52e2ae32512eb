// Pastes and Ctrl-L through the whole program, as a terminal sends them
// (bracketed paste, CSI 200~ ... CSI 201~): a paste types into the text
// field being edited and its line breaks complete nothing, so no loan is
// saved, no form opened or confirmed by it; where no text is typed a paste is
// refused with one error tone. Ctrl-L repaints where nothing gives it a
// meaning of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "data/record_ops.h"
#include "platform/bios_keys.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

// The add form opened on the empty table: its fields start at column 15,
// borrower on row 11, tape on 12, comment on 13; the message on row 10.
constexpr int kFieldCol = 15;
constexpr int kBorrowRow = 11;
constexpr int kTapeRow = 12;
constexpr int kCommentRow = 13;
constexpr int kMessageRow = 10;
const std::string kAddMessage = "     Record will be Added     ";

std::string paste(const std::string& text) { return "\x1b[200~" + text + "\x1b[201~"; }

// Four lines, as copied from a mail: 31 characters without the line breaks.
const std::string kFourLines = "Jane Doe\nT777\r\nreturned late\nthanks\n";
const std::string kFourLinesJoined = "Jane DoeT777returned latethanks";

class PasteTest : public ProgramTest {
protected:
    // Menu, then the empty table opens the add form.
    void open_add_form() { con.key(platform::bios::kEnter); }
    // A fresh run of the program in the folder, with n loans (none: no files).
    void fresh_run(int loans) {
        reset_all_layers();
        con.clear_script();
        con.clear_beeps();
        ::unlink(dir.file("LENDO.DAT").c_str());
        ::unlink(dir.file("LENDO.K01").c_str());
        if (loans > 0) make_numbered_loans(loans);
    }
    // Whether the screen showed the text anywhere when the script ended.
    bool final_screen_has(const std::string& text) const {
        for (int row = 1; row <= platform::kRows; ++row)
            if (con.final_text(row).find(text) != std::string::npos) return true;
        return false;
    }
};

constexpr const char* kTableTitle = "VOLMARIS - View Edit Screen";
constexpr const char* kStopTitle = "Program Stop";

// A paste of four lines into each field of the add form: the field holds
// what fits of the text without its line breaks, one error tone says the
// rest did not fit, entry stays in that field, the form stays open and no
// loan is saved.
TEST_F(PasteTest, SeveralLinesIntoEachFieldOfTheAddFormSaveNothing) {
    struct Case {
        const char* field;
        int row;
        int width;
        std::string before;  // typed to reach the field
    };
    const Case cases[] = {
        {"borrower", kBorrowRow, 30, ""},
        {"tape", kTapeRow, 10, "Bob\r"},
        {"comment", kCommentRow, 30, "Bob\rT-1\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        fresh_run(0);
        open_add_form();
        con.terminal_input(c.before);
        con.terminal_input(paste(kFourLines));
        ASSERT_EQ(run_program(), kScriptEnded);
        const std::string fits = kFourLinesJoined.substr(0, static_cast<size_t>(c.width));
        EXPECT_EQ(con.final_text(c.row, kFieldCol, c.width), fits);
        EXPECT_EQ(audible_beeps(), 1);
        EXPECT_EQ(con.final_cursor().row, c.row);
        EXPECT_TRUE(con.final_cursor().visible);
        EXPECT_EQ(con.final_text(kMessageRow, 26, 30), kAddMessage);
        EXPECT_EQ(loans_in_file(), 0u);
    }
}

// Pasted text is typed as if typed, and the user completes each field
// with a key: the loan saved holds exactly the pasted text.
TEST_F(PasteTest, PastedTextIsSavedWhenTheUserCompletesTheFields) {
    open_add_form();
    con.terminal_input(paste("Jane Doe\n") + "\r");
    con.terminal_input(paste("\r\nT-7\r\n") + "\r");
    con.terminal_input(paste("late\tagain") + "\r");
    ASSERT_EQ(run_program(), kScriptEnded);
    ASSERT_EQ(loans_in_file(), 1u);
    data::OPEN(data::TAP());
    ASSERT_EQ(data::GET(data::TAP(), 1), 0);
    EXPECT_EQ(data::field_text(data::RECORD().borrow, 30), "Jane Doe");
    EXPECT_EQ(data::field_text(data::RECORD().tape, 10), "T-7");
    EXPECT_EQ(data::field_text(data::RECORD().comment, 30), "late    again");  // Tab: the next tab stop
    data::CLOSE(data::TAP());
    EXPECT_EQ(audible_beeps(), 0);
}

// The error tone sounds once for each paste that does not fit, and again
// for a typed key that does not fit after it.
TEST_F(PasteTest, TheErrorToneSoundsOncePerPaste) {
    open_add_form();
    con.terminal_input("Bob\r");
    con.terminal_input(paste("T-1234567890abc"));  // 15 characters into 10
    con.then([&] { EXPECT_EQ(audible_beeps(), 1); });
    con.terminal_input(paste("xyz"));
    con.then([&] { EXPECT_EQ(audible_beeps(), 2); });
    con.terminal_input("q");
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(audible_beeps(), 3);
    EXPECT_EQ(con.final_text(kTapeRow, kFieldCol, 10), "T-12345678");
    EXPECT_EQ(loans_in_file(), 0u);
}

// Where no text is typed (the menu, the loan table, the delete
// confirmation), a paste is no keys at all: one error tone, and nothing is
// chosen, opened or deleted, whatever it holds.
TEST_F(PasteTest, APasteChoosesOpensAndConfirmsNothing) {
    struct Case {
        const char* where;
        int loans;
        std::string before;
        const char* shown;  // still on the screen afterwards
    };
    const Case cases[] = {
        {"menu", 0, "", "View Or Edit Loaned Tapes"},
        {"table", 3, "\r", kTableTitle},
        {"delete confirmation", 3, std::string("\r") + "\x1b[3~", "Press Enter to Delete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        fresh_run(c.loans);
        con.terminal_input(c.before);
        con.terminal_input(paste("v\r\n\x1b[2~\x1b[3~\ry\r\n"));
        ASSERT_EQ(run_program(), kScriptEnded);
        EXPECT_EQ(audible_beeps(), 1);
        EXPECT_TRUE(final_screen_has(c.shown));
        if (c.loans > 0) {
            EXPECT_EQ(loans_in_file(), static_cast<uint32_t>(c.loans));
        } else {
            EXPECT_FALSE(final_screen_has(kTableTitle));  // nothing chosen
        }
        if (std::string(c.where) == "table") {
            EXPECT_FALSE(final_screen_has("Record"));  // no form opened
        }
    }
}

// A paste that wakes a blanked screen is dropped whole: it was made blind.
TEST_F(PasteTest, APasteThatWakesTheScreenIsDroppedWhole) {
    open_add_form();
    con.advance(10 * platform::kTicksPerMinute + 1);
    con.terminal_input(paste("Bob"));
    con.terminal_input("A");
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(con.final_text(kBorrowRow, kFieldCol, 4), "A   ");
    EXPECT_EQ(audible_beeps(), 0);
}

// Ctrl-L (typed, or through the kitty protocol) repaints the terminal in
// the menu, the table, a text field and the stop prompt, where nothing
// gives it a meaning: no error tone, nothing typed or moved.
TEST_F(PasteTest, CtrlLRepaintsWhereNothingGivesItAMeaning) {
    struct Case {
        const char* where;
        int loans;
        std::string before;
    };
    const Case cases[] = {
        {"menu", 0, ""},
        {"table", 3, "\r"},
        {"text field", 0, "\rBo"},
    };
    for (const Case& c : cases) {
        for (const std::string& ctrl_l : {std::string("\x0c"), std::string("\x1b[108;5u")}) {
            SCOPED_TRACE(std::string(c.where) + (ctrl_l.size() > 1 ? " (kitty)" : ""));
            fresh_run(c.loans);
            con.terminal_input(c.before);
            platform::VideoMemory before;
            platform::Cursor cursor_before;
            int repaints_before = 0;
            con.then([&] {
                before = con.video();
                cursor_before = con.cursor();
                repaints_before = con.repaints();
            });
            con.terminal_input(ctrl_l);
            ASSERT_EQ(run_program(), kScriptEnded);
            EXPECT_EQ(con.repaints() - repaints_before, 1);
            EXPECT_EQ(audible_beeps(), 0);
            EXPECT_TRUE(con.final_video().cells == before.cells);
            EXPECT_EQ(con.final_cursor().row, cursor_before.row);
            EXPECT_EQ(con.final_cursor().col, cursor_before.col);
        }
    }
}

// The stop prompt (Ctrl-Break) answers Ctrl-L the same way, and Enter still
// goes on from it.
TEST_F(PasteTest, CtrlLRepaintsTheStopPrompt) {
    con.press_break();
    con.then([&] { EXPECT_EQ(con.text(11, 35, 12), kStopTitle); });
    con.terminal_input("\x0c");
    con.then([&] {
        EXPECT_EQ(con.repaints(), 1);
        EXPECT_EQ(con.text(11, 35, 12), kStopTitle);
    });
    con.terminal_input("\r");
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(audible_beeps(), 0);
    EXPECT_FALSE(final_screen_has(kStopTitle));
    EXPECT_TRUE(final_screen_has("View Or Edit Loaned Tapes"));
}

// The delete confirmation completes on any key: Ctrl-L is such a key there
// (the form answers it with the error tone, as any key but Enter), and
// nothing is repainted or deleted.
TEST_F(PasteTest, CtrlLKeepsItsMeaningInTheDeleteConfirmation) {
    make_numbered_loans(3);
    con.terminal_input(std::string("\r") + "\x1b[3~");
    con.terminal_input("\x0c");
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(con.repaints(), 0);
    EXPECT_EQ(audible_beeps(), 1);
    EXPECT_EQ(loans_in_file(), 3u);
    EXPECT_EQ(con.final_text(kMessageRow, 26, 30), "     Press Enter to Delete    ");
}

}  // namespace
}  // namespace vm::test
