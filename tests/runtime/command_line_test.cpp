// The command line: splitting the tail, assigning the items to the options,
// and what each option sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/command_line.h"
#include "runtime/options.h"
#include "runtime/runtime_settings.h"
#include "runtime/startup.h"
#include "runtime_fixture.h"
#include "screen/settings.h"

namespace vm::test {
namespace {

using Items = std::vector<std::string>;

struct SplitCase {
    std::string tail;
    Items items;
};

// A comma closes an item even when nothing stands before it, so "A,,B" has an empty middle item,
// but a comma at the very end adds none. In "A ,B" the blank has already ended A, so the comma
// closes a further, empty item. Control characters separate like blanks, quotes protect blanks and
// commas, and an unclosed quote runs to the end of the tail.
TEST(CommandLineSplit, Items) {
    // The literal with \x01 is written in two pieces because B is a hex digit and would otherwise
    // be read as part of the escape.
    const SplitCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"A B", {"A", "B"}},
        {"A,B", {"A", "B"}},
        {"A,,B", {"A", "", "B"}},
        {",5", {"", "5"}},
        {",,", {"", ""}},
        {"A,", {"A"}},
        {"A ,B", {"A", "", "B"}},
        {"\tA\x01"
         "B\x1f",
         {"A", "B"}},
        {"\"x y\" z", {"x y", "z"}},
        {"\"x, y\",5", {"x, y", "5"}},
        {"\"\"", {""}},
        {"A \"unclosed, B  C", {"A", "unclosed, B  C"}},
        {"\"", {""}},
        {"/SB V=5 TWO", {"/SB", "V=5", "TWO"}},
    };
    for (const SplitCase& c : cases) {
        const runtime::SplitTail s = runtime::split_command_tail(c.tail);
        EXPECT_EQ(s.items, c.items) << "tail: " << c.tail;
        EXPECT_FALSE(s.too_many) << c.tail;
    }
}

// The limit is on items, not characters: the numbered tail is only 45 characters long, and
// nineteen commas exceed the limit with nothing but empty items.
TEST(CommandLineSplit, AtMostEighteenItems) {
    std::string tail;
    for (int i = 1; i <= 18; ++i) tail += std::to_string(i) + " ";
    runtime::SplitTail s = runtime::split_command_tail(tail);
    EXPECT_EQ(s.items.size(), 18u);
    EXPECT_FALSE(s.too_many);
    s = runtime::split_command_tail(tail + "19");
    EXPECT_TRUE(s.too_many);
    // Empty items count as well.
    s = runtime::split_command_tail(std::string(19, ','));
    EXPECT_TRUE(s.too_many);
    s = runtime::split_command_tail(std::string(18, ','));
    EXPECT_FALSE(s.too_many);
}

TEST(CommandLineSplit, TailIsCutTo127Characters) {
    const runtime::SplitTail s = runtime::split_command_tail(std::string(130, 'a'));
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].size(), 127u);
}

// count is the one-based place of the last option set, in the order X V B E L S M C F, and not the
// number of items. "/SB" sets the third and the sixth, so its count is 6.
struct AssignCase {
    Items items;
    std::vector<std::pair<runtime::Option, std::string>> values;  // all others empty
    int count;
};

