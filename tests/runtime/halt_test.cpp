// The halt: the "Program Halt" window, the dump file, the end of the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/platform/deadline.h"
#include "support/platform/fault_files.h"
#include "platform/file_service.h"
#include "runtime/prompts.h"
#include "runtime/dump_file.h"
#include "runtime/halt_window.h"
#include "runtime/runtime_settings.h"
#include "runtime_fixture.h"
#include "screen/keyboard.h"
#include "screen/settings.h"
#include "support/platform/unprivileged.h"

namespace vm::test {
namespace {

// The window's colour where no test sets another: bright white on red in the text-mode attribute
// encoding. The last test of this group sets 0x1E and expects that instead.
constexpr uint8_t kMsg = 0x4F;
// The part of the dump that follows the report when no file is open. With loan files open, a list
// of them stands between the system line and the dashes, so this text then no longer matches.
constexpr const char* kDetails =
    "Computer  :PC-AT 80386 8087\r\n"
    "Oper. Sys.:6.22\r\n"
    "-------------------\r\n";

// A halt ends the run, so a test works in three steps: it queues keys and callbacks on the
// scripted console, calls halt_now, and then checks what remains, which is the dump file, the note
// on standard error, the restored screen and the snapshots. Whatever is on the screen only for a
// while has to be caught by a queued callback.
class HaltTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Goes after the base set-up. A test that calls reset_runtime_layers to play a second run
        // calls this again before its next halt.
        install_halt();
    }
    // The halt does not come back to its caller: run_to_exit takes the end of the run and hands
    // over its exit code, 255 for the halts here. The script must therefore be queued before this
    // call.
    int halt_now(uint16_t code, const std::string& subject) {
        return run_to_exit([&] { platform::halt(code, subject); });
    }
    // Rows and columns count from 1, and only the characters are taken, not the attributes. The
    // default length reads a whole row; with another start column, col + len - 1 must stay within
    // the screen width.
    std::string snapshot_row(int r, int col = 1, int len = platform::kCols) const {
        std::string s;
        for (int c = col; c < col + len; ++c) s.push_back(static_cast<char>(snap.at(r, c).ch));
        return s;
    }
    // Filled by a callback that runs while the halt waits for a key. By the time halt_now returns,
    // the window has been taken away again.
    platform::VideoMemory snap;
};

// A trailing-blank-free row of the halt area on a screen snapshot.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One halt and all it should leave behind. The error state in code_before and dos is set just
// before the halt, since the report and the advice depend on it as well as on the halt's own code.
struct ReportCase {
    const char* name;
    platform::DateTime when;
    uint16_t code;
    uint16_t code_before;  // what the failing step reported before the halt
    const char* subject;
    // The DOS error standing when the halt comes. If it equals the halt's code the report gives 0
    // instead: code 2 with DOS error 2 prints "DOS ERROR :0", while code 1024 with DOS error 5
    // prints "DOS ERROR :5 ACCESS DENIED".
    uint16_t dos;
    const char* report;  // the report as the window shows it and the dump file holds it
    bool damaged;        // the note tells to check and rebuild the loan files
};

