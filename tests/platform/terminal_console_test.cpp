// The real terminal console, on a pseudo-terminal: taking the terminal over
// and giving it back, keys, break, signals, resizing.
#include "platform/tty/terminal_console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/platform/console_child.h"
#include "platform/bios_keys.h"
#include "support/platform/pty_harness.h"
#include "vt_model.h"

namespace vm::platform {
namespace {

using testing::PtyChild;
using testing::shell_running;
using testing::show;

const std::string kEnterAlt = "\x1b[?1049h";
const std::string kLeaveAlt = "\x1b[?1049l";
const std::string kKittyOn = "\x1b[>1u";
const std::string kKittyOff = "\x1b[<u";
const std::string kKeypadOn = "\x1b=";
const std::string kKeypadOff = "\x1b>";
const std::string kOtherKeysOn = "\x1b[>4;2m";
const std::string kOtherKeysOff = "\x1b[>4m";
const std::string kCursorDefault = "\x1b[0 q";

// Child side: shows a screen with "READY" and waits for keys; after each
// key (or break) row 2 says "GOT n", and once all have come each is reported
// after the terminal is given back, as "KEY wwww/ss". (Job control needs a
// shell, a process group that is not orphaned: testing::shell_running.)
int wait_for_keys(int count) {
    std::string error;
    std::unique_ptr<TerminalConsole> c = open_terminal(error);
    if (!c) return 3;
    show(*c, 1, "READY");
    std::string report;
    int got = 0;
    while (got < count) {
        KeyEvent k;
        if (c->poll_key(k)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "KEY %04X/%02X\n", k.word, k.shift);
            report += buf;
            show(*c, 2, "GOT " + std::to_string(++got));
            continue;
        }
        if (c->break_flag()) {
            report += "BREAK\n";
            c->set_break_flag(false);
            show(*c, 2, "GOT " + std::to_string(++got));
            continue;
        }
        c->wait_input(1000);
    }
    c->print_outside(report);
    c->exit(0);
    return 0;  // not reached
}

// The terminal turns LF into CR LF once it is back in its normal modes.
std::string without_cr(std::string s) {
    std::string out;
    for (char ch : s) {
        if (ch != '\r') out += ch;
    }
    return out;
}

// Waits until the child's screen shows text at the start of a row.
bool shows(PtyChild& child, int row, const std::string& text) {
    const std::u32string want(text.begin(), text.end());
    return child.wait_until([&](const std::string& out) {
        testing::VtModel vt(25, 80);
        vt.apply(out);
        return vt.row_text(row).substr(0, want.size()) == want;
    });
}

bool restored(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_iflag & ICRNL); }

TEST(TerminalConsole, TakesTheTerminalAndGivesItBack) {
    PtyChild child([] { return wait_for_keys(1); });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for("READY"));
    const std::string& out = child.output();
    for (const std::string& s : {kEnterAlt, kKittyOn, kKeypadOn, kOtherKeysOn}) {
        EXPECT_NE(out.find(s), std::string::npos) << "missing " << s.substr(1);
    }
    EXPECT_FALSE(restored(child.modes()));  // raw mode while running
    child.type("\x1b[1;5D");
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    const size_t leave = child.output().find(kLeaveAlt);
    const size_t report = child.output().find("KEY 7300/04\r\n");
    ASSERT_NE(leave, std::string::npos);
    ASSERT_NE(report, std::string::npos);
    EXPECT_LT(leave, report);  // printed on the normal screen
    for (const std::string& s : {kKittyOff, kKeypadOff, kOtherKeysOff, kCursorDefault}) {
        EXPECT_NE(child.output().find(s, child.output().find("READY")), std::string::npos) << "missing " << s.substr(1);
    }
    EXPECT_TRUE(restored(child.modes()));
}

