// The stop operation, the "Program Stop" prompt and Ctrl-Break.
#include <gtest/gtest.h>

#include "runtime/prompts.h"
#include "runtime/runtime.h"
#include "runtime/runtime_settings.h"
#include "runtime_fixture.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/screen.h"

namespace vm::test {
namespace {

// The attribute expected on the prompt's frame and on its text.
constexpr uint8_t kMsg = 0x4F;

// Drives the stop prompt through the scripted console. SetUp installs the halt and makes
// break_poll the idle routine, which is what lets a waiting key read notice Ctrl-Break. The prompt
// is on screen only while it waits, so a test queues a step that copies the video memory into snap
// ahead of the key that closes the prompt, and checks the copy once run_to_exit is back. That call
// yields kReturned when the body came back by itself, otherwise the exit code.
class StopTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        install_halt();
        screen::set_idle_routine(runtime::break_poll);
    }
    void snap_now() { snap = con.video(); }
    // Reads from the copy, not from the live screen. Rows and columns count from 1, and attributes
    // are ignored.
    std::string snap_row(int r, int col, int len) const {
        std::string s;
        for (int c = col; c < col + len; ++c) s.push_back(static_cast<char>(snap.at(r, c).ch));
        return s;
    }
    platform::VideoMemory snap;
};

TEST_F(StopTest, WithoutTextShowsNoReasonGiven) {
    fill_pattern();
    con.then([this] { snap_now(); }).key(platform::bios::kEnter);
    EXPECT_EQ(run_to_exit([] { runtime::stop(); }), kReturned);
    EXPECT_EQ(snap_row(11, 35, 12), "Program Stop");
    EXPECT_EQ(snap_row(13, 34, 15), "NO REASON GIVEN");
    // A blank here proves that the 15 characters really start at 18 + (47 - 15) / 2 = 34.
    EXPECT_EQ(snap_row(13, 33, 1), " ");
    EXPECT_EQ(snap_row(15, 19, 44), "Press Esc to quit program, Enter to continue");
    // The two corners make the window 7 rows by 50 columns; its shadow lies one column to the
    // right and one row below.
    EXPECT_EQ(snap.at(10, 16).ch, 0xC9);
    EXPECT_EQ(snap.at(16, 65).ch, 0xBC);
    EXPECT_EQ(snap.at(10, 16).attr, kMsg);
    EXPECT_EQ(snap.at(13, 34).attr, kMsg);
    EXPECT_EQ(snap.at(11, 66).ch, 0xB0);  // shadow
    EXPECT_EQ(snap.at(17, 17).ch, 0xB0);
    // By now Enter has closed the prompt, so the pattern must be back where the window and its
    // shadow were.
    EXPECT_TRUE(pattern_intact());
}

struct CentreCase {
    const char* text;
    const char* shown;
    int col;
};

TEST_F(StopTest, TextIsQuotedCutAndCentred) {
    const std::string sixty(60, 'a');
    const std::string very_long(300, 'b');
    const CentreCase cases[] = {
        {"RECORD NOT FOUND", "'RECORD NOT FOUND'", 32},  // 18 + (47 - 18) / 2
        {"X", "'X'", 40},
        {sixty.c_str(), nullptr, 18},      // cut to 46 characters
        {very_long.c_str(), nullptr, 18},  // 252 or more: no apostrophes
    };
    for (const CentreCase& c : cases) {
        // All cases run on one console, so each pass starts from reset layers and an empty script,
        // with the halt installed again after the reset.
        reset_runtime_layers();
        install_halt();
        con.clear_script();
        con.then([this] { snap_now(); }).key(platform::bios::kEnter);
        const std::string text = c.text;
        EXPECT_EQ(run_to_exit([&] { runtime::stop(text); }), kReturned);
        std::string expect = c.shown != nullptr ? std::string(c.shown) : std::string();
        // The quoted text is cut at 46 characters, the opening apostrophe included: 60 letters
        // show as the apostrophe and 45 of them, and the closing one is lost. The 300 letters get
        // no apostrophes, so 46 letters show. Both start at 18 + (47 - 46) / 2 = 18.
        if (c.shown == nullptr)
            expect = text.size() < 252 ? std::string(1, '\'').append(text, 0, 45) : text.substr(0, 46);
        EXPECT_EQ(snap_row(13, c.col, static_cast<int>(expect.size())), expect) << c.text;
        EXPECT_EQ(snap_row(13, c.col - 1, 1), " ") << c.text;
    }
}

