// Keys through the real terminal console on a pseudo-terminal: the
// function-key table chosen from TERM at start, the keypad with the shift
// state the console starts with, and keys while the size notice is up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/platform/console_child.h"
#include "platform/tty/terminal_console.h"
#include "support/platform/pty_harness.h"
#include "vt_model.h"

namespace vm::platform {
namespace {

using testing::PtyChild;

constexpr uint16_t kWordX = 0x2D78;

std::string without_cr(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch != '\r') out += ch;
    }
    return out;
}

// A child that reports every key until 'x', on a terminal of type `term`.
int report_keys(const char* term) {
    if (term != nullptr) ::setenv("TERM", term, 1);
    std::string error;
    std::unique_ptr<TerminalConsole> c = open_terminal(error);
    if (!c) return 3;
    testing::show(*c, 1, "READY");
    const std::string report = testing::read_keys_until(*c, kWordX);
    c->print_outside(report);
    c->exit(0);
    return 0;  // not reached
}

// The keys the child reported before it ended, from the first on.
std::string reported_keys(PtyChild& child) {
    const int st = child.wait_exit();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "ended badly";
    const std::string out = without_cr(child.output());
    const size_t at = out.find("KEY ");
    return at == std::string::npos ? "" : out.substr(at);
}

std::string keys_typed_on(const char* term, const std::string& bytes) {
    PtyChild child([term] { return report_keys(term); });
    if (!child.wait_for("READY")) return "not started";
    child.type(bytes);
    child.type("x");
    return reported_keys(child);
}

// rxvt's table under TERM=rxvt-unicode and linux: CSI 23~ is Shift-F1
// (word 5400h with Shift); under xterm it is F11, which the standard
// keyboard services do not have.
TEST(TerminalInput, FunctionKeyTableIsChosenFromTerm) {
    const std::string shift_f1 = "KEY 5400/02\nKEY 2D78/00\n";
    EXPECT_EQ(keys_typed_on("rxvt-unicode", "\x1b[23~"), shift_f1);
    EXPECT_EQ(keys_typed_on("linux", "\x1b[23~"), shift_f1);
    EXPECT_EQ(keys_typed_on("xterm-256color", "\x1b[23~"), "KEY 2D78/00\n");
}

// The console starts with Num Lock on: the keypad digits and point the
// terminal sends in application keypad mode type their characters.
TEST(TerminalInput, KeypadDigitsTypeDigits) {
    EXPECT_EQ(keys_typed_on(nullptr, "\x1bOq\x1bOw\x1bOn\x1bOp"),
              "KEY 4F31/00\nKEY 4737/00\nKEY 532E/00\nKEY 5230/00\nKEY 2D78/00\n");
}

// kitty's report of Num Lock (here: KP_END, the keypad read without it)
// becomes the console's shift-state byte, which the keypad sequences read
// later go by.
TEST(TerminalInput, TheShiftStateFollowsKittysNumLockReport) {
    PtyChild child([] {
        std::string error;
        std::unique_ptr<TerminalConsole> c = open_terminal(error);
        if (!c) return 3;
        testing::show(*c, 1, "READY");
        const std::string report = testing::read_keys_until(*c, kWordX, {}, 2);
        c->print_outside(report);
        c->exit(0);
        return 0;  // not reached
    });
    ASSERT_TRUE(child.wait_for("READY"));
    const char* keys[] = {"\x1bOq", "\x1b[57424u", "\x1bOq", "\x1b[57400u", "\x1bOq"};
    for (int n = 0; n < 5; ++n) {
        if (n > 0) {
            ASSERT_TRUE(child.wait_until([n](const std::string& out) {
                testing::VtModel vt(25, 80);
                vt.apply(out);
                const std::string want = "GOT " + std::to_string(n);
                return vt.row_text(2).substr(0, want.size()) == std::u32string(want.begin(), want.end());
            }));
        }
        child.type(keys[n]);
    }
    child.type("x");
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    const std::string out = without_cr(child.output());
    const size_t at = out.find("KEY ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at), "KEY 4F31/00\nKEY 4F00/00\nKEY 4F00/00\nKEY 4F31/00\nKEY 4F31/00\nKEY 2D78/00\n");
}

// Waits up to a generous limit for one byte on fd.
bool byte_arrives(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    char b = 0;
    return ::read(fd, &b, 1) == 1;
}

// While the terminal is too small only the notice shows: keys are read and
// thrown away (none reaches the program once it is large enough again), and
// Ctrl-C, typed or through the kitty protocol, still counts as the break.
TEST(TerminalInput, KeysWhileTheSizeNoticeIsUpAreDropped) {
    int breaks[2];
    ASSERT_EQ(::pipe2(breaks, O_CLOEXEC), 0);
    PtyChild child(
        [out = breaks[1]] {
            std::string error;
            std::unique_ptr<TerminalConsole> c = open_terminal(error);
            if (!c) return 3;
            testing::show(*c, 1, "READY");
            const std::string report = testing::read_keys_until(*c, kWordX, [out] {
                if (::write(out, "B", 1) != 1) ::_exit(5);
            });
            c->print_outside(report);
            c->exit(0);
            return 0;  // not reached
        },
        20, 60);
    ::close(breaks[1]);
    ASSERT_TRUE(child.wait_for("this one is 60 x 20."));
    ASSERT_TRUE(child.wait_for("are ignored."));
    // Letters, a cursor key, Enter and a keypad digit, then kitty's Ctrl-C:
    // once the break is seen, everything before it has been read.
    child.type("abc\x1b[A\r\x1bOq\x1b[99;5u");
    ASSERT_TRUE(byte_arrives(breaks[0]));
    child.type("\x03");  // the terminal's interrupt character: SIGINT
    ASSERT_TRUE(byte_arrives(breaks[0]));
    const size_t mark = child.output().size();
    child.resize(25, 80);
    ASSERT_TRUE(child.wait_for("READY", mark));
    child.type("x");
    const int st = child.wait_exit();
    ::close(breaks[0]);
    ASSERT_TRUE(WIFEXITED(st));
    // The report, printed after the terminal was given back.
    const std::string out = without_cr(child.output());
    const size_t at = std::min(out.find("KEY "), out.find("BREAK"));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at), "BREAK\nBREAK\nKEY 2D78/00\n");
}

