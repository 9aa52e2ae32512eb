// The halt: the "Program Halt" window, the dump file, the end of the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/fault_files.h"
#include "platform/file_service.h"
#include "runtime/prompts.h"
#include "runtime/dump_file.h"
#include "runtime/halt_window.h"
#include "runtime/runtime_settings.h"
#include "runtime_fixture.h"
#include "screen/keyboard.h"
#include "screen/settings.h"

namespace vm::test {
namespace {

constexpr uint8_t kMsg = 0x4F;
constexpr const char* kDetails =
    "Computer  :PC-AT 80386 8087\r\n"
    "Oper. Sys.:6.22\r\n"
    "-------------------\r\n";

class HaltTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        install_halt();
    }
    int halt_now(uint16_t code, const std::string& subject) {
        return run_to_exit([&] { halt(code, subject); });
    }
    std::string snapshot_row(int r, int col = 1, int len = platform::kCols) const {
        std::string s;
        for (int c = col; c < col + len; ++c) s.push_back(static_cast<char>(snap.at(r, c).ch));
        return s;
    }
    platform::VideoMemory snap;
};

// A trailing-blank-free row of the halt area on a screen snapshot.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(HaltTest, ReportAndDumpFileByteForByte) {
    con.set_now(at(2026, 12, 20, 0, 5));
    set_dos_error(0);
    con.key(bios::kEnter);  // confirms the halt at the end of the run
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    EXPECT_EQ(dump_file(),
              "MIRVANE Version 2.0 Release 2006 12/20/26  0:05 AM\r\n"
              "LENDO.DAT\r\n"
              "ERROR CODE:35 RECORD NOT FOUND\r\n"
              "DOS ERROR :0 \r\n" +
                  std::string(kDetails));
}

TEST_F(HaltTest, NoonAndTheYearAfter1999) {
    con.set_now(at(2026, 12, 20, 12, 5));
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(36, "X"), 255);
    EXPECT_EQ(dump_file().substr(0, 52), "MIRVANE Version 2.0 Release 2006 12/20/26 12:05 PM\r\n");
}

TEST_F(HaltTest, CodeEqualToTheDosErrorShowsDosErrorZero) {
    set_dos_error(2);
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(2, "S"), 255);
    const std::string d = dump_file();
    EXPECT_NE(d.find("\r\nERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 \r\n"), std::string::npos) << d;
}

TEST_F(HaltTest, CodeAbove60IsAnInternalError) {
    set_dos_error(5);
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(1024, "FILE SYSTEM ERROR IN SET"), 255);
    const std::string d = dump_file();
    EXPECT_NE(d.find("\r\nFILE SYSTEM ERROR IN SET\r\nERROR CODE:1024 ** INTERNAL ERROR **\r\nDOS ERROR :5 ACCESS DENIED\r\n"),
              std::string::npos)
        << d;
}

