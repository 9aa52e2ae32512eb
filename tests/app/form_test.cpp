// The loan form through the whole program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "data/integrity.h"
#include "data/record_ops.h"
#include "platform/bios_keys.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

// The form opened from table row 1 stands in rows 8 to 15; its fields start
// at column 15: borrower on row 11, tape on 12, comment on 13.
constexpr int kBorrowRow = 11;
constexpr int kTapeRow = 12;
constexpr int kFieldCol = 15;

class FormTest : public ProgramTest {};

TEST_F(FormTest, BlankBorrowerIsRefusedByEnterAndByCtrlEnter) {
    for (uint16_t word : {platform::bios::kEnter, platform::bios::kCtrlEnter}) {
        // Both keys run in one test, so the program's state, the script and the beep list are
        // cleared each time; without clear_beeps the second pass would count two beeps instead of
        // one.
        reset_all_layers();
        con.clear_script();
        con.clear_beeps();
        // The first Enter takes the menu's first item. With no loans in the file the add form
        // opens at once, so the second key already falls on the blank borrower field.
        con.key(platform::bios::kEnter).key(word);
        ASSERT_EQ(run_program(), kScriptEnded);
        EXPECT_EQ(audible_beeps(), 1) << word;
        EXPECT_EQ(con.final_cursor().row, kBorrowRow) << word;
        EXPECT_EQ(con.final_cursor().col, kFieldCol) << word;
    }
}