// Every row: the dump file is the report and the details, the note on
// standard error is the report without CR and trailing blanks, the advice
// for damaged loan files where it belongs, and where the report went.
TEST_F(HaltTest, ReportRowsInTheDumpFileAndTheNote) {
    // The times walk round the 12-hour clock: hour 0 prints as 0:05 AM and not as 12, hour 12 as
    // 12:05 PM, hour 13 as 1:00 PM. Month and hour are padded with a blank, the year keeps two
    // digits. Code 1024 appears twice because the advice about damaged files then depends on the
    // earlier code: 46 brings it, 5 does not.
    const ReportCase cases[] = {
        {"record not found at midnight", at(2026, 12, 20, 0, 5), 35, 0, "LENDO.DAT", 0,
         "MIRVANE Version 2.0 Release 2006 12/20/26  0:05 AM\r\nLENDO.DAT\r\nERROR CODE:35 RECORD NOT FOUND\r\n"
         "DOS ERROR :0 \r\n",
         false},
        {"noon, a damaged data file", at(2026, 12, 20, 12, 5), 36, 0, "X", 0,
         "MIRVANE Version 2.0 Release 2006 12/20/26 12:05 PM\r\nX\r\nERROR CODE:36 INVALID DATA FILE\r\n"
         "DOS ERROR :0 \r\n",
         true},
        {"the year before 2000, late evening", at(1999, 1, 2, 23, 59), 38, 0, "K", 0,
         "MIRVANE Version 2.0 Release 2006  1/02/99 11:59 PM\r\nK\r\nERROR CODE:38 INVALID KEY FILE\r\n"
         "DOS ERROR :0 \r\n",
         true},
        {"code equal to the DOS error", at(2026, 3, 4, 9, 1), 2, 0, "S", 2,
         "MIRVANE Version 2.0 Release 2006  3/04/26  9:01 AM\r\nS\r\nERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 \r\n",
         false},
        {"code above 60 with a DOS error", at(2026, 3, 4, 13, 0), 1024, 5, "FILE SYSTEM ERROR IN SET", 5,
         "MIRVANE Version 2.0 Release 2006  3/04/26  1:00 PM\r\nFILE SYSTEM ERROR IN SET\r\n"
         "ERROR CODE:1024 ** INTERNAL ERROR **\r\nDOS ERROR :5 ACCESS DENIED\r\n",
         false},
        {"the open behind 1024 found the key file missing", at(2026, 3, 4, 13, 0), 1024, 46, "FILE SYSTEM ERROR IN SET",
         2,
         "MIRVANE Version 2.0 Release 2006  3/04/26  1:00 PM\r\nFILE SYSTEM ERROR IN SET\r\n"
         "ERROR CODE:1024 ** INTERNAL ERROR **\r\nDOS ERROR :2 FILE NOT FOUND\r\n",
         true},
        {"key file must be rebuilt", at(2026, 3, 4, 13, 0), 46, 0, "UNABLE TO DELETE KEY", 0,
         "MIRVANE Version 2.0 Release 2006  3/04/26  1:00 PM\r\nUNABLE TO DELETE KEY\r\n"
         "ERROR CODE:46 KEY FILE MUST BE REBUILT\r\nDOS ERROR :0 \r\n",
         true},
        {"record declaration", at(2026, 3, 4, 13, 0), 47, 0, "LENDO.DAT", 0,
         "MIRVANE Version 2.0 Release 2006  3/04/26  1:00 PM\r\nLENDO.DAT\r\n"
         "ERROR CODE:47 INVALID RECORD DECLARATION\r\nDOS ERROR :0 \r\n",
         true},
        {"not a loan file", at(2026, 3, 4, 13, 0), 53, 0, "LENDO.DAT", 13,
         "MIRVANE Version 2.0 Release 2006  3/04/26  1:00 PM\r\nLENDO.DAT\r\n"
         "ERROR CODE:53 INVALID MIRVANE FILE\r\nDOS ERROR :13 INVALID DATA\r\n",
         true},
        {"a DOS error above 18", at(2026, 3, 4, 13, 0), 33, 0, "W", 39,
         "MIRVANE Version 2.0 Release 2006  3/04/26  1:00 PM\r\nW\r\nERROR CODE:33 RECORD NOT AVAILABLE\r\n"
         "DOS ERROR :39 UNKNOWN DOS ERROR\r\n",
         false},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is a run of its own, so the runtime state, the script, the notes and the count
        // of restores all start afresh.
        reset_runtime_layers();
        install_halt();
        con.clear_script();
        // The halt appends to an existing dump file, so the report of the row before would
        // otherwise stand in front of this one.
        std::remove(dir.file("MIRVANE.DMP").c_str());
        con.clear_errors();
        con.restores = 0;
        con.set_now(c.when);
        platform::set_dos_error(c.dos);
        // Stands for what the failing step reported. The halt brings its own code, yet the row
        // with 46 before 1024 shows that this earlier one still decides about the advice.
        platform::set_error_code(c.code_before);
        con.key(platform::bios::kEnter);  // confirms the halt at the end of the run
        EXPECT_EQ(halt_now(c.code, c.subject), 255);
        // The file keeps the CRs and the trailing blank of "DOS ERROR :0 ", which the note drops.
        EXPECT_EQ(dump_file(), std::string(c.report) + kDetails);
        std::string plain;
        for (const char* p = c.report; *p != '\0'; ++p)
            if (*p != '\r') plain.push_back(*p);
        // Takes one blank before a line end at a time and searches again, so a run of several
        // blanks goes too. Each pass shortens the text, which ends the loop.
        for (size_t at_blank; (at_blank = plain.find(" \n")) != std::string::npos;) plain.erase(at_blank, 1);
        std::string note = "volmaris: the program halted:\n" + plain;
        // The order matters for the comparison below: report, advice, then the place of the dump
        // file.
        if (c.damaged)
            note +=
                "volmaris: the loan files are damaged: run `lendo check` then `lendo rebuild` in " + dir.path() + "\n";
        note += "volmaris: the report was added to " + dir.file("MIRVANE.DMP") + "\n";
        EXPECT_EQ(con.errors(), note);
        // Printed once the terminal was given back.
        EXPECT_EQ(con.restores_at_note, 1);
    }
}