TEST_F(HaltTest, WindowIsShownAgainAtTheEndAndWaitedFor) {
    con.set_now(at(2026, 12, 20, 14, 30));
    fill_pattern();
    con.then([this] { snap = con.video(); }).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    EXPECT_EQ(con.pending(), 0u);
    // The box, its title, its shadow and the prompt.
    EXPECT_EQ(snap.at(8, 10).ch, 0xC9);
    EXPECT_EQ(snap.at(8, 72).ch, 0xBB);
    EXPECT_EQ(snap.at(19, 10).ch, 0xC8);
    EXPECT_EQ(snap.at(19, 72).ch, 0xBC);
    EXPECT_EQ(snap.at(8, 10).attr, kMsg);
    EXPECT_EQ(snap.at(9, 73).ch, 0xB0);
    EXPECT_EQ(snap.at(9, 73).attr, 0x07);
    EXPECT_EQ(snap.at(20, 11).ch, 0xB0);
    EXPECT_EQ(snapshot_row(9, 36, 12), "Program Halt");
    EXPECT_EQ(snap.at(9, 36).attr, kMsg);
    EXPECT_EQ(snapshot_row(18, 29, 25), "Press any key to continue");
    // The four report lines moved up above the free bottom row.
    EXPECT_EQ(trimmed(snapshot_row(13, 12, 59)), "MIRVANE Version 2.0 Release 2006 12/20/26  2:30 PM");
    EXPECT_EQ(trimmed(snapshot_row(14, 12, 59)), "LENDO.DAT");
    EXPECT_EQ(trimmed(snapshot_row(15, 12, 59)), "ERROR CODE:35 RECORD NOT FOUND");
    EXPECT_EQ(trimmed(snapshot_row(16, 12, 59)), "DOS ERROR :0");
    EXPECT_EQ(trimmed(snapshot_row(17, 12, 59)), "");
    EXPECT_EQ(snap.at(16, 12).attr, kMsg);
    // Everything under the box came back, and the cursor went to row 25.
    EXPECT_TRUE(pattern_intact());
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.cursor().col, 1);
    EXPECT_GE(con.restores, 1);
}

TEST_F(HaltTest, WindowPutsBackTheScreenAtOnceAndKeepsTheArea) {
    fill_pattern();
    runtime::show_halt_report("FIRST LINE\r\nSECOND");
    EXPECT_TRUE(pattern_intact());
    EXPECT_TRUE(runtime::halt_pending());
    EXPECT_EQ(trimmed(runtime::halt_area_row(6)), "FIRST LINE");
    EXPECT_EQ(trimmed(runtime::halt_area_row(7)), "SECOND");
    // The next text goes on after the unfinished line, on the same row.
    runtime::show_halt_report(" CONTINUED\r\n");
    EXPECT_EQ(trimmed(runtime::halt_area_row(5)), "FIRST LINE");
    EXPECT_EQ(trimmed(runtime::halt_area_row(6)), "SECOND CONTINUED");
    EXPECT_EQ(trimmed(runtime::halt_area_row(7)), "");
    EXPECT_TRUE(pattern_intact());
}

TEST_F(HaltTest, LongLinesWrapAtColumn70) {
    const std::string sixty(60, 'x');  // one more than the area is wide
    runtime::show_halt_report(sixty + "y");
    EXPECT_EQ(runtime::halt_area_row(6), std::string(59, 'x'));
    EXPECT_EQ(trimmed(runtime::halt_area_row(7)), "xy");
}

// A subject of six lines makes a report of nine.
const char* kLongSubject = "L1\nL2\nL3\nL4\nL5\nL6";

TEST_F(HaltTest, LongReportPausesAfterEightLinesWithPauseOn) {
    runtime::runtime_settings().pause = true;
    bool pending_while_paused = true;
    platform::VideoMemory end_snap;
    con.then([&] {
           snap = con.video();
           pending_while_paused = runtime::halt_pending();
       })
        .key(bios::kEnter)
        .then([&] { end_snap = con.video(); })
        .key(bios::kEnter);
    EXPECT_EQ(halt_now(35, kLongSubject), 255);
    EXPECT_EQ(con.pending(), 0u);  // two keys: the pause and the end of the run
    EXPECT_FALSE(pending_while_paused);
    EXPECT_EQ(snapshot_row(18, 29, 25), "Press any key to continue");
    // Eight lines ended: the first is gone, the eighth is on row 16.
    EXPECT_EQ(trimmed(snapshot_row(10, 12, 59)), "L1");
    EXPECT_EQ(trimmed(snapshot_row(16, 12, 59)), "ERROR CODE:35 RECORD NOT FOUND");
    EXPECT_EQ(trimmed(snapshot_row(17, 12, 59)), "");
    // At the end the ninth line is there too.
    EXPECT_EQ(end_snap.at(16, 12).ch, 'D');
}

