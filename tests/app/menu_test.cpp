// The main menu through the whole program: start-up, the first run, leaving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/bios_keys.h"
#include "support/platform/deadline.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

// Adds nothing to the harness fixture. GoogleTest builds a new fixture for each test, but cases
// looped over inside one test share it, so those loops reset the layers and the key script
// themselves.
class MenuTest : public ProgramTest {};

TEST_F(MenuTest, FirstRunCreatesEmptyFilesAndShowsTheMenu) {
    // No key is scripted, so the run ends with kScriptEnded while the menu still waits, and the
    // final_ checks read the screen as it stood then.
    EXPECT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")).size(), 191u);
    EXPECT_EQ(read_file(dir.file("LENDO.K01")).size(), 1024u);
    // The menu window, rows 2 to 16 and columns 16 to 65, over light grey on black.
    EXPECT_EQ(con.final_text(2, 16, 50), "\xC9" + std::string(48, '\xCD') + "\xBB");
    EXPECT_EQ(con.final_text(3, 26, 13), "VOLMARIS V1.0");
    EXPECT_EQ(con.final_text(5, 21, 25), "View Or Edit Loaned Tapes");
    EXPECT_EQ(con.final_text(7, 21, 11), "Quit To DOS");
    EXPECT_EQ(con.final_text(15, 31, 21), "> PRESS F1 FOR HELP <");
    // The four cells lie one past each edge of the frame: rows 1 and 17 around rows 2 to 16,
    // columns 15 and 66 around columns 16 to 65. A window drawn one cell too large would change
    // one of them.
    EXPECT_EQ(con.final_attr(1, 1), 0x07);
    EXPECT_EQ(con.final_attr(17, 40), 0x07);
    EXPECT_EQ(con.final_attr(2, 15), 0x07);
    EXPECT_EQ(con.final_attr(2, 66), 0x07);
    // Entry waits in the menu with item 1 highlighted.
    for (int c = 21; c < 46; ++c) EXPECT_EQ(con.final_attr(5, c), 0x3E) << c;
    // "Quit To DOS" has 11 characters, so it fills columns 21 to 31; it must keep 0x1A, the colour
    // of an item that is not highlighted.
    for (int c = 21; c < 32; ++c) EXPECT_EQ(con.final_attr(7, c), 0x1A) << c;
}

TEST_F(MenuTest, ExistingDataFileIsNeverRewritten) {
    make_numbered_loans(3);
    const auto before = read_file(dir.file("LENDO.DAT"));
    const auto key_before = read_file(dir.file("LENDO.K01"));
    // Esc leaves straight from the menu, so only start-up and exit could have touched the files.
    con.key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")), before);
    EXPECT_EQ(read_file(dir.file("LENDO.K01")), key_before);
}

struct LeaveCase {
    const char* name;
    std::vector<platform::KeyEvent> keys;
};

TEST_F(MenuTest, EscCtrlEscAndQuitEndTheProgram) {
    const LeaveCase cases[] = {
        {"Esc", {{platform::bios::kEsc, 0}}},
        {"Ctrl-Esc", {{platform::bios::kEsc, platform::kCtrl}}},
        {"Quit To DOS", {{platform::bios::kDown, 0}, {platform::bios::kEnter, 0}}},
        {"q then Enter", {{platform::bios::word_for_char('q'), 0}, {platform::bios::kEnter, 0}}},
    };
    for (const LeaveCase& c : cases) {
        reset_all_layers();
        con.clear_script();
        for (const auto& k : c.keys) con.key(k.word, k.shift);
        // Exit code 0 tells a real exit from kScriptEnded, which a menu still waiting for keys
        // would give.
        EXPECT_EQ(run_program(), 0) << c.name;
    }
}

TEST_F(MenuTest, CtrlEnterNeverRunsAnItem) {
    // Ctrl-Enter on "Quit To DOS" completes the field but handles no item.
    con.key(platform::bios::kDown).key(platform::bios::kCtrlEnter);
    // The highlight is on the quitting item, so a Ctrl-Enter that ran it would end the run with 0
    // instead.
    EXPECT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(con.final_text(7, 21, 11), "Quit To DOS");
    EXPECT_EQ(con.final_attr(7, 21), 0x3E);
}