// ESCDELAY as curses programs read it: whole milliseconds, 0 to 10000; any
// other value keeps the 25 ms of a terminal on a near link.
TEST(TerminalInput, EscapeDelayComesFromEscdelay) {
    struct Case {
        const char* value;
        int ms;
    };
    const Case cases[] = {
        {nullptr, 25}, {"", 25},    {"200", 200}, {"0", 0},      {"10000", 10000}, {"10001", 25},
        {"-5", 25},    {"1e3", 25}, {" 200", 25}, {"200ms", 25}, {"007", 7},       {"99999999999999999999", 25},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_delay_ms(c.value), c.ms) << (c.value ? c.value : "(not set)");
}

// A child that reports every key until 'x' with ESCDELAY as given (null: not
// set), counting them on row 2.
int report_keys_with_escdelay(const char* escdelay) {
    if (escdelay != nullptr) {
        ::setenv("ESCDELAY", escdelay, 1);
    } else {
        ::unsetenv("ESCDELAY");
    }
    std::string error;
    std::unique_ptr<TerminalConsole> c = open_terminal(error);
    if (!c) return 3;
    testing::show(*c, 1, "READY");
    const std::string report = testing::read_keys_until(*c, kWordX, {}, 2);
    c->print_outside(report);
    c->exit(0);
    return 0;  // not reached
}

// A Down arrow whose bytes a slow link splits: with ESCDELAY=2000 the ESC
// waits for the rest and Down arrives; with the default 25 ms the lone ESC
// is Esc (seen on the screen before the rest is sent), and "[B" is typed.
TEST(TerminalInput, EscdelayLetsASplitArrowArrive) {
    {
        PtyChild child([] { return report_keys_with_escdelay("2000"); });
        ASSERT_TRUE(child.wait_for("READY"));
        child.type("\x1b");
        ::usleep(300 * 1000);  // the link's gap between the bytes
        child.type("[B");
        child.type("x");
        EXPECT_EQ(reported_keys(child), "KEY 5000/00\nKEY 2D78/00\n");
    }
    {
        PtyChild child([] { return report_keys_with_escdelay(nullptr); });
        ASSERT_TRUE(child.wait_for("READY"));
        child.type("\x1b");
        ASSERT_TRUE(child.wait_for("GOT 1"));  // Esc, after 25 ms alone
        child.type("[B");
        child.type("x");
        EXPECT_EQ(reported_keys(child), "KEY 011B/00\nKEY 1A5B/00\nKEY 3042/02\nKEY 2D78/00\n");
    }
}

// The window getting the focus back (CSI I, focus reports are asked for at
// start) repaints the whole screen and gives no key.
TEST(TerminalInput, FocusBackRepaintsTheScreen) {
    PtyChild child([] { return report_keys(nullptr); });
    ASSERT_TRUE(child.wait_for("READY"));
    EXPECT_NE(child.output().find("\x1b[?1004h"), std::string::npos) << "focus reports asked for";
    const size_t mark = child.output().size();
    child.type("\x1b[I");
    ASSERT_TRUE(child.wait_for("READY", mark));
    EXPECT_NE(child.output().find("\x1b[2J", mark), std::string::npos) << "a full repaint";
    child.type("x");
    EXPECT_EQ(reported_keys(child), "KEY 2D78/00\n");
}

}  // namespace
}  // namespace vm::platform