TEST_F(FormTest, BlankTapeIsRefusedAfterCtrlEnterInTheTapeField) {
    // The borrower is filled in and left with Enter, so the single beep expected below can only
    // come from the blank tape.
    con.key(platform::bios::kEnter).type("Bob").key(platform::bios::kEnter).key(platform::bios::kCtrlEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(audible_beeps(), 1);
    EXPECT_EQ(con.final_cursor().row, kTapeRow);
    EXPECT_EQ(loans_in_file(), 0u);
}

TEST_F(FormTest, EscInTheTapeFieldMovesBackOneField) {
    con.key(platform::bios::kEnter).type("Bob").key(platform::bios::kEnter).key(platform::bios::kEsc);
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(con.final_cursor().row, kBorrowRow);
    // Stepping back keeps what was typed: the borrower field still shows its text.
    EXPECT_EQ(con.final_text(kBorrowRow, kFieldCol, 3), "Bob");
}

TEST_F(FormTest, AddWithoutCommentStoresThirtySpaces) {
    con.key(platform::bios::kEnter)
        .type("Carol")
        .key(platform::bios::kEnter)
        .type("T9")
        .key(platform::bios::kEnter)
        .key(platform::bios::kEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    data::OPEN(data::TAP());
    ASSERT_EQ(data::GET(data::TAP(), 1), 0);
    // The raw 30 bytes are compared because field_text drops the padding, as the borrower check
    // below shows; through it, a comment stored without its spaces could go unnoticed.
    EXPECT_EQ(std::string(data::RECORD().comment, 30), std::string(30, ' '));
    EXPECT_EQ(data::field_text(data::RECORD().borrow, 30), "Carol");
    data::CLOSE(data::TAP());
}

TEST_F(FormTest, DeleteRefusesALetterThenDeletesOnEnter) {
    make_numbered_loans(5);
    con.key(platform::bios::kEnter).key(platform::bios::kDel);
    // A then step runs when the script reaches it, between two keys, so it sees the form while it
    // is still open; final_text would show only the end of the run.
    con.then([&] { EXPECT_EQ(con.text(10, 26, 30), "     Press Enter to Delete    "); });
    con.type("x");
    con.then([&] {
        EXPECT_EQ(audible_beeps(), 1);
        // The refused letter leaves the form open with the loan still in it; the Enter that
        // follows is what deletes.
        EXPECT_EQ(con.text(11, kFieldCol, 7), "LOAN 01");
    });
    con.key(platform::bios::kEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(table_borrowers()[0], "LOAN 02");
    EXPECT_EQ(loans_in_file(), 4u);
    EXPECT_TRUE(data::check_folder(dir.path()).problems.empty());
}

// The delete confirmation takes Enter or Ctrl-Enter; from a full page of 16
// the rows close up and the row under the last loan is blank, borrower,
// tape and all.
TEST_F(FormTest, DeleteFromAFullPageLeavesNoStaleRow) {
    struct Case {
        const char* name;
        int row;  // the loan deleted, by its table row
        uint16_t confirm;
    };
    // First, last and middle rows: deleting row 1 moves all the others up, row 9 only those below
    // it, and row 16 none, so there the last row just has to go blank.
    const Case cases[] = {
        {"row 1, Enter", 1, platform::bios::kEnter},
        {"row 1, Ctrl-Enter", 1, platform::bios::kCtrlEnter},
        {"row 16, Enter", 16, platform::bios::kEnter},
        {"row 9, Ctrl-Enter", 9, platform::bios::kCtrlEnter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all_layers();
        con.clear_script();
        TempDir fresh;
        // The program works on the files in the current folder, so each case moves to a fresh one
        // before its sixteen loans are made.
        ASSERT_EQ(::chdir(fresh.path().c_str()), 0);
        make_numbered_loans(16);
        con.key(platform::bios::kEnter);
        // The bar starts on row 1, so row n takes n - 1 presses of Down: none for row 1, fifteen
        // for row 16.
        for (int r = 1; r < c.row; ++r) con.key(platform::bios::kDown);
        con.key(platform::bios::kDel).key(c.confirm);
        ASSERT_EQ(run_program(), kScriptEnded);
        const std::vector<std::string> rows = table_borrowers();
        int want = 1;
        for (int r = 0; r < 15; ++r, ++want) {
            // Skips the deleted loan's number. With row 9 deleted, rows 1 to 8 expect loans 1 to
            // 8, then want goes from 9 to 10 and row 15 expects loan 16. With row 16 deleted the
            // skip never happens.
            if (want == c.row) ++want;
            const std::string name = std::string(want < 10 ? "LOAN 0" : "LOAN ") + std::to_string(want);
            EXPECT_EQ(rows[static_cast<size_t>(r)], name) << "row " << r + 1;
        }
        EXPECT_EQ(con.final_text(kTableTop + 15, kTableLeft + 1, kTableWidth - 2), std::string(kTableWidth - 2, ' '));
        EXPECT_EQ(loans_in_file(), 15u);
        EXPECT_TRUE(data::check_folder(fresh.path()).problems.empty());
        // Back to the fixture's folder before fresh goes out of scope, so the process is not left
        // standing in a folder that belongs to a finished case.
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
}

TEST_F(FormTest, ChangeOnlyTheCommentKeepsThePlace) {
    make_numbered_loans(5);
    con.key(platform::bios::kEnter).key(platform::bios::kDown).key(platform::bios::kEnter);
    // From table row 2 the form stands one row lower: its message on row 11.
    con.then([&] { EXPECT_EQ(con.text(11, 26, 30), "    Record will be Changed    "); });
    // Two Enters pass the borrower and the tape unchanged, the text goes into the comment, and the
    // last Enter stores the record.
    con.key(platform::bios::kEnter).key(platform::bios::kEnter).type("late").key(platform::bios::kEnter);
    ASSERT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(table_borrowers()[1], "LOAN 02");
    // bar_row counts from 1 while table_borrowers is indexed from 0, so both checks speak of the
    // second row.
    EXPECT_EQ(bar_row(), 2);
    data::OPEN(data::TAP());
    ASSERT_EQ(data::GET(data::TAP(), 2), 0);
    EXPECT_EQ(data::field_text(data::RECORD().comment, 30), "late");
    data::CLOSE(data::TAP());
}

// An add or a change the loan file refuses (here a key file from elsewhere
// whose header forbids equal borrowers) shows the stop prompt with the
// refusal's text: Enter goes on with the table as the file holds it, Esc
// ends the run with exit code 0; the file is as it was either way.
TEST_F(FormTest, AnAddOrChangeTheFileRefusesShowsTheStopPrompt) {
    using platform::bios::kEnter;
    struct Case {
        const char* name;
        std::vector<uint16_t> to_save;  // after Enter on the menu opened the table
        uint16_t answer;                // at the stop prompt
        int exit_code;
    };
    const std::vector<uint16_t> add = {platform::bios::kIns};
    const Case cases[] = {
        {"an add, Enter goes on", add, kEnter, kScriptEnded},
        {"an add, Esc quits", add, platform::bios::kEsc, 0},
        {"a change, Enter goes on", {platform::bios::kEnter, platform::bios::kCtrlHome}, kEnter, kScriptEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all_layers();
        con.clear_script();
        TempDir fresh;
        ASSERT_EQ(::chdir(fresh.path().c_str()), 0);
        make_loans({"JONES", "SMITH"});
        std::vector<unsigned char> key = read_file(fresh.file("LENDO.K01"));
        key[28] &= static_cast<unsigned char>(~0x10);  // the header's flags: no equal values
        write_file(fresh.file("LENDO.K01"), key);
        const auto dat = read_file(fresh.file("LENDO.DAT"));
        platform::VideoMemory prompt;
        con.key(kEnter);
        for (uint16_t k : c.to_save) con.key(k, k == platform::bios::kCtrlHome ? platform::kCtrl : 0);
        con.type("SMITH").key(kEnter).key(platform::bios::kCtrlHome, platform::kCtrl).type("T9").key(kEnter);
        con.key(kEnter);  // the comment completed: the loan is saved
        con.then([&] { prompt = con.video(); }).key(c.answer);
        EXPECT_EQ(run_program(), c.exit_code);
        std::string title, text;
        for (int col = 35; col < 47; ++col) title.push_back(static_cast<char>(prompt.at(11, col).ch));
        for (int col = 28; col < 53; ++col) text.push_back(static_cast<char>(prompt.at(13, col).ch));
        EXPECT_EQ(title, "Program Stop");
        EXPECT_NE(text.find("CREATES DUPLICATE KEY"), std::string::npos) << text;
        EXPECT_EQ(read_file(fresh.file("LENDO.DAT")), dat);
        if (c.exit_code == kScriptEnded) {
            const std::vector<std::string> rows = table_borrowers();
            EXPECT_EQ(rows[0], "JONES");
            EXPECT_EQ(rows[1], "SMITH");
            EXPECT_EQ(rows[2], "");
        }
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
}

TEST_F(FormTest, DeleteLeftWithEscChangesNothing) {
    make_numbered_loans(5);
    const auto before = read_file(dir.file("LENDO.DAT"));
    con.key(platform::bios::kEnter).key(platform::bios::kDel).key(platform::bios::kEsc);
    ASSERT_EQ(run_program(), kScriptEnded);
    // The file is compared byte for byte, so even a rewrite that left the same loans on the screen
    // would show.
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")), before);
    EXPECT_EQ(table_borrowers()[0], "LOAN 01");
    EXPECT_EQ(bar_row(), 1);
}

}  // namespace
}  // namespace vm::test