TEST_F(HaltTest, DamagedLoanFileAdviceNamesTheFolderOfTheFile) {
    con.key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(38, "/srv/loans/LENDO.K01"), 255);
    EXPECT_NE(con.errors().find("\nvolmaris: the loan files are damaged: run `lendo check` then `lendo rebuild` in "
                                "/srv/loans\n"),
              std::string::npos)
        << con.errors();
}

TEST_F(HaltTest, WindowIsShownAgainAtTheEndAndWaitedFor) {
    con.set_now(at(2026, 12, 20, 14, 30));
    // Covers the whole screen with a known pattern, so that any cell the window fails to put back
    // shows up in pattern_intact.
    fill_pattern();
    // The callback runs at the wait for the last key, when the window is up; the Enter behind it
    // ends that wait.
    con.then([this] { snap = con.video(); }).key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    EXPECT_EQ(con.pending(), 0u);
    // The box, its title, its shadow and the prompt.
    EXPECT_EQ(snap.at(8, 10).ch, 0xC9);
    // The box spans rows 8 to 19 and columns 10 to 72, with the double-line corners of code page
    // 437. Its middle is column 41, and the 25 characters of the prompt, columns 29 to 53, are
    // centred on it.
    EXPECT_EQ(snap.at(8, 72).ch, 0xBB);
    EXPECT_EQ(snap.at(19, 10).ch, 0xC8);
    EXPECT_EQ(snap.at(19, 72).ch, 0xBC);
    EXPECT_EQ(snap.at(8, 10).attr, kMsg);
    // The shadow lies one column to the right and one row below the box and starts one cell later
    // than the box does, hence column 73 from row 9 and row 20 from column 11.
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
    // The text area is rows 10 to 17, columns 12 to 70. The line end after the fourth line moved
    // everything up once more, which leaves the bottom row empty.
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
    // Called directly, without a halt, so the run goes on and the state between the report and the
    // end of the run can be looked at.
    runtime::show_halt_report("FIRST LINE\r\nSECOND");
    EXPECT_TRUE(pattern_intact());
    // The window is gone from the screen but still owed: the end of the run shows it again from
    // the kept area.
    EXPECT_TRUE(runtime::halt_pending());
    // Area rows count from 0, so row 7 is the bottom one, screen row 17. SECOND has no line end
    // yet and therefore still stands there.
    EXPECT_EQ(trimmed(runtime::halt_area_row(6)), "FIRST LINE");
    EXPECT_EQ(trimmed(runtime::halt_area_row(7)), "SECOND");
    // The next text goes on after the unfinished line, on the same row.
    runtime::show_halt_report(" CONTINUED\r\n");
    // The line end in the second text moves the area up by one, taking both lines with it.
    EXPECT_EQ(trimmed(runtime::halt_area_row(5)), "FIRST LINE");
    EXPECT_EQ(trimmed(runtime::halt_area_row(6)), "SECOND CONTINUED");
    EXPECT_EQ(trimmed(runtime::halt_area_row(7)), "");
    EXPECT_TRUE(pattern_intact());
}

