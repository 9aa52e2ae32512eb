// The terminal platform's view of the host: environment, version, colours,
// clock ticks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tty/host_info.h"
#include "platform/terminal_caps.h"
#include "platform/tty/tick_clock.h"

namespace vm::platform::tty {
namespace {

// Sets real environment variables of the test process, so each one is removed or put back before
// the test ends.
TEST(HostInfo, PathUsesDosSeparators) {
    EXPECT_EQ(dos_path_list("/usr/local/bin:/usr/bin:/bin"), "/usr/local/bin;/usr/bin;/bin");
    EXPECT_EQ(dos_path_list(""), "");
    ::setenv("VM_TEST_PATHLIKE", "a:b", 1);
    EXPECT_EQ(dos_env("VM_TEST_PATHLIKE"), "a:b");  // only PATH is converted
    EXPECT_TRUE(has_env_var("VM_TEST_PATHLIKE"));
    ::unsetenv("VM_TEST_PATHLIKE");
    // An unset variable reads as an empty string, so has_env_var is what tells that it is absent.
    EXPECT_EQ(dos_env("VM_TEST_PATHLIKE"), "");
    EXPECT_FALSE(has_env_var("VM_TEST_PATHLIKE"));

    const char* old = std::getenv("PATH");
    // The value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once PATH is replaced.
    const std::string saved = old ? old : "";
    ::setenv("PATH", "/opt/tools:/usr/bin", 1);
    EXPECT_EQ(dos_env("PATH"), "/opt/tools;/usr/bin");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(HostInfo, KernelReleaseAsDosVersion) {
    struct Rel {
        const char* release;
        unsigned major, minor;
    };
    // Both numbers must be present and usable, else the pair 3.30 is given as a whole: "7" has no
    // minor, and "999.1" does not keep its 1. Text after the minor, as in "6.1.0-18-amd64", is
    // ignored.
    const Rel rels[] = {
        {"6.1.0-18-amd64", 6, 1}, {"5.15.0", 5, 15}, {"4.19", 4, 19}, {"garbage", 3, 30}, {"", 3, 30}, {"7", 3, 30},
        {"999.1", 3, 30},
    };
    for (const Rel& r : rels) {
        const DosVersion v = version_from_release(r.release);
        EXPECT_EQ(v.major, r.major) << r.release;
        EXPECT_EQ(v.minor, r.minor) << r.release;
    }
    EXPECT_EQ(version_from_release(nullptr).major, 3u);
}

// The comparison is by string, so the result must have symbolic links resolved and no trailing
// slash, as canonical gives it.
TEST(HostInfo, ProgramDirectoryIsTheFolderOfTheRunningExecutable) {
    // This test program is built into the build folder.
    EXPECT_EQ(vm::platform::tty::program_directory(), std::filesystem::canonical(VM_BINARY_DIR).string());
}

// ESCDELAY, as curses programs read it: milliseconds a lone ESC waits for a
// following key before it is the Esc key.
TEST(TerminalCaps, EscapeDelayFromEnvironment) {
    struct Env {
        const char* escdelay;
        int ms;
    };
    // Only a plain run of digits counts; a sign, a fraction or a leading space gives the default.
    // Too large a value also gives the default and is not clamped: 10000 is kept, 25000 becomes
    // 25.
    const Env envs[] = {
        {nullptr, kEscapeTimeoutMs},
        {"", kEscapeTimeoutMs},
        {"100", 100},
        {"0", 0},
        {"7", 7},
        {"10000", 10000},
        {"25000", kEscapeTimeoutMs},
        {"99999999999999999999", kEscapeTimeoutMs},
        {"-5", kEscapeTimeoutMs},
        {"1.5", kEscapeTimeoutMs},
        {"ten", kEscapeTimeoutMs},
        {" 50", kEscapeTimeoutMs},
    };
    for (const Env& e : envs) {
        EXPECT_EQ(escape_delay_ms(e.escdelay), e.ms) << (e.escdelay ? e.escdelay : "(unset)");
    }
    // Pins the number itself, since the rows above compare with the constant and would follow a
    // change to it.
    EXPECT_EQ(kEscapeTimeoutMs, 25);
}

TEST(TerminalCaps, ColourModeFromEnvironment) {
    struct Env {
        const char* term;
        const char* colorterm;
        const char* no_color;
        ColourMode mode;
    };
    // A non-empty NO_COLOR wins even over "truecolor".
    const Env envs[] = {
        {"xterm-256color", nullptr, nullptr, ColourMode::kAnsi16},
        {"xterm-256color", "truecolor", nullptr, ColourMode::kTrueColour},
        {"tmux-256color", "24bit", nullptr, ColourMode::kTrueColour},
        {"xterm-256color", "truecolor", "1", ColourMode::kMonochrome},
        {"xterm-256color", nullptr, "", ColourMode::kAnsi16},  // empty NO_COLOR does not count
        {"dumb", nullptr, nullptr, ColourMode::kMonochrome},
        {nullptr, nullptr, nullptr, ColourMode::kMonochrome},
        {"vt100", nullptr, nullptr, ColourMode::kMonochrome},
        {"vt220", nullptr, nullptr, ColourMode::kMonochrome},
        {"xterm-mono", nullptr, nullptr, ColourMode::kMonochrome},
        {"linux-m", nullptr, nullptr, ColourMode::kMonochrome},
        {"linux", nullptr, nullptr, ColourMode::kAnsi16},
        {"screen", nullptr, nullptr, ColourMode::kAnsi16},
    };
    for (const Env& e : envs) {
        EXPECT_EQ(colour_mode_for(e.term, e.colorterm, e.no_color), e.mode)
            << (e.term ? e.term : "(unset)") << " " << (e.colorterm ? e.colorterm : "-");
    }
}

// Part ticks are dropped, not rounded: a day is about 1573042.68 ticks and must give 1573042.
TEST(TickClock, RateIs1193182Over65536) {
    EXPECT_EQ(ticks_in_ns(1000000000ULL), 18u);
    EXPECT_EQ(ticks_in_ns(60ULL * 1000000000ULL), 1092u);
    EXPECT_EQ(ticks_in_ns(3600ULL * 1000000000ULL), 65543u);
    EXPECT_EQ(ticks_in_ns(86400ULL * 1000000000ULL), 1573042u);  // a day at the exact rate
    // For the largest count, ticks times 65536 times 1000000000 needs about 78 bits, so a plain
    // 64-bit product would overflow.
    for (uint64_t n : {1ULL, 2ULL, 18ULL, 1092ULL, 1573040ULL, 0xFFFFFFFFULL}) {
        // ns_of_ticks must round up to the first nanosecond of the tick: tick 1 starts at about
        // 54925401.15 ns, so 54925402 gives 1 and 54925401 still gives 0.
        EXPECT_EQ(ticks_in_ns(ns_of_ticks(n)), n);
        EXPECT_EQ(ticks_in_ns(ns_of_ticks(n) - 1), n - 1);
    }
}

}  // namespace
}  // namespace vm::platform::tty
