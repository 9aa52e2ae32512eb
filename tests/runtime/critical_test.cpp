// The critical-error prompt for disk and device errors.
#include <gtest/gtest.h>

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

TEST_F(CriticalTest, Texts) {
    CriticalReport block;
    block.kind = Kind::kBlockDevice;
    block.error_type = runtime::kCrcError;
    const TextCase cases[] = {
        {disk(false, 'C'), "", "Error on disk C: during read", "General failure"},
        {disk(true, 'A'), "", "Error on disk A: during write", "General failure"},
        {disk(true, 'C', runtime::kWriteProtected), "", "Error on disk C: during write", "Write to write-protected disk"},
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
    screen::settings().message_attr = 0x47;  // a colour whose intensity bit is free
    fill_pattern();
    con.then([this] { snap = con.video(); }).type("r");
    EXPECT_EQ(run_prompt(disk(true, 'C', runtime::kWriteProtected)), kReturned);
    EXPECT_EQ(answer, CriticalAnswer::kRetry);
    EXPECT_EQ(snap.at(9, 21).ch, 0xC9);
    EXPECT_EQ(snap.at(14, 60).ch, 0xBC);
    EXPECT_EQ(snap.at(10, 61).ch, con.video().at(10, 61).ch);  // no shadow
    EXPECT_EQ(snap_row(11, 23, 29), "Error on disk C: during write");
    EXPECT_EQ(snap_row(12, 23, 29), "Write to write-protected disk");
    EXPECT_EQ(snap_row(13, 23, 7), "Action:");
    EXPECT_EQ(snap_row(13, 41, 5), "Retry");
    EXPECT_EQ(snap_row(13, 47, 5), "Abort");
    EXPECT_EQ(snap_row(13, 53, 6), "      ");  // no Ignore for a disk
    EXPECT_EQ(snap.at(13, 41).attr, 0x4F);
    EXPECT_EQ(snap.at(13, 42).attr, 0x47);
    EXPECT_EQ(snap.at(13, 47).attr, 0x4F);
    EXPECT_EQ(snap.at(13, 23).attr, 0x47);
    EXPECT_TRUE(pattern_intact());
}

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

TEST_F(CriticalTest, AbortPutsBackTheStartDriveAndEndsTheRun) {
    runtime::set_start_drive('D');
    con.drive = 'A';
    con.type("a");
    EXPECT_EQ(run_prompt(disk(false, 'A')), 255);
    EXPECT_EQ(con.drive, 'D');
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.restores, 1);
}

int g_idle_runs = 0;
void counting_idle() { ++g_idle_runs; }
uint16_t no_help(const std::string&, int, int, int) { return 0; }

TEST_F(CriticalTest, IdleRoutineAndHelpAreSuspendedWhileUp) {
    g_idle_runs = 0;
    screen::set_idle_routine(counting_idle);
    screen::set_help_hook(no_help);
    screen::set_current_help_topic("TOPIC");
    screen::set_last_key(key::PgDn);
    con.press_break().advance(40).key(bios::kF1).type("r");
    EXPECT_EQ(run_prompt(disk(false, 'C')), kReturned);
    EXPECT_EQ(g_idle_runs, 0);
    EXPECT_EQ(con.beeps().size(), 1u);  // F1 is just another key here
    EXPECT_EQ(screen::idle_routine(), &counting_idle);
    EXPECT_EQ(screen::help_hook(), &no_help);
    EXPECT_EQ(screen::last_key(), key::PgDn);
}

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

    platform::CriticalError ro;
    ro.write = true;
    ro.write_protected = true;
    con.clear_script();
    con.then([this] { snap = con.video(); }).type("A");
    EXPECT_EQ(run_to_exit([&] { answer = runtime::critical_handler(ro); }), 255);
    EXPECT_EQ(snap_row(11, 23, 29), "Error on disk C: during write");
    EXPECT_EQ(snap_row(12, 23, 29), "Write to write-protected disk");
}

}  // namespace
}  // namespace vm::test