TEST_F(HaltTest, LongReportDoesNotPauseWithPauseOff) {
    runtime::runtime_settings().pause = false;
    con.then([&] { snap = con.video(); }).key(bios::kEnter).then([] {}).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, kLongSubject), 255);
    EXPECT_EQ(con.pending(), 2u);  // only the end of the run waited
    // The first wait already shows the whole report.
    EXPECT_EQ(trimmed(snapshot_row(16, 12, 59)), "DOS ERROR :0");
    EXPECT_EQ(trimmed(snapshot_row(10, 12, 59)), "L2");
}

TEST_F(HaltTest, SecondHaltAppendsToTheDumpFile) {
    con.set_now(at(2026, 12, 20, 9, 1));
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "FIRST"), 255);
    const std::string first = dump_file();

    // A second run of the program.
    reset_all_layers();
    install_halt();
    con.set_now(at(2026, 12, 21, 10, 2));
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(36, "SECOND"), 255);
    const std::string both = dump_file();
    ASSERT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(both.substr(first.size()),
              "MIRVANE Version 2.0 Release 2006 12/21/26 10:02 AM\r\nSECOND\r\nERROR CODE:36 INVALID DATA FILE\r\n"
              "DOS ERROR :0 \r\n" +
                  std::string(kDetails));
}

TEST_F(HaltTest, DumpFileThatCannotBeCreatedLeavesTheHaltGoingOn) {
    // A folder in the way of the file.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("MIRVANE.DMP")));
    con.then([&] { snap = con.video(); }).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    EXPECT_EQ(con.pending(), 0u);
    EXPECT_EQ(snapshot_row(9, 36, 12), "Program Halt");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("MIRVANE.DMP")));
}

TEST_F(HaltTest, DumpFileInAReadOnlyFolderLeavesTheHaltGoingOn) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    EXPECT_FALSE(file_exists(dir.file("MIRVANE.DMP")));
    ::chmod(dir.path().c_str(), 0755);
}

TEST_F(HaltTest, DumpFileInAMissingFolderLeavesTheHaltGoingOn) {
    con.set_directory(dir.file("gone"));
    con.then([&] { snap = con.video(); }).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    EXPECT_EQ(snapshot_row(9, 36, 12), "Program Halt");
    EXPECT_FALSE(file_exists(dir.file("gone")));
}

TEST_F(HaltTest, DiskFullWhileWritingTheDumpAsksAndRetries) {
    platform::PosixFileService posix;
    platform::FaultFileService faults(posix);
    platform::set_files(&faults);
    platform::set_critical_handler(runtime::critical_handler);
    faults.fail_at(1, platform::FaultFileService::kWrite, ENOSPC);
    con.set_now(at(2026, 12, 20, 0, 5));
    con.then([&] { snap = con.video(); }).type("r").key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    platform::set_files(nullptr);
    EXPECT_TRUE(faults.fired());
    EXPECT_EQ(snapshot_row(11, 23, 29), "Error on disk C: during write");
    // Nothing of the report was lost by the retry.
    EXPECT_EQ(dump_file(),
              "MIRVANE Version 2.0 Release 2006 12/20/26  0:05 AM\r\n"
              "LENDO.DAT\r\n"
              "ERROR CODE:35 RECORD NOT FOUND\r\n"
              "DOS ERROR :0 \r\n" +
                  std::string(kDetails));
}

TEST_F(HaltTest, AbortWhileWritingTheDumpStillEndsTheRunOnce) {
    platform::PosixFileService posix;
    platform::FaultFileService faults(posix);
    platform::set_files(&faults);
    platform::set_critical_handler(runtime::critical_handler);
    faults.fail_at(1, platform::FaultFileService::kWrite, ENOSPC);
    con.type("a").then([&] { snap = con.video(); }).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    platform::set_files(nullptr);
    // The halt still asked for its key, and the terminal was given back once.
    EXPECT_EQ(con.pending(), 0u);
    EXPECT_EQ(snapshot_row(18, 29, 25), "Press any key to continue");
    EXPECT_EQ(con.restores, 1);
}