TEST_F(HaltTest, LongLinesWrapAtColumn70) {
    const std::string sixty(60, 'x');  // one more than the area is wide
    // 61 characters for an area 59 wide: the first 59 fill one row, the last x and the y go on to
    // the next. Column 70 is the area's last, 12 + 59 - 1.
    runtime::show_halt_report(sixty + "y");
    EXPECT_EQ(runtime::halt_area_row(6), std::string(59, 'x'));
    EXPECT_EQ(trimmed(runtime::halt_area_row(7)), "xy");
}

// A subject of six lines makes a report of nine.
const char* kLongSubject = "L1\nL2\nL3\nL4\nL5\nL6";

TEST_F(HaltTest, LongReportPausesAfterEightLinesWithPauseOn) {
    // Set before the halt, as the pause is decided while the report is being written.
    runtime::runtime_settings().pause = true;
    // Starts as true so that the check below also fails if the callback does not run.
    bool pending_while_paused = true;
    platform::VideoMemory end_snap;
    // Two stops are scripted: the first callback sees the pause in the middle of the report, the
    // second the wait at the end of the run.
    con.then([&] {
           snap = con.video();
           pending_while_paused = runtime::halt_pending();
       })
        .key(platform::bios::kEnter)
        .then([&] { end_snap = con.video(); })
        .key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, kLongSubject), 255);
    EXPECT_EQ(con.pending(), 0u);  // two keys: the pause and the end of the run
    // During the pause the report is not complete, so nothing is yet marked to be shown again at
    // the end.
    EXPECT_FALSE(pending_while_paused);
    EXPECT_EQ(snapshot_row(18, 29, 25), "Press any key to continue");
    // Eight lines ended: the first is gone, the eighth is on row 16.
    EXPECT_EQ(trimmed(snapshot_row(10, 12, 59)), "L1");
    // The nine lines are the version line, L1 to L6, the error code and the DOS error. After eight
    // of them line n stands on row 8 + n: L1, the second, on row 10 and the error code, the
    // eighth, on row 16.
    EXPECT_EQ(trimmed(snapshot_row(16, 12, 59)), "ERROR CODE:35 RECORD NOT FOUND");
    EXPECT_EQ(trimmed(snapshot_row(17, 12, 59)), "");
    // At the end the ninth line is there too.
    EXPECT_EQ(end_snap.at(16, 12).ch, 'D');
}

TEST_F(HaltTest, LongReportDoesNotPauseWithPauseOff) {
    runtime::runtime_settings().pause = false;
    con.then([&] { snap = con.video(); }).key(platform::bios::kEnter).then([] {}).key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, kLongSubject), 255);
    // The count takes in callbacks as well as keys: the empty callback and the second Enter are
    // left over.
    EXPECT_EQ(con.pending(), 2u);  // only the end of the run waited
    // The first wait already shows the whole report.
    EXPECT_EQ(trimmed(snapshot_row(16, 12, 59)), "DOS ERROR :0");
    // With all nine lines ended the text stands one row higher than at the pause, so L2 has taken
    // the place of L1.
    EXPECT_EQ(trimmed(snapshot_row(10, 12, 59)), "L2");
}

TEST_F(HaltTest, SecondHaltAppendsToTheDumpFile) {
    con.set_now(at(2026, 12, 20, 9, 1));
    con.key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "FIRST"), 255);
    const std::string first = dump_file();

    // A second run of the program.
    reset_runtime_layers();
    install_halt();
    con.set_now(at(2026, 12, 21, 10, 2));
    con.key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(36, "SECOND"), 255);
    const std::string both = dump_file();
    // Must stop the test here, because substr below throws when its start lies past the end of the
    // string.
    ASSERT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(both.substr(first.size()),
              "MIRVANE Version 2.0 Release 2006 12/21/26 10:02 AM\r\nSECOND\r\nERROR CODE:36 INVALID DATA FILE\r\n"
              "DOS ERROR :0 \r\n" +
                  std::string(kDetails));
}

// A dump file that cannot be written: the halt goes on without it, shows its
// window, asks for its one key, writes nothing anywhere and leaves no file.
struct UnwritableDumpCase {
    const char* name;
    // Sets the folder up; returns the folder the run uses.
    std::function<std::string(const TempDir& d)> make;
    bool unprivileged;  // run as "nobody", whom the folder's modes bind
};