TEST_F(MenuTest, KeyFileMissingShowsTheMenuAndTheTableHalts) {
    make_numbered_loans(2);
    // The data file stays, so this is not a first run: start-up must not make the missing half of
    // the pair.
    std::remove(dir.file("LENDO.K01").c_str());
    // The halt's report waits for a key at the end of the run.
    con.key(platform::bios::kEnter).key(platform::bios::kEnter);
    EXPECT_EQ(run_program(), 255);
    EXPECT_FALSE(file_exists(dir.file("LENDO.K01")));
    const auto dump = read_file(dir.file("MIRVANE.DMP"));
    EXPECT_NE(std::string(dump.begin(), dump.end()).find("ERROR CODE:1024"), std::string::npos);
}

TEST_F(MenuTest, DataFileThatIsNoLoanFileIsNeverChanged) {
    struct Bad {
        const char* name;
        // The lambdas below capture nothing, which lets them convert to this plain function
        // pointer.
        void (*make)(const TempDir& d);
    };
    const Bad bads[] = {
        {"a folder", [](const TempDir& d) { std::filesystem::create_directory(d.file("LENDO.DAT")); }},
        {"a foreign file",
         [](const TempDir& d) { write_file(d.file("LENDO.DAT"), std::vector<unsigned char>(300, 'x')); }},
        {"a short file",
         [](const TempDir& d) {
             write_file(d.file("LENDO.DAT"), {'C', '3', 0xA0});
         }},
        {"a pipe", [](const TempDir& d) { ::mkfifo(d.file("LENDO.DAT").c_str(), 0644); }},
    };
    for (const Bad& bad : bads) {
        reset_all_layers();
        con.clear_script();
        TempDir d;
        // The run is given no folder, so the current directory decides which files it meets; it is
        // set back at the end of each case, before d goes out of scope.
        ASSERT_EQ(::chdir(d.path().c_str()), 0);
        bad.make(d);
        // True for the pipe as well as the folder, as neither is a regular file. Their bytes are
        // not compared: a folder has none to read, and opening a pipe for reading normally waits
        // for a writer.
        const bool folder = !std::filesystem::is_regular_file(d.file("LENDO.DAT"));
        const auto before = folder ? std::vector<unsigned char>() : read_file(d.file("LENDO.DAT"));
        // The menu is shown; the table's open of the file halts; the halt is confirmed.
        con.key(platform::bios::kEnter).key(platform::bios::kEnter);
        {
            // An open that waited on the pipe would hang the test; the deadline bounds the run and
            // names the case. Its block ends before the checks on the files.
            const Deadline limit(std::string("the table to refuse a LENDO.DAT that is ") + bad.name);
            EXPECT_EQ(run_program(), 255) << bad.name;
        }
        if (!folder) {
            EXPECT_EQ(read_file(d.file("LENDO.DAT")), before) << bad.name;
        }
        // A refused data file must not gain a new key file beside it either.
        EXPECT_FALSE(file_exists(d.file("LENDO.K01"))) << bad.name;
        const auto dump = read_file(d.file("MIRVANE.DMP"));
        EXPECT_NE(std::string(dump.begin(), dump.end()).find("ERROR CODE:1024"), std::string::npos) << bad.name;
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
}

TEST_F(MenuTest, LeavingTheTableReturnsToTheMenu) {
    make_numbered_loans(2);
    con.key(platform::bios::kEnter).key(platform::bios::kEsc);
    // Esc in the table goes back one level only: leaving the program would give 0 here.
    EXPECT_EQ(run_program(), kScriptEnded);
    EXPECT_EQ(con.final_text(5, 21, 25), "View Or Edit Loaned Tapes");
    EXPECT_EQ(con.final_attr(5, 21), 0x3E);
    // The table's window is gone: its rows below the menu are light grey again.
    EXPECT_EQ(con.final_attr(20, 20), 0x07);
}

}  // namespace
}  // namespace vm::test
