// The runtime frame around the whole program: Ctrl-Break during field entry
// of the main menu, and the end of the run after the menu.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/bios_keys.h"
#include "screen/keyboard.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

class RuntimeProgramTest : public ProgramTest {
protected:
    platform::VideoMemory before, during;
};

TEST_F(RuntimeProgramTest, CtrlBreakInTheMenuAndEnterGoesBackToTheField) {
    uint16_t last_after = 0;
    con.key(platform::bios::kDown)
        .advance(1)
        .then([this] { before = con.video(); })
        .press_break()
        .advance(1)
        .then([this] { during = con.video(); })
        .key(platform::bios::kEnter)
        .then([&] { last_after = screen::last_key(); })
        .advance(1);
    EXPECT_EQ(run_program(), kScriptEnded);
    std::string title, text;
    for (int c = 35; c < 47; ++c) title.push_back(static_cast<char>(during.at(11, c).ch));
    for (int c = 36; c < 46; ++c) text.push_back(static_cast<char>(during.at(13, c).ch));
    EXPECT_EQ(title, "Program Stop");
    EXPECT_EQ(text, "Ctrl-Break");
    EXPECT_EQ(last_after, screen::key::Down);
    // Back in the menu exactly as it was.
    EXPECT_TRUE(con.final_video().cells == before.cells);
}

TEST_F(RuntimeProgramTest, EscInTheCtrlBreakPromptEndsTheProgramWithZero) {
    con.press_break().advance(1).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(con.pending(), 0u);
}

TEST_F(RuntimeProgramTest, QuittingFromTheMenuEndsWithZero) {
    con.key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_FALSE(file_exists(dir.file("MIRVANE.DMP")));
}

TEST_F(RuntimeProgramTest, HaltInTheTableIsShownWrittenAndConfirmed) {
    make_numbered_loans(2);
    std::remove(dir.file("LENDO.K01").c_str());
    // Enter opens the table, whose key file is gone: a halt. The end of the
    // run shows the window again and waits for a key.
    con.key(platform::bios::kEnter).then([this] { during = con.video(); }).key(platform::bios::kEnter);
    EXPECT_EQ(run_program(), 255);
    EXPECT_EQ(con.pending(), 0u);
    std::string title;
    for (int c = 36; c < 48; ++c) title.push_back(static_cast<char>(during.at(9, c).ch));
    EXPECT_EQ(title, "Program Halt");
    const std::vector<unsigned char> dump = read_file(dir.file("MIRVANE.DMP"));
    const std::string d(dump.begin(), dump.end());
    EXPECT_EQ(d.rfind("MIRVANE Version 2.0 Release 2006 ", 0), 0u) << d;
    EXPECT_NE(d.find("\r\n-------------------\r\n"), std::string::npos) << d;
}

// An import cut short: LENDO.NEW holds the new pair beside the old one,
// with the ready marker when the switch was decided.
void leave_interrupted_import(const TempDir& dir, bool decided,
                              const std::function<void(const std::vector<std::string>&)>& make_loans) {
    make_loans({"NEW ONE", "NEW TWO"});
    const std::vector<unsigned char> new_dat = read_file(dir.file("LENDO.DAT"));
    const std::vector<unsigned char> new_key = read_file(dir.file("LENDO.K01"));
    std::remove(dir.file("LENDO.DAT").c_str());
    std::remove(dir.file("LENDO.K01").c_str());
    make_loans({"OLD ONE"});
    const std::string staging = dir.file("LENDO.NEW");
    ASSERT_EQ(::mkdir(staging.c_str(), 0777), 0);
    write_file(staging + "/LENDO.DAT", new_dat);
    write_file(staging + "/LENDO.K01", new_key);
    if (!decided) return;
    // The marker as the switch writes it: the staged and the folder's name
    // of each file, the key file first.
    const std::string marker = "VOLMARIS SWITCH\nLENDO.K01 LENDO.K01\nLENDO.DAT LENDO.DAT\nEND\n";
    write_file(staging + "/READY", std::vector<unsigned char>(marker.begin(), marker.end()));
}

// The next VOLMARIS finishes a decided switch before it opens the files, so
// the table shows the new loans, and removes an undecided one, so the old
// loans stand.
TEST_F(RuntimeProgramTest, TheStartFinishesADecidedSwitchOfTheLoanFiles) {
    leave_interrupted_import(dir, true, [this](const std::vector<std::string>& b) { make_loans(b); });
    con.key(platform::bios::kEnter).advance(1);
    EXPECT_EQ(run_program(), kScriptEnded);
    const std::vector<std::string> rows = table_borrowers();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "NEW ONE");
    EXPECT_EQ(rows[1], "NEW TWO");
    EXPECT_EQ(rows[2], "");
    EXPECT_FALSE(file_exists(dir.file("LENDO.NEW")));
}

TEST_F(RuntimeProgramTest, TheStartRemovesAnUndecidedSwitchAndKeepsTheOldLoans) {
    leave_interrupted_import(dir, false, [this](const std::vector<std::string>& b) { make_loans(b); });
    con.key(platform::bios::kEnter).advance(1);
    EXPECT_EQ(run_program(), kScriptEnded);
    const std::vector<std::string> rows = table_borrowers();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "OLD ONE");
    EXPECT_EQ(rows[1], "");
    EXPECT_FALSE(file_exists(dir.file("LENDO.NEW")));
}

TEST_F(RuntimeProgramTest, TooManyArgumentsNeverStartTheMenu) {
    EXPECT_EQ(run_program("a b c d e f g h i j k l m n o p q r s"), 255);
    EXPECT_EQ(con.printed(), "\r\nToo many arguments on the command line!\r\n");
    EXPECT_FALSE(file_exists(dir.file("LENDO.DAT")));
}

}  // namespace
}  // namespace vm::test
