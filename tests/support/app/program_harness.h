// Runs VOLMARIS headless: a temporary folder as the current directory, the
// scripted console, and every layer back in its start state for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/platform/scripted_console.h"
#include "support/platform/temp_dir.h"

namespace vm::test {

// Puts every layer back as at program start.
void reset_all_layers();

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs start-up, VOLMARIS and the end of the run on the script. Returns
    // the exit code, or kScriptEnded when the script ran out first (the
    // screen at that moment is con.final_video()).
    static constexpr int kScriptEnded = -1;
    int run_program(const std::string& tail = "");

    // Creates the loan file in the folder with loans of these borrowers (tape
    // "T" + number), in this order; commits off while building.
    void make_loans(const std::vector<std::string>& borrowers);
    void make_numbered_loans(int n);  // "LOAN 01" ... ascending

    // The loan table as shown when the script ended: borrower column of rows
    // 1 to 16, trailing blanks removed, and the row the bar is on (0: none).
    std::vector<std::string> table_borrowers() const;
    int bar_row() const;

    // The error tones the program sounded (not the silent ones).
    int audible_beeps() const;
    // The loans in the folder's loan file, opened and closed for the count.
    uint32_t loans_in_file();

    platform::ScriptedConsole con;
    TempDir dir;

private:
    std::string old_cwd_;
};

// Screen position of the loan table: row 1 of the table is screen row 7, the
// table spans columns 18 to 62, the borrower column starts at 19 and the tape
// column at 52.
constexpr int kTableTop = 7;
constexpr int kTableLeft = 18;
constexpr int kTableWidth = 45;
constexpr int kBorrowCol = 19;
constexpr int kTapeCol = 52;
constexpr uint8_t kBarAttr = 0x13;
constexpr uint8_t kTableAttr = 0x31;

}  // namespace vm::test