TEST_F(StopTest, BlanksAroundTheTextAreTrimmed) {
    con.then([this] { snap_now(); }).key(platform::bios::kEnter);
    // Called directly, stop_prompt() adds no apostrophes; they come with stop().
    EXPECT_EQ(run_to_exit([] { runtime::stop_prompt("   ABC   "); }), kReturned);
    EXPECT_EQ(snap_row(13, 40, 3), "ABC");  // 18 + (47 - 3) / 2
}

struct KeyCase {
    uint16_t word;
    uint8_t shift;
    int result;  // exit code or kReturned
};

TEST_F(StopTest, KeysOfThePrompt) {
    const KeyCase cases[] = {
        {platform::bios::kEsc, 0, 0},
        {platform::bios::kEsc, platform::kCtrl, 0},  // Ctrl-Esc
        {platform::bios::ctrl_letter('Q'), platform::kCtrl, 0},
        {platform::bios::kEnter, 0, kReturned},
        {platform::bios::kCtrlEnter, 0, kReturned},
    };
    for (const KeyCase& c : cases) {
        reset_runtime_layers();
        install_halt();
        con.clear_script();
        // Esc and Ctrl-Esc have the same key word, so only the shift state passed here tells them
        // apart.
        con.key(c.word, c.shift);
        EXPECT_EQ(run_to_exit([] { runtime::stop("WHY"); }), c.result) << std::hex << c.word;
    }
}

TEST_F(StopTest, EndingKeysAreAnsweredAsThemselves) {
    // Every screen makes Ctrl-Esc and Ctrl-Enter ending keys; the prompt still
    // quits on Ctrl-Esc.
    screen::add_ending_key(screen::key::CtrlEsc);
    screen::add_ending_key(screen::key::CtrlEnter);
    con.key(platform::bios::kEsc, platform::kCtrl);
    EXPECT_EQ(run_to_exit([] { runtime::stop("WHY"); }), 0);
}

TEST_F(StopTest, OtherKeysSoundTheErrorTone) {
    con.type("x").key(platform::bios::kTab).key(platform::bios::kEnter);
    EXPECT_EQ(run_to_exit([] { runtime::stop("WHY"); }), kReturned);
    // The x and the Tab sound one tone each and leave the prompt open; the Enter that closes it
    // sounds none.
    ASSERT_EQ(con.beeps().size(), 2u);
    EXPECT_EQ(con.beeps()[0].freq, 150);
    EXPECT_EQ(con.beeps()[0].ticks, 2u);
}

TEST_F(StopTest, GoingOnLeavesTheLastKeyCodeAsBefore) {
    // Any value other than Enter's will do: it would be overwritten if the key read by the prompt
    // stayed recorded as the last one.
    screen::set_last_key(screen::key::Ins);
    con.key(platform::bios::kEnter);
    EXPECT_EQ(run_to_exit([] { runtime::stop("WHY"); }), kReturned);
    EXPECT_EQ(screen::last_key(), screen::key::Ins);
}

// The key reader polls the break flag only while no key is waiting, so the
// scripts let a clock tick pass after each Ctrl-Break.
uint16_t g_read = 0;
// The body handed to run_to_exit returns nothing, so the key goes out through g_read.
void read_one_key() { g_read = screen::read_key(); }