TEST_F(HaltTest, UnwritableDumpFileLeavesTheHaltGoingOn) {
    // Holds the targets of the links, so that a write that follows a link can be seen outside the
    // run's folder.
    TempDir outside;
    const std::string sentinel = outside.file("SENTINEL");
    const UnwritableDumpCase cases[] = {
        {"a folder in the way",
         [](const TempDir& d) {
             // A directory cannot be opened for writing, so the name is taken by something the
             // dump cannot use.
             std::filesystem::create_directory(d.file("MIRVANE.DMP"));
             return d.path();
         },
         false},
        {"the current folder gone", [](const TempDir& d) { return d.file("gone"); }, false},
        {"a read-only folder",
         [](const TempDir& d) {
             open_to_everyone(d.path());
             ::chmod(d.path().c_str(), 0555);
             // Mode 0555 keeps an ordinary user from creating files here but does not bind the
             // superuser, which is why this case runs as another user.
             return d.path();
         },
         true},
        {"a link to a file outside the folder",
         [&](const TempDir& d) {
             ::symlink(sentinel.c_str(), d.file("MIRVANE.DMP").c_str());
             // Following this link would append the report to the sentinel.
             return d.path();
         },
         false},
        {"a link to nowhere",
         [&](const TempDir& d) {
             ::symlink(outside.file("NEW").c_str(), d.file("MIRVANE.DMP").c_str());
             // Following this link while creating a file would make NEW in the other folder.
             return d.path();
         },
         false},
        {"a pipe",
         [](const TempDir& d) {
             ::mkfifo(d.file("MIRVANE.DMP").c_str(), 0644);
             return d.path();
         },
         false},
    };
    for (const UnwritableDumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_runtime_layers();
        install_halt();
        con.clear_script();
        con.clear_errors();
        // Written afresh for each case, so one case cannot hide what another did to it.
        write_file(sentinel, {'K', 'E', 'E', 'P'});
        // A fixed time long past: a write that left the same bytes would still move it, and the
        // check on st_mtim would tell.
        const timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, sentinel.c_str(), old_time, 0);
        TempDir d;
        const std::string folder = c.make(d);
        con.set_directory(folder);
        // symlink_status looks at the entry itself and does not follow a link, and for a missing
        // name it gives a type too. The same question after the halt thus shows whether the entry
        // was replaced, removed or created.
        const auto before = std::filesystem::symlink_status(d.file("MIRVANE.DMP")).type();

        // Gathers what went wrong as text, empty when all is well, so that the same function can
        // run directly or through run_unprivileged with one comparison for both.
        auto run = [&]() -> std::string {
            platform::VideoMemory seen;
            con.then([&] { seen = con.video(); }).key(platform::bios::kEnter);
            const int code = halt_now(35, "LENDO.DAT");
            std::string wrong;
            if (code != 255) wrong += "exit code " + std::to_string(code) + "; ";
            if (con.pending() != 0) wrong += "keys left; ";
            std::string title;
            for (int col = 36; col < 48; ++col) title.push_back(static_cast<char>(seen.at(9, col).ch));
            if (title != "Program Halt") wrong += "no halt window but '" + title + "'; ";
            if (con.errors().find("volmaris: the report could not be added to " + folder + "/MIRVANE.DMP\n") ==
                std::string::npos)
                wrong += "note: " + con.errors();
            return wrong;
        };
        {
            // Opening a pipe for writing blocks until somebody reads from it, so a halt that tried
            // this would hang. The limit names the case it was waiting for.
            const Deadline limit(std::string("the halt's report beside a MIRVANE.DMP that is ") + c.name);
            EXPECT_EQ(c.unprivileged ? run_unprivileged(run) : run(), "");
        }
        ::chmod(d.path().c_str(), 0755);
        // Nothing in the folder changed, nothing outside was written.
        EXPECT_EQ(std::filesystem::symlink_status(d.file("MIRVANE.DMP")).type(), before);
        EXPECT_EQ(read_file(sentinel), (std::vector<unsigned char>{'K', 'E', 'E', 'P'}));
        struct stat st;
        ASSERT_EQ(::stat(sentinel.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        EXPECT_FALSE(file_exists(outside.file("NEW")));
        // The missing current folder must not have been made just to hold the dump.
        EXPECT_FALSE(file_exists(d.file("gone")));
    }
}

TEST_F(HaltTest, FullDiskSkipsTheDumpWithoutAPromptAndLeavesNoEmptyFile) {
    platform::PosixFileService posix;
    platform::FaultFileService faults(posix);
    // From here the runtime's file calls pass through the fault layer to the real files. The
    // pointer is to a local object, so it is taken back before the test ends.
    platform::set_files(&faults);
    // With this handler in place a failed write would normally lead to a prompt; the halt has to
    // keep it out of the way for the dump.
    platform::set_critical_handler(runtime::critical_handler);
    // The first write fails however often it is tried.
    faults.fail_at(1, platform::FaultFileService::kWrite, ENOSPC, 1000);
    platform::VideoMemory seen;
    con.then([&] { seen = con.video(); }).key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    platform::set_files(nullptr);
    // Shows that the write was really tried and failed; without it the missing file below would
    // prove little.
    EXPECT_TRUE(faults.fired());
    EXPECT_EQ(con.pending(), 0u);  // the one key confirmed the halt: no prompt asked for one
    std::string title;
    for (int col = 36; col < 48; ++col) title.push_back(static_cast<char>(seen.at(9, col).ch));
    EXPECT_EQ(title, "Program Halt");
    EXPECT_FALSE(file_exists(dir.file("MIRVANE.DMP")));  // created for the write, removed when it failed
    EXPECT_EQ(platform::critical_handler(), &runtime::critical_handler);  // put back after the dump
}

TEST_F(HaltTest, FullDiskAfterTheReportKeepsWhatWasWritten) {
    platform::PosixFileService posix;
    platform::FaultFileService faults(posix);
    platform::set_files(&faults);
    platform::set_critical_handler(runtime::critical_handler);
    // The report goes out with the first write and the details after it, so a failure from the
    // second write on cuts the dump between them.
    faults.fail_at(2, platform::FaultFileService::kWrite, ENOSPC, 1000);
    con.set_now(at(2026, 12, 20, 0, 5));
    con.key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "LENDO.DAT"), 255);
    platform::set_files(nullptr);
    EXPECT_EQ(con.pending(), 0u);
    // The report is whole and kDetails is absent: unlike a dump whose first write failed, this
    // file is kept.
    EXPECT_EQ(dump_file(),
              "MIRVANE Version 2.0 Release 2006 12/20/26  0:05 AM\r\nLENDO.DAT\r\nERROR CODE:35 RECORD NOT FOUND\r\n"
              "DOS ERROR :0 \r\n");
}

