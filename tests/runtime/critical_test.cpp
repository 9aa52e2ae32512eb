// The critical-error prompt for disk and device errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "data/record_ops.h"
#include "platform/failure.h"

#include "runtime/prompts.h"
#include "runtime_fixture.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/settings.h"

namespace vm::test {
namespace {

using platform::CriticalAnswer;
using runtime::CriticalReport;
using Kind = runtime::CriticalReport::Kind;

// Runs the prompt against a scripted console. The prompt puts the old screen back before it
// returns, so a test that checks the box copies it into snap from a script step placed ahead of
// the answering key.
class CriticalTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        install_halt();
    }
    std::string snap_row(int r, int col, int len) const {
        std::string s;
        for (int c = col; c < col + len; ++c) s.push_back(static_cast<char>(snap.at(r, c).ch));
        return s;
    }
    // Assigned only when the prompt returns; after Abort the run has ended and the old value
    // stays. Tests that expect Retry can't pass on this starting value.
    CriticalAnswer answer = CriticalAnswer::kIgnore;
    int run_prompt(const CriticalReport& r) {
        return run_to_exit([&] { answer = runtime::critical_prompt(r); });
    }
    platform::VideoMemory snap;
};

CriticalReport disk(bool write, char drive, int type = runtime::kGeneralFailure) {
    CriticalReport r;
    r.kind = Kind::kDisk;
    r.write = write;
    r.drive = drive;
    r.error_type = type;
    return r;
}

CriticalReport device(const char* name, int type) {
    CriticalReport r;
    r.kind = Kind::kCharDevice;
    r.device = name;
    r.error_type = type;
    return r;
}

struct TextCase {
    CriticalReport r;
    const char* first;
    const char* what;
    const char* type;
};

// Device names are padded or cut to eight characters, so LPT1 gets four blanks and AUXILIARYDEV
// becomes AUXILIAR. PRN is recognised in either case, with or without padding, and shown as
// Printer; for it both a general failure and a device that is not ready read as off-line. COM1
// keeps the plain wording.
TEST_F(CriticalTest, Texts) {
    CriticalReport block;
    block.kind = Kind::kBlockDevice;
    // Set to show that a block device error ignores the type: its third text stays empty.
    block.error_type = runtime::kCrcError;
    const TextCase cases[] = {
        {disk(false, 'C'), "", "Error on disk C: during read", "General failure"},
        {disk(true, 'A'), "", "Error on disk A: during write", "General failure"},
        {disk(true, 'C', runtime::kWriteProtected), "", "Error on disk C: during write",
         "Write to write-protected disk"},
        {disk(false, 'B', runtime::kNotReady), "", "Error on disk B: during read", "Device not ready"},
        {disk(false, 'C', runtime::kCrcError), "", "Error on disk C: during read", "CRC data error"},
        {disk(false, 'C', runtime::kSectorNotFound), "", "Error on disk C: during read", "Sector not found"},
        {device("PRN     ", runtime::kGeneralFailure), "", "Error on Printer ", "Printer off-line"},
        {device("prn", runtime::kNotReady), "", "Error on Printer ", "Printer off-line"},
        {device("PRN", runtime::kOutOfPaper), "", "Error on Printer ", "Printer out of paper"},
        {device("LPT1", runtime::kOutOfPaper), "", "Error on LPT1    ", "Printer out of paper"},
        {device("COM1", runtime::kNotReady), "", "Error on COM1    ", "Device not ready"},
        {device("AUXILIARYDEV", runtime::kGeneralFailure), "", "Error on AUXILIAR", "General failure"},
        {block, "File allocation table", "Memory image corrupt", ""},
    };
    for (const TextCase& c : cases) {
        const runtime::CriticalTexts t = runtime::critical_texts(c.r);
        EXPECT_EQ(t.first, c.first);
        EXPECT_EQ(t.what, c.what);
        EXPECT_EQ(t.type, c.type) << c.what;
    }
}

TEST_F(CriticalTest, LayoutOfADiskError) {
    screen::screen_settings().message_attr = 0x47;  // a colour whose intensity bit is free
    fill_pattern();
    con.then([this] { snap = con.video(); }).type("r");
    EXPECT_EQ(run_prompt(disk(true, 'C', runtime::kWriteProtected)), kReturned);
    EXPECT_EQ(answer, CriticalAnswer::kRetry);
    // The double-line corners of code page 437, top left and bottom right, fix the box at rows 9
    // to 14 and columns 21 to 60.
    EXPECT_EQ(snap.at(9, 21).ch, 0xC9);
    EXPECT_EQ(snap.at(14, 60).ch, 0xBC);
    // The console's own screen has been put back by now, so this compares the cell just right of
    // the frame with what was there before the box.
    EXPECT_EQ(snap.at(10, 61).ch, con.video().at(10, 61).ch);  // no shadow
    EXPECT_EQ(snap_row(11, 23, 29), "Error on disk C: during write");
    EXPECT_EQ(snap_row(12, 23, 29), "Write to write-protected disk");
    EXPECT_EQ(snap_row(13, 23, 7), "Action:");
    EXPECT_EQ(snap_row(13, 41, 5), "Retry");
    EXPECT_EQ(snap_row(13, 47, 5), "Abort");
    EXPECT_EQ(snap_row(13, 53, 6), "      ");  // no Ignore for a disk
    // The first letter of each choice has the intensity bit added: 0x47 | 0x08 = 0x4F. With the
    // default 0x4F it would look like the rest of the word.
    EXPECT_EQ(snap.at(13, 41).attr, 0x4F);
    EXPECT_EQ(snap.at(13, 42).attr, 0x47);
    EXPECT_EQ(snap.at(13, 47).attr, 0x4F);
    EXPECT_EQ(snap.at(13, 23).attr, 0x47);
    EXPECT_TRUE(pattern_intact());
}

