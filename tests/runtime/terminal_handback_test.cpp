// The terminal is taken over with exactly one sequence of modes and given
// back with exactly its reverse, byte for byte, on every way out: the normal
// end, the end of the run after a halt, SIGTERM, a fatal signal, and each
// suspend. Afterwards every terminal setting is as it was before.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/platform/console_child.h"
#include "platform/tty/terminal_console.h"
#include "support/platform/pty_harness.h"
#include "runtime/halt.h"
#include "support/platform/temp_dir.h"

namespace vm::platform {
namespace {

using testing::PtyChild;

// Typed here, not taken from the product: alternate screen, autowrap off,
// cursor hidden, application keypad, kitty "disambiguate", modifyOtherKeys 2,
// bracketed paste, focus reports.
const std::string kEnter = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b=\x1b[>1u\x1b[>4;2m\x1b[?2004h\x1b[?1004h";
// Focus reports and bracketed paste off, kitty flags popped, modifyOtherKeys
// reset, normal keypad, colours reset, the alternate screen erased from its
// top, autowrap on, the terminal's own cursor shape, cursor shown, normal
// screen.
const std::string kLeave =
    "\x1b[?1004l\x1b[?2004l\x1b[<u\x1b[>4m\x1b>\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l";

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x1B) out += "ESC";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02X>", c);
            out += buf;
        }
    }
    return out;
}

// Every setting of the terminal device as it was before the child ran.
void expect_same_modes(const termios& now, const termios& before) {
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_cflag, before.c_cflag);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    for (size_t i = 0; i < NCCS; ++i) EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
}

// The child's terminal output: the first bytes are the whole enter sequence,
// the terminal is given back with the whole leave sequence after the last
// frame, once for each time it was taken, and nothing after that touches the
// terminal's modes.
void expect_taken_and_given_back(const std::string& out, size_t times) {
    ASSERT_GE(out.size(), kEnter.size());
    EXPECT_EQ(printable(out.substr(0, kEnter.size())), printable(kEnter));
    EXPECT_EQ(count(out, kEnter), times);
    EXPECT_EQ(count(out, kLeave), times);
    const size_t last = out.rfind(kLeave);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(out.find('\x1b', last + kLeave.size()), std::string::npos) << printable(out.substr(last + kLeave.size()));
}

int open_and_show(std::unique_ptr<TerminalConsole>& c) {
    std::string error;
    c = open_terminal(error);
    if (!c) return 3;
    set_console(c.get());
    testing::show(*c, 1, "READY");
    c->present();
    return 0;
}

struct WayOut {
    const char* name;
    std::function<int()> body;
    std::function<void(PtyChild&)> drive;  // what the user or the system does
    bool by_signal;
    int code;  // exit code, or the signal
};

TEST(TerminalHandBack, EverySequenceByteForByteOnEveryWayOut) {
    const test::TempDir dump_dir;  // the halt appends its report here
    const std::string dump_path = dump_dir.path();
    const WayOut ways[] = {
        {"normal end",
         [] {
             std::unique_ptr<TerminalConsole> c;
             if (open_and_show(c) != 0) return 3;
             const std::string report = testing::read_keys_until(*c, 0x2D78);
             c->print_outside(report);
             c->exit(0);
             return 0;  // not reached
         },
         [](PtyChild& child) { child.type("x"); }, false, 0},
        {"the end of the run after a halt",
         [dump_path] {
             std::unique_ptr<TerminalConsole> c;
             if (open_and_show(c) != 0) return 3;
             if (::chdir(dump_path.c_str()) != 0) return 4;
             testing::read_keys_until(*c, 0x2368);  // 'h'
             runtime::halt_handler(58, "handback");
         },
         [](PtyChild& child) {
             child.type("h");
             ASSERT_TRUE(child.wait_for("Program Halt"));
             child.type("x");  // the halt waits for a key before the end
         },
         false, 255},
        {"SIGTERM",
         [] {
             std::unique_ptr<TerminalConsole> c;
             if (open_and_show(c) != 0) return 3;
             testing::read_keys_until(*c, 0);
             return 0;
         },
         [](PtyChild& child) { child.signal(SIGTERM); }, false, 255},
        {"a fatal signal",
         [] {
             std::unique_ptr<TerminalConsole> c;
             if (open_and_show(c) != 0) return 3;
             std::abort();
         },
         [](PtyChild&) {}, true, SIGABRT},
    };
    for (const WayOut& w : ways) {
        SCOPED_TRACE(w.name);
        PtyChild child(w.body);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.wait_for("READY"));
        w.drive(child);
        const int st = child.wait_exit();
        if (w.by_signal) {
            ASSERT_TRUE(WIFSIGNALED(st));
            EXPECT_EQ(WTERMSIG(st), w.code);
        } else {
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), w.code);
        }
        expect_taken_and_given_back(child.output(), 1);
        expect_same_modes(child.modes(), child.initial_modes());
    }
}

// Each Ctrl-Z gives the terminal back whole while the program is stopped,
// and going on takes it again with the whole enter sequence.
TEST(TerminalHandBack, SuspendGivesBackAndTakesAgainWhole) {
    PtyChild child([] {
        return testing::shell_running([] {
            std::unique_ptr<TerminalConsole> c;
            if (open_and_show(c) != 0) return 3;
            testing::read_keys_until(*c, 0x2D78);
            c->exit(0);
            return 0;  // not reached
        });
    });
    ASSERT_TRUE(child.wait_for("READY"));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const size_t mark = child.output().size();
        child.type("\x1a");
        ASSERT_TRUE(child.wait_for("STOPPED", mark));
        const std::string stopped = child.output().substr(mark);
        EXPECT_EQ(count(stopped, kLeave), 1u);
        EXPECT_LT(stopped.find(kLeave), stopped.find("STOPPED"));
        expect_same_modes(child.modes(), child.initial_modes());
        const size_t resumed = child.output().size();
        child.signal(SIGUSR1);  // the shell continues the job
        ASSERT_TRUE(child.wait_for("READY", resumed));
        EXPECT_EQ(child.output().find(kEnter, resumed), child.output().find('\x1b', resumed))
            << "the first bytes after going on are the enter sequence";
    }
    child.type("x");
    const int st = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    expect_taken_and_given_back(child.output(), 3);
    expect_same_modes(child.modes(), child.initial_modes());
}

}  // namespace
}  // namespace vm::platform