// The terminal console takes its escape wait from ESCDELAY at start.
TEST(TerminalConsole, TheEscapeWaitIsTakenFromEscdelay) {
    struct Case {
        const char* escdelay;  // null: unset
        int ms;
    };
    const Case cases[] = {{nullptr, 25}, {"300", 300}, {"junk", 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escdelay ? c.escdelay : "(unset)");
        PtyChild child([&c] {
            if (c.escdelay) {
                ::setenv("ESCDELAY", c.escdelay, 1);
            } else {
                ::unsetenv("ESCDELAY");
            }
            std::string error;
            std::unique_ptr<TerminalConsole> con = open_terminal(error);
            if (!con) return 3;
            return con->escape_delay_ms() == c.ms ? 0 : 1;
        });
        ASSERT_TRUE(child.started());
        const int st = child.wait_exit();
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
}

TEST(TerminalConsole, KeysThroughTheTerminal) {
    PtyChild child([] { return wait_for_keys(5); });
    ASSERT_TRUE(child.wait_for("READY"));
    const char* keys[] = {
        "a",
        "\x1b[13;5u",  // kitty Ctrl-Enter
        "\n",          // Ctrl-J: Ctrl-Enter
        "\x11",        // Ctrl-Q reaches the program (IXON off)
        "\x1b",        // a lone Esc, after the timeout
    };
    // Each key is typed once the one before has been taken (the last one
    // ends the child).
    for (int n = 0; n < 5; ++n) {
        if (n > 0) {
            ASSERT_TRUE(shows(child, 2, "GOT " + std::to_string(n)));
        }
        child.type(keys[n]);
    }
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_NE(without_cr(child.output()).find("KEY 1E61/00\nKEY 1C0A/04\nKEY 1C0A/04\nKEY 1011/04\nKEY 011B/00\n"),
              std::string::npos);
}

TEST(TerminalConsole, CtrlCIsTheBreakKey) {
    PtyChild child([] { return wait_for_keys(2); });
    ASSERT_TRUE(child.wait_for("READY"));
    child.type("\x03");  // the interrupt character: SIGINT
    ASSERT_TRUE(shows(child, 2, "GOT 1"));
    child.type("\x1b[99;5u");  // kitty Ctrl-C
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_NE(without_cr(child.output()).find("BREAK\nBREAK\n"), std::string::npos);
}

TEST(TerminalConsole, SigtermEndsTheRunWith255AndRestores) {
    PtyChild child([] { return wait_for_keys(100); });
    ASSERT_TRUE(child.wait_for("READY"));
    child.signal(SIGTERM);
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_NE(child.output().find(kLeaveAlt), std::string::npos);
    EXPECT_TRUE(restored(child.modes()));
}

TEST(TerminalConsole, SigtermRunsTheTerminateHandler) {
    PtyChild child([] {
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        if (!c) return 3;
        static TerminalConsole* self = c.get();
        c->set_terminate_handler([] {
            self->print_outside("END OF RUN\n");
            self->exit(255);
        });
        c->video().at(1, 1).ch = '*';
        c->present();
        ::kill(::getpid(), SIGTERM);
        for (;;) c->wait_input(1000);
    });
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_NE(child.output().find("END OF RUN"), std::string::npos);
    EXPECT_TRUE(restored(child.modes()));
}

TEST(TerminalConsole, FatalSignalRestoresThenDies) {
    PtyChild child([] {
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        if (!c) return 3;
        c->video().at(1, 1).ch = '*';
        c->present();
        std::abort();
    });
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGABRT);
    EXPECT_NE(child.output().find(kLeaveAlt), std::string::npos);
    EXPECT_TRUE(restored(child.modes()));
}

TEST(TerminalConsole, NothingIsTakenBeforeTheFirstScreen) {
    PtyChild child([] {
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        if (!c) return 3;
        c->print_outside("\r\nMust be DOS Version 2.00 or greater\r\n");
        c->exit(255);
        return 0;  // not reached
    });
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_NE(child.output().find("Must be DOS Version"), std::string::npos);
    EXPECT_EQ(child.output().find(kEnterAlt), std::string::npos);
}

TEST(TerminalConsole, NoTerminalIsReported) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal any more
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        ::_exit(c ? 1 : (error.find("no terminal") != std::string::npos ? 7 : 2));
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7);
}