TEST_F(HaltTest, DumpFileOfAnotherCaseIsAppendedTo) {
    write_file(dir.file("mirvane.dmp"), {'O', 'L', 'D', '\r', '\n'});
    con.key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "S"), 255);
    const std::vector<unsigned char> b = read_file(dir.file("mirvane.dmp"));
    // Twelve characters are the 5 of the old line with its CR and LF and the 7 of MIRVANE, so the
    // new report starts right behind the old text.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 12), "OLD\r\nMIRVANE");
    int dumps = 0;
    // Compares the names without regard to case, because a case-sensitive file system would let a
    // second file appear beside the first.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        dumps += strcasecmp(e.path().filename().c_str(), "MIRVANE.DMP") == 0 ? 1 : 0;
    EXPECT_EQ(dumps, 1);
}

TEST_F(HaltTest, ExistingDumpFileIsAppendedNotReplaced) {
    write_file(dir.file("MIRVANE.DMP"), {'O', 'L', 'D', '\r', '\n'});
    con.key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "S"), 255);
    EXPECT_EQ(dump_file().substr(0, 12), "OLD\r\nMIRVANE");
}

// Makes an entry for the line format tests. The kind may be null and the state a blank, as some of
// the calls below have it.
data::OpenFileInfo info(int handle, const char* kind, char state, const std::string& path) {
    data::OpenFileInfo f{handle, kind, state, std::string()};
    f.path = path;
    return f;
}