// A switch stores a single blank, which tells it apart from an option that was not given; "V="
// stores the same blank. Items that are neither switches nor assignments fill the options in
// order, passing over one that is already set: after "/X" the item P1 goes to V. An assignment
// needs a known letter, so "Z=1" is an ordinary item, and items beyond the ninth option are
// dropped.
TEST(CommandLineAssign, Options) {
    using namespace runtime;
    const std::string hundred(100, 'h');
    // A stored value holds at most 78 characters, whether it came by assignment or by position.
    const std::string cut(78, 'h');
    const AssignCase cases[] = {
        {{}, {}, 0},
        {{"/B"}, {{kOptB, " "}}, 3},
        {{"B=Y"}, {{kOptB, "Y"}}, 3},
        {{"b=n"}, {{kOptB, "n"}}, 3},
        {{"/SB"}, {{kOptB, " "}, {kOptS, " "}}, 6},
        {{"/sb?"}, {{kOptB, " "}, {kOptS, " "}}, 6},
        {{"/V"}, {{kOptV, " "}}, 2},
        {{"V=0"}, {{kOptV, "0"}}, 2},
        {{"V=5"}, {{kOptV, "5"}}, 2},
        {{"V="}, {{kOptV, " "}}, 2},
        {{"V=a=b"}, {{kOptV, "a=b"}}, 2},
        {{"ONE", "TWO"}, {{kOptX, "ONE"}, {kOptV, "TWO"}}, 2},
        {{"", "5"}, {{kOptX, ""}, {kOptV, "5"}}, 2},
        {{"B=Y", "B=N"}, {{kOptB, "N"}}, 3},
        {{"B=Y", "/B"}, {{kOptB, "Y"}}, 3},  // assignments come after switches
        {{"/X", "P1"}, {{kOptX, " "}, {kOptV, "P1"}}, 2},
        {{"Z=1"}, {{kOptX, "Z=1"}}, 1},
        {{"F=Y", "7"}, {{kOptX, "7"}, {kOptF, "Y"}}, 9},
        {{"V"}, {{kOptX, "V"}}, 1},  // no '=': not an assignment
        {{"V=" + hundred}, {{kOptV, cut}}, 2},
        {{hundred}, {{kOptX, cut}}, 1},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
         {{kOptX, "1"},
          {kOptV, "2"},
          {kOptB, "3"},
          {kOptE, "4"},
          {kOptL, "5"},
          {kOptS, "6"},
          {kOptM, "7"},
          {kOptC, "8"},
          {kOptF, "9"}},
         9},
        {{"/C", "a", "b"}, {{kOptX, "a"}, {kOptV, "b"}, {kOptC, " "}}, 8},
    };
    for (const AssignCase& c : cases) {
        const OptionValues v = assign_options(c.items);
        // Starts with every option empty, so that a value landing in an option the case doesn't
        // list fails as well.
        std::array<std::string, kOptionCount> expect{};
        for (const auto& [opt, val] : c.values) expect[opt] = val;
        for (int o = 0; o < kOptionCount; ++o)
            EXPECT_EQ(v.value[o], expect[o])
                << "option " << kOptionLetters[o] << " of item " << (c.items.empty() ? "" : c.items[0]);
        EXPECT_EQ(v.count, c.count) << (c.items.empty() ? "" : c.items[0]);
    }
}

struct NumberCase {
    const char* text;
    std::optional<uint32_t> value;
};

