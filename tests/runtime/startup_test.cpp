// Start-up and the end of the run.
#include <gtest/gtest.h>

#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "runtime/end_of_run.h"
#include "runtime/halt_window.h"
#include "runtime/prompts.h"
#include "runtime/runtime.h"
#include "runtime_fixture.h"
#include "screen/keyboard.h"

namespace vm::test {
namespace {

// Carries what a procedure sees during the run out to the test, through g_seen, because
// run_program takes a plain function pointer that cannot capture. The defaults are the opposite of
// what the first test expects, so a procedure that never ran cannot pass by accident.
struct Seen {
    bool ran = false;
    bool cursor_visible = true;
    bool idle_is_the_poll = false;
    bool critical_installed = false;
    uint16_t key = 0;
};
Seen g_seen;

// Looks from inside the run, since the end of the run shows the cursor again and a later look
// would miss that it was hidden.
void look_around() {
    g_seen.ran = true;
    g_seen.cursor_visible = platform::console().cursor().visible;
    g_seen.idle_is_the_poll = screen::idle_routine() == &runtime::idle_poll;
    g_seen.critical_installed = platform::critical_handler() == &runtime::critical_handler;
}

class StartupTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // g_seen outlives each fixture object, so without this a value left by an earlier test
        // could satisfy or spoil the next one.
        g_seen = Seen{};
    }
};

TEST_F(StartupTest, MainProcedureRunsAndTheRunEndsWithZero) {
    // Starts visible and away from row 25, so both the hiding and the final move show up as
    // changes.
    con.cursor() = platform::Cursor{3, 4, 6, 7, true};
    EXPECT_EQ(run_program("", look_around), 0);
    EXPECT_TRUE(g_seen.ran);
    EXPECT_FALSE(g_seen.cursor_visible);  // hidden while the program runs
    EXPECT_TRUE(g_seen.idle_is_the_poll);
    EXPECT_TRUE(g_seen.critical_installed);
    // The end: cursor at row 25 column 1, shown again, terminal given back once.
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.cursor().col, 1);
    EXPECT_TRUE(con.cursor().visible);
    EXPECT_EQ(con.restores, 1);
    EXPECT_EQ(con.printed(), "");
}

TEST_F(StartupTest, DosVersionBelowTwoIsRefused) {
    con.set_dos_version(platform::DosVersion{1, 25});
    EXPECT_EQ(run_program("", look_around), 255);
    EXPECT_FALSE(g_seen.ran);
    EXPECT_EQ(con.printed(), "\r\nMust be DOS Version 2.00 or greater\r\n");
    EXPECT_EQ(con.restores, 1);
}

TEST_F(StartupTest, DosVersionTwoIsEnough) {
    con.set_dos_version(platform::DosVersion{2, 0});
    EXPECT_EQ(run_program("", look_around), 0);
    EXPECT_TRUE(g_seen.ran);
}

// The assignment happens only if read_key returns; otherwise key keeps its 0.
void wait_for_a_key() { g_seen.key = screen::read_key(); }

TEST_F(StartupTest, TerminateSignalEndsTheRunWith255) {
    con.terminate();
    EXPECT_EQ(run_program("", wait_for_a_key), 255);
    EXPECT_EQ(screen::last_key(), 0x200);
    EXPECT_EQ(con.restores, 1);
    EXPECT_EQ(con.cursor().row, 25);
}

TEST_F(StartupTest, HaltInTheProgramEndsWith255AndWritesTheDump) {
    // Queued before the run because the halt waits for a key; with an empty script the wait would
    // run out instead of ending with 255.
    con.key(platform::bios::kEnter);
    EXPECT_EQ(run_program("", [] { platform::halt(46, "LENDO.K01"); }), 255);
    EXPECT_TRUE(file_exists(dir.file("MIRVANE.DMP")));
    EXPECT_EQ(con.pending(), 0u);  // the halt was confirmed with the key
}

TEST_F(StartupTest, CtrlBreakPromptWorksInTheProgram) {
    con.press_break().advance(1).key(platform::bios::kEsc);
    EXPECT_EQ(run_program("", wait_for_a_key), 0);
    // The Esc went to the prompt; had read_key handed it to the procedure, its nonzero key word
    // would be stored here.
    EXPECT_EQ(g_seen.key, 0);
}

TEST_F(StartupTest, EndOfRunClosesAllFiles) {
    // The procedure leaves the file open on purpose, so closing it falls to the end of the run.
    EXPECT_EQ(run_program("", [] { data::CREATE(data::TAP()); }), 0);
    EXPECT_TRUE(data::open_files().empty());
    EXPECT_TRUE(file_exists(dir.file("LENDO.DAT")));
}

TEST_F(StartupTest, EndOfRunIsReachedOnceWhenReentered) {
    // The end-of-run key wait for a pending halt is broken off by a second
    // end of the run; the rest of the steps still run once.
    install_halt();
    runtime::show_halt_report("PENDING\r\n");
    // The scripted action fires inside the key wait of end_run(255), so end_run(0) nests in it and
    // its code 0 is the one reported. The Enter behind it is never read, which leaves one pending
    // entry.
    con.then([] { runtime::end_run(0); }).key(platform::bios::kEnter);
    EXPECT_EQ(run_to_exit([] { runtime::end_run(255); }), 0);
    EXPECT_EQ(con.restores, 1);
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.pending(), 1u);
}

TEST_F(StartupTest, TerminalFailingWhileGivenBackDoesNotStopTheEnd) {
    con.hang_up_on_restore = true;
    // The procedure finishes normally, but the hang-up raised inside the first restore turns the
    // expected 0 into 255.
    EXPECT_EQ(run_program("", look_around), 255);
    EXPECT_EQ(con.restores, 1);  // not given back a second time, no loop
    EXPECT_EQ(con.cursor().row, 25);
}

}  // namespace
}  // namespace vm::test