TEST(TerminalConsole, SmallTerminalNoticeAndRepaintAfterResize) {
    PtyChild child([] { return wait_for_keys(1); }, 20, 60);
    ASSERT_TRUE(child.wait_for("VOLMARIS needs a window of 80 x 25;"));
    ASSERT_TRUE(child.wait_for("this one is 60 x 20."));
    EXPECT_NE(child.output().find("\x1b[8;25;80t"), std::string::npos) << "the terminal is asked for 80 x 25";
    EXPECT_EQ(child.output().find("READY"), std::string::npos);
    const size_t mark = child.output().size();
    child.resize(30, 100);
    ASSERT_TRUE(child.wait_for("READY", mark)) << child.output().substr(mark);
    child.type("q");
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_NE(child.output().find("KEY 1071/00"), std::string::npos);
}

TEST(TerminalConsole, BeepIsTheBellFrom100Hz) {
    PtyChild child([] {
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        if (!c) return 3;
        show(*c, 1, "LOW");
        c->present();
        c->sound(50, 1);  // below 100 Hz: a silent wait
        show(*c, 1, "HIGH");
        c->sound(150, 1);  // the error tone
        c->exit(0);
        return 0;  // not reached
    });
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    const std::string& out = child.output();
    const size_t high = out.find("HIGH");
    ASSERT_NE(high, std::string::npos);
    EXPECT_EQ(out.find('\a'), out.find('\a', high));  // no bell before the second tone
    EXPECT_NE(out.find('\a', high), std::string::npos);
}

TEST(TerminalConsole, PrintOutsideLeavesTheScreenAndTheNextFrameTakesItAgain) {
    PtyChild child([] {
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        if (!c) return 3;
        show(*c, 1, "FIRST");
        c->present();
        c->print_outside("OUTSIDE\n");
        show(*c, 1, "AGAIN");
        c->present();
        c->exit(0);
        return 0;  // not reached
    });
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    const std::string& out = child.output();
    const size_t outside = out.find("OUTSIDE");
    ASSERT_NE(outside, std::string::npos);
    EXPECT_LT(out.find(kLeaveAlt), outside);
    EXPECT_LT(outside, out.find(kEnterAlt, outside));
    const size_t again = out.find("AGAIN");
    ASSERT_NE(again, std::string::npos);
    EXPECT_LT(out.find(kEnterAlt, outside), again);
    EXPECT_TRUE(restored(child.modes()));
}

// Ctrl-Z as the terminal's suspend character (SIGTSTP) and as a kitty key.
void suspend_and_resume(const std::string& ctrl_z) {
    PtyChild child([] { return shell_running([] { return wait_for_keys(1); }); });
    ASSERT_TRUE(child.wait_for("READY"));
    child.type(ctrl_z);
    ASSERT_TRUE(child.wait_for("STOPPED"));
    const size_t stopped = child.output().find("STOPPED");
    const size_t leave = child.output().find(kLeaveAlt);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(leave, stopped);
    EXPECT_TRUE(restored(child.modes()));
    const size_t mark = child.output().size();
    child.signal(SIGUSR1);                       // the shell continues the job
    ASSERT_TRUE(child.wait_for("READY", mark));  // taken again and repainted
    EXPECT_NE(child.output().find(kEnterAlt, mark), std::string::npos);
    EXPECT_FALSE(restored(child.modes()));
    child.type("x");
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_NE(without_cr(child.output()).find("KEY 2D78/00\n"), std::string::npos);
    EXPECT_TRUE(restored(child.modes()));
}

TEST(TerminalConsole, SuspendGivesTheTerminalBackAndResumeRepaints) { suspend_and_resume("\x1a"); }

// Stopped from outside (SIGSTOP) and continued (SIGCONT) with nothing else
// done: the terminal is taken afresh and the whole screen sent again (a
// frame of changes alone would send nothing: nothing changed).
TEST(TerminalConsole, ContinuedAfterAStopFromOutsideRepaints) {
    PtyChild child([] { return wait_for_keys(1); });
    ASSERT_TRUE(child.wait_for("READY"));
    const size_t mark = child.output().size();
    child.signal(SIGSTOP);
    child.signal(SIGCONT);
    ASSERT_TRUE(child.wait_for("READY", mark));
    EXPECT_NE(child.output().find(kEnterAlt, mark), std::string::npos);
    child.type("x");
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(TerminalConsole, KittyCtrlZSuspendsToo) { suspend_and_resume("\x1b[122;5u"); }

}  // namespace
}  // namespace vm::platform