TEST_F(HaltTest, ExistingDumpFileIsAppendedNotReplaced) {
    write_file(dir.file("MIRVANE.DMP"), {'O', 'L', 'D', '\r', '\n'});
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "S"), 255);
    EXPECT_EQ(dump_file().substr(0, 12), "OLD\r\nMIRVANE");
}

data::OpenFileInfo info(int handle, const char* kind, char state, const std::string& path) {
    data::OpenFileInfo f{handle, kind, state, std::string()};
    f.path = path;
    return f;
}

TEST_F(HaltTest, OpenFileLines) {
    const std::string long_path = "/" + std::string(99, 'p');
    EXPECT_EQ(runtime::open_file_line(1, info(5, "FILE", 'O', "/t/LENDO.DAT")), "  1| 05 FILE O /t/LENDO.DAT");
    EXPECT_EQ(runtime::open_file_line(2, info(6, "KEY", ' ', "/t/LENDO.K01")), "  2| 06  KEY   /t/LENDO.K01");
    EXPECT_EQ(runtime::open_file_line(3, info(0x1A, nullptr, ' ', "")), "  3| 1A OTHR");
    EXPECT_EQ(runtime::open_file_line(12, info(7, "INDEXED", 'C', "A")), " 12| 07 INDE C A");
    EXPECT_EQ(runtime::open_file_line(4, info(8, "FILE", 'S', long_path)), "  4| 08 FILE S " + long_path.substr(0, 78));
}

TEST_F(HaltTest, DumpListsTheOpenLoanFile) {
    data::CREATE(data::TAP());
    ASSERT_EQ(error_code(), 0);
    con.key(bios::kEnter);
    EXPECT_EQ(halt_now(40, "LENDO.DAT"), 255);
    const std::string d = dump_file();
    const size_t at_list = d.find("Oper. Sys.:6.22\r\nOpen Files:\r\n  1| ");
    ASSERT_NE(at_list, std::string::npos) << d;
    EXPECT_NE(d.find("LENDO.DAT\r\n  2| "), std::string::npos) << d;
    EXPECT_NE(d.find("LENDO.K01\r\n-------------------\r\n"), std::string::npos) << d;
    // The end of the run closed them.
    EXPECT_TRUE(data::open_files().empty());
}

TEST_F(HaltTest, CtrlBreakDuringTheHaltOpensNoStopPrompt) {
    runtime::runtime_settings().pause = true;
    con.press_break().advance(1).then([&] { snap = con.video(); }).key(bios::kEsc).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, kLongSubject), 255);
    EXPECT_EQ(snapshot_row(11, 35, 12), "            ");
    EXPECT_EQ(snapshot_row(18, 29, 25), "Press any key to continue");
}

TEST_F(HaltTest, HaltDuringTheEndOfRunDoesNotLoop) {
    con.then([] { halt(36, "INSIDE THE END"); }).key(bios::kEnter).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "FIRST"), 255);
    const std::string d = dump_file();
    EXPECT_NE(d.find("FIRST"), std::string::npos);
    EXPECT_NE(d.find("INSIDE THE END"), std::string::npos);
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_GE(con.restores, 1);
}

TEST_F(HaltTest, TerminateDuringTheLastKeyWaitStillEndsTheRun) {
    con.terminate();
    EXPECT_EQ(halt_now(35, "S"), 255);
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.restores, 1);
}

TEST_F(HaltTest, MessageAttributeColoursTheWindow) {
    screen::settings().message_attr = 0x1E;
    con.then([&] { snap = con.video(); }).key(bios::kEnter);
    EXPECT_EQ(halt_now(35, "S"), 255);
    EXPECT_EQ(snap.at(8, 10).attr, 0x1E);
    EXPECT_EQ(snap.at(13, 12).attr, 0x1E);
}

}  // namespace
}  // namespace vm::test