// The last letter picks the radix: B for binary, O for octal, H for hexadecimal, none for decimal.
// "1BH" is therefore hexadecimal 27, while "2B" fails because 2 is no binary digit. A number too
// large for 32 bits gives the highest value instead of failing.
TEST(CommandLineNumbers, Radixes) {
    const NumberCase cases[] = {
        {"5", 5},
        {"0", 0},
        {"101B", 5},
        {"17O", 15},
        {"17o", 15},
        {"3CH", 60},
        {"ffh", 255},
        {"1BH", 27},
        {" 12 ", 12},
        {"", std::nullopt},
        {"H", std::nullopt},
        {"12X", std::nullopt},
        {"2B", std::nullopt},
        {"-5", std::nullopt},
        {"99999999999999999999", 0xFFFFFFFFu},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(runtime::parse_number(c.text), c.value) << c.text;
}

// What the program sees when its main procedure runs.
struct Seen {
    screen::ScreenSettings screen;
    runtime::RuntimeSettings runtime;
    runtime::OptionValues options;
    bool ran = false;
};
// capture() takes no arguments and returns nothing, so its copies of the settings reach the test
// through this global.
Seen g_seen;
void capture() {
    g_seen.screen = screen::screen_settings();
    g_seen.runtime = runtime::runtime_settings();
    g_seen.options = runtime::option_values();
    g_seen.ran = true;
}

class OptionsTest : public RuntimeTest {
protected:
    // Puts the layers back first, so that settings from an earlier start() in the same test don't
    // carry over. Clearing g_seen makes sure that ran was set by this run.
    Seen start(const std::string& tail) {
        reset_runtime_layers();
        g_seen = Seen{};
        EXPECT_EQ(run_program(tail, capture), 0) << tail;
        EXPECT_TRUE(g_seen.ran) << tail;
        return g_seen;
    }
};

TEST_F(OptionsTest, NoArgumentsGiveTheDefaults) {
    const Seen s = start("");
    EXPECT_EQ(s.screen.blank_delay_ticks, 10920u);
    EXPECT_TRUE(s.screen.sound);
    EXPECT_TRUE(s.screen.numlock_control);
    EXPECT_FALSE(s.screen.enhanced_keyboard);
    EXPECT_FALSE(s.screen.fast_writes);
    EXPECT_EQ(s.screen.message_attr, 0x4F);
    EXPECT_TRUE(s.runtime.pause);
    EXPECT_FALSE(s.runtime.halt_on_arithmetic);
    EXPECT_FALSE(s.runtime.no_stop_prompt);
    EXPECT_EQ(s.options.count, 0);
    for (const std::string& v : s.options.value) EXPECT_EQ(v, "");
}

// The bare switch turns the sound off. In "/B B=Y" the assignment is applied after the switch and
// turns it on again, and "B=" acts like the switch because both store a blank.
TEST_F(OptionsTest, Sound) {
    EXPECT_FALSE(start("/B").screen.sound);
    EXPECT_TRUE(start("/B B=Y").screen.sound);
    EXPECT_FALSE(start("b=n").screen.sound);
    EXPECT_FALSE(start("B=").screen.sound);
    EXPECT_TRUE(start("B=maybe").screen.sound);  // unchanged
}

struct DelayCase {
    const char* tail;
    uint32_t ticks;
};

// One unit of V is 1092 ticks, so V=5 gives 5460, and anything above 60 is held at 60 * 1092 =
// 65520. Text that is no number leaves the default 10920, which is also what AH, or 10, works out
// to. With the unclosed quote the whole tail is one item for X, so V is never set.
TEST_F(OptionsTest, ScreenBlankDelay) {
    const DelayCase cases[] = {
        {"/V", 0},       {"V=0", 0},       {"V=5", 5460},       {"V=99", 65520},    {"V=60", 65520},
        {"V=1", 1092},   {"V=101B", 5460}, {"V=17O", 16380},    {"V=AH", 10920},    {"V=junk", 10920},
        {"ONE 5", 5460}, {",5", 5460},     {"\"A B\" 3", 3276}, {"\"A B 3", 10920}, {"v=2", 2184},
    };
    for (const DelayCase& c : cases) EXPECT_EQ(start(c.tail).screen.blank_delay_ticks, c.ticks) << c.tail;
}

TEST_F(OptionsTest, QuotedAndPositionalValuesAreKept) {
    Seen s = start("\"A B\" 3");
    EXPECT_EQ(s.options[runtime::kOptX], "A B");
    EXPECT_EQ(s.options[runtime::kOptV], "3");
    s = start("\"A B 3");
    EXPECT_EQ(s.options[runtime::kOptX], "A B 3");
    EXPECT_EQ(s.options[runtime::kOptV], "");
    s = start("first second");
    EXPECT_EQ(s.options[runtime::kOptX], "first");
    EXPECT_EQ(s.screen.blank_delay_ticks, 10920u);  // "second" is not a number: unchanged
}

// A bare switch moves its option away from the default: /L and /S turn something off, while /E,
// /M, /C and /F turn something on. With "=", Y always means on and N off, in either case; another
// letter, as in S=Q, changes nothing.
TEST_F(OptionsTest, OnOffOptions) {
    EXPECT_TRUE(start("/E").screen.enhanced_keyboard);
    EXPECT_TRUE(start("E=y").screen.enhanced_keyboard);
    EXPECT_FALSE(start("E=N").screen.enhanced_keyboard);
    EXPECT_FALSE(start("/L").screen.numlock_control);
    EXPECT_TRUE(start("L=Y").screen.numlock_control);
    EXPECT_FALSE(start("L=N").screen.numlock_control);
    EXPECT_FALSE(start("/S").runtime.pause);
    EXPECT_FALSE(start("S=n").runtime.pause);
    EXPECT_TRUE(start("S=Q").runtime.pause);
    EXPECT_TRUE(start("/M").runtime.halt_on_arithmetic);
    EXPECT_TRUE(start("M=Y").runtime.halt_on_arithmetic);
    EXPECT_FALSE(start("M=N").runtime.halt_on_arithmetic);
    EXPECT_TRUE(start("/C").runtime.no_stop_prompt);
    EXPECT_TRUE(start("c=y").runtime.no_stop_prompt);
    EXPECT_FALSE(start("C=N").runtime.no_stop_prompt);
    EXPECT_TRUE(start("/F").screen.fast_writes);
    EXPECT_FALSE(start("F=N").screen.fast_writes);
    const Seen all = start("/VBELSMCF");
    EXPECT_EQ(all.screen.blank_delay_ticks, 0u);
    EXPECT_FALSE(all.screen.sound);
    EXPECT_TRUE(all.screen.enhanced_keyboard);
    EXPECT_FALSE(all.screen.numlock_control);
    EXPECT_FALSE(all.runtime.pause);
    EXPECT_TRUE(all.runtime.halt_on_arithmetic);
    EXPECT_TRUE(all.runtime.no_stop_prompt);
    EXPECT_TRUE(all.screen.fast_writes);
}

// Calls run_program directly because start() expects exit code 0 and a main procedure that ran.
// Here the run must end with 255 before capture() is reached.
TEST_F(OptionsTest, NineteenItemsAreTooMany) {
    g_seen = Seen{};
    EXPECT_EQ(run_program("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", capture), 255);
    EXPECT_FALSE(g_seen.ran);
    EXPECT_EQ(con.printed(), "\r\nToo many arguments on the command line!\r\n");
}

// Eighteen items pass the splitter though there are only nine options; the ninth goes to F and the
// rest are ignored without a message.
TEST_F(OptionsTest, EighteenItemsAreFine) {
    const Seen s = start("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18");
    EXPECT_EQ(s.options[runtime::kOptF], "9");
    EXPECT_EQ(con.printed(), "");
}

struct TailCase {
    std::vector<std::string> args;
    std::string tail;
};

// The program name is left out, and an argument holding a blank or a comma is put in quotes so
// that it stays one item. The joined tail is cut to 127 characters, the same limit the splitter
// keeps.
TEST(CommandTail, JoinsAndQuotes) {
    const TailCase cases[] = {
        {{"volmaris"}, ""},
        {{"volmaris", "/B", "V=5"}, "/B V=5"},
        {{"volmaris", "a b"}, "\"a b\""},
        {{"volmaris", "a,b", "c"}, "\"a,b\" c"},
        {{"volmaris", std::string(200, 'z')}, std::string(127, 'z')},
    };
    for (const TailCase& c : cases) {
        std::vector<char*> argv;
        // argv points into these strings, so they must stay in place until command_tail() has
        // returned.
        std::vector<std::string> store = c.args;
        for (std::string& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        EXPECT_EQ(runtime::command_tail(static_cast<int>(store.size()), argv.data()), c.tail);
    }
}

// The quotes added by command_tail() are taken off again by the splitter. Without them "x y" and
// "a,b" would come back as two items each.
TEST(CommandTail, RoundTripsThroughTheSplitter) {
    std::vector<std::string> store = {"volmaris", "x y", "V=5", "a,b"};
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    const runtime::SplitTail s = runtime::split_command_tail(runtime::command_tail(4, argv.data()));
    EXPECT_EQ(s.items, (Items{"x y", "V=5", "a,b"}));
}

}  // namespace
}  // namespace vm::test