namespace vm::platform {
namespace {

// A shell that, like a real one, takes the terminal back when its job stops,
// with its own terminal modes, and then ends the job as the shell's kill
// does: SIGTERM, then SIGCONT.
// Its exit code is the job's; 7 when the job stopped again (SIGTTOU: it
// tried to take the terminal back from the background).
int shell_killing_stopped_job(int (*program)(), bool stop_from_outside) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    termios own;
    if (::tcgetattr(0, &own) != 0) return 9;
    const pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        sigprocmask(SIG_UNBLOCK, &block, nullptr);
        ::_exit(program());
    }
    ::setpgid(job, job);
    if (stop_from_outside) {
        int sig = 0;
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigwait(&usr1, &sig);  // the job shows its screen first
        ::kill(job, SIGSTOP);
    }
    int st = 0;
    if (::waitpid(job, &st, WUNTRACED) != job || !WIFSTOPPED(st)) return 9;
    ::tcsetpgrp(0, ::getpgrp());
    ::tcsetattr(0, TCSADRAIN, &own);
    const char msg[] = "STOPPED\n";
    if (::write(1, msg, sizeof msg - 1) < 0) return 9;
    ::kill(job, SIGTERM);
    ::kill(job, SIGCONT);
    if (::waitpid(job, &st, WUNTRACED) != job) return 9;
    if (WIFSTOPPED(st)) {
        ::kill(job, SIGKILL);
        return 7;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 8;
}

TEST(TerminalConsole, ErrorTextIsPrintedOnTheNormalScreen) {
    PtyChild child([] {
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        if (!c) return 3;
        show(*c, 1, "SCREEN");
        c->present();
        c->restore();
        c->print_error("WHY IT ENDED\n");
        c->exit(255);
        return 0;  // not reached
    });
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 255);
    const std::string& out = child.output();
    const size_t note = out.find("WHY IT ENDED");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(out.find(kLeaveAlt), note);
    EXPECT_EQ(out.find(kEnterAlt, note), std::string::npos);  // not taken again
    EXPECT_TRUE(restored(child.modes()));
}

int keys_with_terminate_exit() {
    std::string error;
    std::unique_ptr<TerminalConsole> c = open_terminal(error);
    if (!c) return 3;
    show(*c, 1, "READY");
    for (;;) {
        KeyEvent k;
        if (c->poll_key(k)) break;
        c->wait_input(1000);
    }
    c->exit(0);
    return 0;  // not reached
}

TEST(TerminalConsole, TerminatedWhileStoppedEndsAtOnceWithoutTakingTheTerminal) {
    for (bool from_outside : {false, true}) {
        SCOPED_TRACE(from_outside ? "stopped with SIGSTOP" : "stopped with Ctrl-Z");
        PtyChild child(from_outside ? [] { return shell_killing_stopped_job(keys_with_terminate_exit, true); }
                                    : [] { return shell_killing_stopped_job(keys_with_terminate_exit, false); });
        ASSERT_TRUE(child.wait_for("READY"));
        if (from_outside) {
            child.signal(SIGUSR1);
        } else {
            child.type("\x1a");
        }
        ASSERT_TRUE(child.wait_for("STOPPED"));
        const size_t stopped = child.output().find("STOPPED");
        const int st = child.wait_exit();
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 255);  // not 7: never stopped again
        // Nothing after the stop took the terminal again.
        EXPECT_EQ(child.output().find(kEnterAlt, stopped), std::string::npos);
        // Stopped from outside, the screen modes were still the program's:
        // they are undone, from the background.
        if (from_outside) {
            EXPECT_NE(child.output().find(kLeaveAlt, stopped), std::string::npos);
        }
        EXPECT_TRUE(restored(child.modes()));
    }
}

}  // namespace
}  // namespace vm::platform