// The columns are a number 3 wide, the handle as two hex digits, the kind right-aligned in 4, the
// state and the path. INDEXED is cut to INDE, a null kind gives OTHR, blanks at the end of the
// line are dropped (handle 0x1A), and the 100 characters of the long path are cut to 78.
TEST_F(HaltTest, OpenFileLines) {
    const std::string long_path = "/" + std::string(99, 'p');
    EXPECT_EQ(runtime::open_file_line(1, info(5, "FILE", 'O', "/t/LENDO.DAT")), "  1| 05 FILE O /t/LENDO.DAT");
    EXPECT_EQ(runtime::open_file_line(2, info(6, "KEY", ' ', "/t/LENDO.K01")), "  2| 06  KEY   /t/LENDO.K01");
    EXPECT_EQ(runtime::open_file_line(3, info(0x1A, nullptr, ' ', "")), "  3| 1A OTHR");
    EXPECT_EQ(runtime::open_file_line(12, info(7, "INDEXED", 'C', "A")), " 12| 07 INDE C A");
    EXPECT_EQ(runtime::open_file_line(4, info(8, "FILE", 'S', long_path)), "  4| 08 FILE S " + long_path.substr(0, 78));
}

TEST_F(HaltTest, DumpListsTheOpenLoanFile) {
    // Leaves both the data file and its key file open, which gives the two numbered lines looked
    // for below.
    data::CREATE(data::TAP());
    ASSERT_EQ(platform::error_code(), 0);
    con.key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(40, "LENDO.DAT"), 255);
    const std::string d = dump_file();
    // Searching for the system line and the heading together also proves that the list comes
    // directly after the details.
    const size_t at_list = d.find("Oper. Sys.:6.22\r\nOpen Files:\r\n  1| ");
    ASSERT_NE(at_list, std::string::npos) << d;
    EXPECT_NE(d.find("LENDO.DAT\r\n  2| "), std::string::npos) << d;
    EXPECT_NE(d.find("LENDO.K01\r\n-------------------\r\n"), std::string::npos) << d;
    // The end of the run closed them.
    EXPECT_TRUE(data::open_files().empty());
}

TEST_F(HaltTest, CtrlBreakDuringTheHaltOpensNoStopPrompt) {
    // Makes the halt wait in the middle of its report, so that the break arrives while the halt is
    // still at work.
    runtime::runtime_settings().pause = true;
    con.press_break()
        .advance(1)
        .then([&] { snap = con.video(); })
        .key(platform::bios::kEsc)
        .key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, kLongSubject), 255);
    // At the pause this row holds L2 from column 12, so columns 35 to 46 are blank unless another
    // box was drawn over the window.
    EXPECT_EQ(snapshot_row(11, 35, 12), "            ");
    EXPECT_EQ(snapshot_row(18, 29, 25), "Press any key to continue");
}

TEST_F(HaltTest, HaltDuringTheEndOfRunDoesNotLoop) {
    // The second halt is raised from inside the first one's last key wait. It must write its own
    // report and still let the run end, so both texts are in the dump and the exit code stays 255.
    con.then([] { platform::halt(36, "INSIDE THE END"); }).key(platform::bios::kEnter).key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "FIRST"), 255);
    const std::string d = dump_file();
    EXPECT_NE(d.find("FIRST"), std::string::npos);
    EXPECT_NE(d.find("INSIDE THE END"), std::string::npos);
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_GE(con.restores, 1);
}

TEST_F(HaltTest, TerminateDuringTheLastKeyWaitStillEndsTheRun) {
    // Queued in place of a key: the wait is broken off, not answered.
    con.terminate();
    EXPECT_EQ(halt_now(35, "S"), 255);
    EXPECT_EQ(con.cursor().row, 25);
    // Exactly one: the broken wait neither skips giving the terminal back nor does it twice.
    EXPECT_EQ(con.restores, 1);
}

TEST_F(HaltTest, MessageAttributeColoursTheWindow) {
    screen::screen_settings().message_attr = 0x1E;
    con.then([&] { snap = con.video(); }).key(platform::bios::kEnter);
    EXPECT_EQ(halt_now(35, "S"), 255);
    EXPECT_EQ(snap.at(8, 10).attr, 0x1E);
    // Row 13 is the first line of the four-line report, so the text takes the colour as well as
    // the frame.
    EXPECT_EQ(snap.at(13, 12).attr, 0x1E);
}

}  // namespace
}  // namespace vm::test