TEST_F(StopTest, CtrlBreakDuringAKeyWaitOpensThePrompt) {
    screen::set_last_key(screen::key::Del);
    uint16_t last_after_prompt = 0;
    // The break sets the flag, the key read finds no key and polls, and the prompt opens inside
    // that read. Enter closes it, the second step looks at the last key code while the same read
    // waits on, and the x finally ends the read.
    con.press_break()
        .then([this] { snap_now(); })
        .key(platform::bios::kEnter)
        .then([&] { last_after_prompt = screen::last_key(); })
        .type("x");
    g_read = 0;
    EXPECT_EQ(run_to_exit(read_one_key), kReturned);
    EXPECT_EQ(snap_row(13, 36, 10), "Ctrl-Break");  // no apostrophes
    EXPECT_EQ(last_after_prompt, screen::key::Del);
    EXPECT_EQ(g_read, 'x');
    EXPECT_FALSE(con.break_flag());
}

TEST_F(StopTest, EscInTheCtrlBreakPromptEndsWithZero) {
    con.press_break().advance(1).key(platform::bios::kEsc).type("x");
    EXPECT_EQ(run_to_exit(read_one_key), 0);
    // The x is still unread: the program ended inside the prompt and did not go back to its key
    // read.
    EXPECT_EQ(con.pending(), 1u);
    EXPECT_EQ(con.cursor().row, 25);
    EXPECT_EQ(con.restores, 1);
}

TEST_F(StopTest, SecondCtrlBreakWhileThePromptIsUpEndsWithZero) {
    // The first break opens the prompt; the second is noticed while the prompt itself waits for a
    // key, and ends the run instead of opening another.
    con.press_break().then([this] { snap_now(); }).press_break().advance(1).key(platform::bios::kEnter);
    EXPECT_EQ(run_to_exit(read_one_key), 0);
    EXPECT_EQ(snap_row(11, 35, 12), "Program Stop");
    EXPECT_EQ(con.pending(), 2u);  // the tick and the Enter were never reached
}

TEST_F(StopTest, NoStopPromptOptionMakesStopAndCtrlBreakDoNothing) {
    runtime::runtime_settings().no_stop_prompt = true;
    con.type("y");
    EXPECT_EQ(run_to_exit([] { runtime::stop("WHY"); }), kReturned);
    EXPECT_EQ(con.pending(), 1u);  // no key read
    con.clear_script();
    con.press_break().advance(1).type("x");
    // The break is still taken off the flag, although no prompt opens and the read simply goes on
    // to the x.
    EXPECT_EQ(run_to_exit(read_one_key), kReturned);
    EXPECT_EQ(g_read, 'x');
    EXPECT_FALSE(con.break_flag());
}

void stop_then_read() {
    runtime::stop("WHY");
    g_read = screen::read_key();
}

TEST_F(StopTest, SwitchCOnTheCommandLine) {
    reset_runtime_layers();
    con.press_break().advance(1).type("z");
    g_read = 0;
    // The only key in the script is the z. If either the stop or the break opened a prompt, the
    // prompt would read it and g_read would not get it.
    EXPECT_EQ(run_program("/C", stop_then_read), 0);
    EXPECT_EQ(g_read, 'z');
}

int g_help_calls = 0;
bool g_nested_returned = false;
uint16_t help_that_stops(const std::string&, int, int, int) {
    ++g_help_calls;
    runtime::stop("NESTED");  // does not open a second prompt
    g_nested_returned = true;
    return 0;
}

TEST_F(StopTest, F1OpensHelpInThePromptAndPromptsDoNotNest) {
    screen::set_help_hook(help_that_stops);
    screen::set_current_help_topic("STOP");
    g_help_calls = 0;
    g_nested_returned = false;
    con.key(platform::bios::kF1).key(platform::bios::kEnter);
    // The script holds a single Enter. A second prompt opened from the help hook would use it up
    // and leave the outer one without a key.
    EXPECT_EQ(run_to_exit([] { runtime::stop("WHY"); }), kReturned);
    EXPECT_EQ(g_help_calls, 1);
    EXPECT_TRUE(g_nested_returned);
    EXPECT_EQ(con.pending(), 0u);
}

}  // namespace
}  // namespace vm::test