// "Action:" fills columns 23 to 29, which puts the waiting cursor at 30. Position and visibility
// have to be read in a script step, since both are restored when the prompt closes.
TEST_F(CriticalTest, CursorWaitsAtRow13Column30) {
    bool visible = false;
    int row = 0, col = 0;
    con.then([&] {
           visible = con.cursor().visible;
           row = con.cursor().row;
           col = con.cursor().col;
       })
        .type("R");
    con.cursor().visible = false;
    EXPECT_EQ(run_prompt(disk(false, 'C')), kReturned);
    EXPECT_TRUE(visible);
    EXPECT_EQ(row, 13);
    EXPECT_EQ(col, 30);
    EXPECT_FALSE(con.cursor().visible);  // put back with the screen
}

// Three keys are refused, i in both cases and x, and each sounds one tone; the prompt stays up
// until r arrives.
TEST_F(CriticalTest, IgnoreIsRefusedForDisksWithTheErrorTone) {
    con.type("i").type("I").type("x").type("r");
    EXPECT_EQ(run_prompt(disk(false, 'C')), kReturned);
    EXPECT_EQ(answer, CriticalAnswer::kRetry);
    ASSERT_EQ(con.beeps().size(), 3u);
    EXPECT_EQ(con.beeps()[0].freq, 150);
}

TEST_F(CriticalTest, PrinterOffersIgnore) {
    con.then([this] { snap = con.video(); }).type("i");
    EXPECT_EQ(run_prompt(device("PRN", runtime::kNotReady)), kReturned);
    EXPECT_EQ(answer, CriticalAnswer::kIgnore);
    EXPECT_EQ(snap_row(11, 23, 17), "Error on Printer ");
    EXPECT_EQ(snap_row(12, 23, 16), "Printer off-line");
    EXPECT_EQ(snap_row(13, 53, 6), "Ignore");
    EXPECT_TRUE(con.beeps().empty());
}

// The error is on A while the program was started from D, so the drive check can't pass unless
// Abort switches back. Abort doesn't return to the caller but ends the run with 255.
TEST_F(CriticalTest, AbortPutsBackTheStartDriveAndEndsTheRun) {
    runtime::set_start_drive('D');
    con.drive = 'A';
    con.type("a");
    EXPECT_EQ(run_prompt(disk(false, 'A')), 255);
    EXPECT_EQ(con.drive, 'D');
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.restores, 1);
}

TEST_F(CriticalTest, AbortSaysWhatFailedOnTheNormalScreenAndInTheDumpFile) {
    // One way for a disk write to fail, with the two records Abort leaves: the note on the normal
    // screen and the line in the dump file.
    struct AbortCase {
        const char* name;
        int sys_errno;
        bool loan_file;         // the failing handle is the open data file
        const char* note;       // after the folder's name is put in for DIR
        const char* dump_tail;  // the dump line after the date and time
    };
    const AbortCase cases[] = {
        {"a full disk under the data file", ENOSPC, true,
         "volmaris: ended by Abort at the critical-error prompt: Error on disk C: during write, General failure\n"
         "volmaris: cause: no space left on device in DIR/LENDO.DAT\n"
         "volmaris: run `lendo check` in DIR to see that the loan files are sound\n",
         " ABORT: Error on disk C: during write, General failure: no space left on device (DIR/LENDO.DAT)\r\n"},
        {"an I/O error on another file", EIO, false,
         "volmaris: ended by Abort at the critical-error prompt: Error on disk C: during write, General failure\n"
         "volmaris: cause: input/output error\n",
         " ABORT: Error on disk C: during write, General failure: input/output error\r\n"},
        {"nothing known of the cause", 0, false,
         "volmaris: ended by Abort at the critical-error prompt: Error on disk C: during write, General failure\n",
         " ABORT: Error on disk C: during write, General failure\r\n"},
    };
    // Repeats until no DIR is left, because the first note names the folder twice.
    auto with_dir = [this](std::string s) {
        for (size_t p; (p = s.find("DIR")) != std::string::npos;) s.replace(p, 3, dir.path());
        return s;
    };
    // All cases share one fixture, and each ends its run by Abort. Layers, script, error text,
    // restore count and dump file are therefore set back at the top, so that the comparisons see
    // this case alone.
    for (const AbortCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_runtime_layers();
        install_halt();
        con.clear_script();
        con.clear_errors();
        con.restores = 0;
        std::remove(dir.file("MIRVANE.DMP").c_str());
        con.set_now(at(2026, 12, 20, 14, 30));
        platform::CriticalError e;
        e.write = true;
        e.sys_errno = c.sys_errno;
        if (c.loan_file) {
            // Creates and opens the data file so that the error can carry its real handle. The
            // handle is what lets the texts name LENDO.DAT and add the advice to run the check;
            // without it only the cause is given, and with errno 0 not even that.
            data::CREATE(data::TAP());
            ASSERT_EQ(platform::error_code(), 0);
            e.handle = data::open_files().at(0).handle;
        }
        con.type("a");
        EXPECT_EQ(run_to_exit([&] { answer = runtime::critical_handler(e); }), 255);
        EXPECT_EQ(con.errors(), with_dir(c.note));
        // The screen had already been restored once when the note was written, so the note lands
        // on the normal screen and is not wiped with the program's own.
        EXPECT_EQ(con.restores_at_note, 1);
        const std::vector<unsigned char> d = read_file(dir.file("MIRVANE.DMP"));
        // 14:30 is written as " 2:30 PM", with the hour padded to two places, hence the two blanks
        // after the date.
        EXPECT_EQ(std::string(d.begin(), d.end()),
                  "MIRVANE Version 2.0 Release 2006 12/20/26  2:30 PM" + with_dir(c.dump_tail));
        std::remove(dir.file("LENDO.DAT").c_str());
        std::remove(dir.file("LENDO.K01").c_str());
    }
}

// The counterpart of the Abort cases: the note and the dump line belong to Abort, and a retried
// error leaves neither.
TEST_F(CriticalTest, RetryLeavesNoWord) {
    con.type("r");
    EXPECT_EQ(run_prompt(disk(true, 'C')), kReturned);
    EXPECT_EQ(con.errors(), "");
    EXPECT_FALSE(file_exists(dir.file("MIRVANE.DMP")));
}

int g_idle_runs = 0;
void counting_idle() { ++g_idle_runs; }
uint16_t no_help(const std::string&, int, int, int) { return 0; }

// The script lets time pass while the prompt waits, which would run the idle routine if it were
// still installed. F1 is refused with a tone instead of calling the help hook. Afterwards both
// hooks must be back, and the last key must still be PgDn although the prompt has read keys of its
// own.
TEST_F(CriticalTest, IdleRoutineAndHelpAreSuspendedWhileUp) {
    g_idle_runs = 0;
    screen::set_idle_routine(counting_idle);
    screen::set_help_hook(no_help);
    screen::set_current_help_topic("TOPIC");
    screen::set_last_key(screen::key::PgDn);
    con.press_break().advance(40).key(platform::bios::kF1).type("r");
    EXPECT_EQ(run_prompt(disk(false, 'C')), kReturned);
    EXPECT_EQ(g_idle_runs, 0);
    EXPECT_EQ(con.beeps().size(), 1u);  // F1 is just another key here
    EXPECT_EQ(screen::idle_routine(), &counting_idle);
    EXPECT_EQ(screen::help_hook(), &no_help);
    EXPECT_EQ(screen::last_key(), screen::key::PgDn);
}

// Goes through critical_handler(), which turns the file service's error into the report the prompt
// shows. With neither a system error nor write protection set, the text falls back to "General
// failure".
TEST_F(CriticalTest, InstalledHandlerTakesTheFileServiceReport) {
    platform::CriticalError e;
    e.write = false;
    e.write_protected = false;
    e.drive = 'C';
    con.then([this] { snap = con.video(); }).type("r");
    EXPECT_EQ(run_to_exit([&] { answer = runtime::critical_handler(e); }), kReturned);
    EXPECT_EQ(answer, CriticalAnswer::kRetry);
    EXPECT_EQ(snap_row(11, 23, 28), "Error on disk C: during read");
    EXPECT_EQ(snap_row(12, 23, 15), "General failure");

    // The drive is left unset here, and the text still names C.
    platform::CriticalError ro;
    ro.write = true;
    ro.write_protected = true;
    // Drops the first run's script before the second is set up. The snapshot step again comes
    // before the key, as Abort clears the box away.
    con.clear_script();
    con.then([this] { snap = con.video(); }).type("A");
    EXPECT_EQ(run_to_exit([&] { answer = runtime::critical_handler(ro); }), 255);
    EXPECT_EQ(snap_row(11, 23, 29), "Error on disk C: during write");
    EXPECT_EQ(snap_row(12, 23, 29), "Write to write-protected disk");
}

}  // namespace
}  // namespace vm::test
