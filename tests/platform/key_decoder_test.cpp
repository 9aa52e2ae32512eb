// The key decoder: terminal bytes in, BIOS key words and shift state out.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios_keys.h"
#include "support/platform/scripted_console.h"
#include "platform/terminal_caps.h"

namespace vm::platform {
namespace {

constexpr uint8_t S = kShiftLeft;
constexpr uint8_t C = kCtrl;
constexpr uint8_t A = kAlt;

struct Decoded {
    std::vector<KeyEvent> keys;
    bool brk = false;
};

// A character typed that code page 437 has no form for.
const KeyEvent kNoForm{0, 0, true};

// Feeds the bytes whole or one at a time, then lets the escape timeout pass.
Decoded decode(const std::string& bytes, uint8_t locks = 0, bool enhanced = false, bool bytewise = false,
               FunctionKeys table = FunctionKeys::kStandard) {
    KeyDecoder d;
    d.set_enhanced(enhanced);
    d.set_function_keys(table);
    if (bytewise) {
        for (char c : bytes) d.feed(std::string_view(&c, 1), locks);
    } else {
        d.feed(bytes, locks);
    }
    d.expire(locks);
    Decoded out;
    KeyEvent k;
    while (d.next(k)) out.keys.push_back(k);
    out.brk = d.take_break();
    return out;
}

std::string show_bytes(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == 0x1B) s += "ESC ";
        else if (c >= 0x21 && c < 0x7F) s += static_cast<char>(c);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02X>", c);
            s += buf;
        }
    }
    return s;
}

std::string show_keys(const std::vector<KeyEvent>& keys) {
    std::string s;
    for (const KeyEvent& k : keys) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%04X/%02X%s ", k.word, k.shift, k.no_form ? "/no-form" : "");
        s += buf;
    }
    return s;
}

struct Case {
    std::string bytes;
    std::vector<KeyEvent> keys;  // with the standard keyboard services
    bool brk = false;
};

// Sequences as xterm, kitty, rxvt, the Linux console and tmux send them.
const std::vector<Case> kCases = {
    // Text and control characters.
    {"a", {{0x1E61, 0}}},
    {"A", {{0x1E41, S}}},
    {"1", {{0x0231, 0}}},
    {"!", {{0x0221, S}}},
    {" ", {{bios::kSpace, 0}}},
    {"az", {{0x1E61, 0}, {0x2C7A, 0}}},
    {"\r", {{bios::kEnter, 0}}},
    {"\n", {{bios::kCtrlEnter, C}}},
    {"\t", {{bios::kTab, 0}}},
    {"\x7f", {{bios::kBackspace, 0}}},
    {"\x08", {{bios::kBackspace, 0}}},
    {"\x01", {{0x1E01, C}}},
    {"\x19", {{0x1519, C}}},
    {"\x11", {{0x1011, C}}},  // Ctrl-Q reaches the program
    {std::string("\0", 1), {{bios::kSpace, C}}},
    {"\x1c", {{0x2B1C, C}}},
    {"\x1d", {{0x1B1D, C}}},
    {"\x1e", {{0x071E, C}}},
    {"\x1f", {{0x0C1F, C}}},
    {"\x03", {}, true},
    // UTF-8 text in code page 437; none for a character it lacks.
    {"\xc3\xa9", {{0x0082, 0}}},      // e acute
    {"\xe2\x96\x91", {{0x00B0, 0}}},  // light shade
    {"\xe2\x95\x94", {{0x00C9, 0}}},  // double box corner
    {"\xe2\x98\xba", {{0x0001, 0}}},  // the glyph of code 1
    {"\xe2\x82\xac", {kNoForm}},      // euro sign: types nothing, the reader beeps
    {"\xc3\xb8", {kNoForm}},          // o with stroke
    {"S\xc3\xb8ren", {{0x1F53, S}, kNoForm, {0x1372, 0}, {0x1265, 0}, {0x316E, 0}}},
    {"\xf0\x9f\x98\x80", {kNoForm}},  // an emoji
    {"\x1b\xc3\xb8", {}},             // Alt with it: no PC key at all
    {"\x1b[248u", {kNoForm}},         // kitty reporting it by code
    {"\x1b[248;5u", {}},              // Ctrl with it: no key
    {"\xc2\x9b", {}},                 // C1 control
    // Cursor keys, legacy and application forms.
    {"\x1b[A", {{bios::kUp, 0}}},
    {"\x1b[B", {{bios::kDown, 0}}},
    {"\x1b[C", {{bios::kRight, 0}}},
    {"\x1b[D", {{bios::kLeft, 0}}},
    {"\x1bOA", {{bios::kUp, 0}}},
    {"\x1bOD", {{bios::kLeft, 0}}},
    {"\x1b[H", {{bios::kHome, 0}}},
    {"\x1b[F", {{bios::kEnd, 0}}},
    {"\x1b[1~", {{bios::kHome, 0}}},
    {"\x1b[4~", {{bios::kEnd, 0}}},
    {"\x1b[7~", {{bios::kHome, 0}}},
    {"\x1b[8~", {{bios::kEnd, 0}}},
    {"\x1b[2~", {{bios::kIns, 0}}},
    {"\x1b[3~", {{bios::kDel, 0}}},
    {"\x1b[5~", {{bios::kPgUp, 0}}},
    {"\x1b[6~", {{bios::kPgDn, 0}}},
    // With xterm modifiers.
    {"\x1b[1;5D", {{bios::kCtrlLeft, C}}},
    {"\x1b[1;5C", {{bios::kCtrlRight, C}}},
    {"\x1b[1;2A", {{bios::kUp, S}}},
    {"\x1b[1;5H", {{bios::kCtrlHome, C}}},
    {"\x1b[1;5F", {{bios::kCtrlEnd, C}}},
    {"\x1b[5;5~", {{bios::kCtrlPgUp, C}}},
    {"\x1b[6;5~", {{bios::kCtrlPgDn, C}}},
    {"\x1b[1;5A", {}},  // Ctrl-Up: only the enhanced services have it
    {"\x1b[1;3A", {}},  // Alt-Up: likewise
    {"\x1b[1;6D", {{bios::kCtrlLeft, C | S}}},
    {"\x1bOa", {}},                  // rxvt Ctrl-Up
    {"\x1b[d", {{bios::kLeft, S}}},  // rxvt Shift-Left
    // Function keys in all their forms.
    {"\x1bOP", {{bios::function_key(1), 0}}},
    {"\x1bOQ", {{bios::function_key(2), 0}}},
    {"\x1bOR", {{bios::function_key(3), 0}}},
    {"\x1bOS", {{bios::function_key(4), 0}}},
    {"\x1b[P", {{bios::function_key(1), 0}}},
    {"\x1b[11~", {{bios::function_key(1), 0}}},
    {"\x1b[12~", {{bios::function_key(2), 0}}},
    {"\x1b[13~", {{bios::function_key(3), 0}}},
    {"\x1b[14~", {{bios::function_key(4), 0}}},
    {"\x1b[15~", {{bios::function_key(5), 0}}},
    {"\x1b[17~", {{bios::function_key(6), 0}}},
    {"\x1b[18~", {{bios::function_key(7), 0}}},
    {"\x1b[19~", {{bios::function_key(8), 0}}},
    {"\x1b[20~", {{bios::function_key(9), 0}}},
    {"\x1b[21~", {{bios::function_key(10), 0}}},
    {"\x1b[23~", {}},  // F11, F12: enhanced services only
    {"\x1b[24~", {}},
    {"\x1b[[A", {{bios::function_key(1), 0}}},  // Linux console
    {"\x1b[[E", {{bios::function_key(5), 0}}},
    {"\x1b[1;2P", {{bios::shift_function_key(1), S}}},
    {"\x1b[1;5P", {{bios::ctrl_function_key(1), C}}},
    {"\x1b[1;3P", {{bios::alt_function_key(1), A}}},
    {"\x1b[1;5R", {{bios::ctrl_function_key(3), C}}},
    {"\x1b[15;2~", {{bios::shift_function_key(5), S}}},
    {"\x1b[21;5~", {{bios::ctrl_function_key(10), C}}},
    {"\x1b[17;3~", {{bios::alt_function_key(6), A}}},
    {"\x1b[25~", {{bios::shift_function_key(3), S}}},  // Linux, rxvt: Shift-F3
    {"\x1b[34~", {{bios::shift_function_key(10), S}}},
    {"\x1bO2P", {{bios::shift_function_key(1), S}}},  // older xterm
    {"\x1bO1;5Q", {{bios::ctrl_function_key(2), C}}},
    {"\x1b[11^", {{bios::ctrl_function_key(1), C}}},  // rxvt
    {"\x1b[12$", {{bios::shift_function_key(2), S}}},
    {"\x1b[2$", {{bios::kIns, S}}},
    // xterm's Meta (8 in the modifier parameter, values 9 to 16) is Alt.
    {"\x1b[1;9P", {{bios::alt_function_key(1), A}}},
    {"\x1b[1;10P", {{bios::alt_function_key(1), A | S}}},
    {"\x1b[1;13Q", {{bios::alt_function_key(2), A | C}}},
    {"\x1b[1;16S", {{bios::alt_function_key(4), A | C | S}}},
    {"\x1b[15;9~", {{bios::alt_function_key(5), A}}},
    {"\x1b[27;9;97~", {{bios::alt_key('a'), A}}},
    {"\x1b[1;9A", {}},  // Meta-Up is Alt-Up: enhanced services only
    // kitty's Meta is 32; its 8 is Super, which is no PC key.
    {"\x1b[97;33u", {{bios::alt_key('a'), A}}},
    {"\x1b[97;9u", {{0x1E61, 0}}},
    // Shift-Tab.
    {"\x1b[Z", {{bios::kShiftTab, S}}},
    // kitty keyboard protocol.
    {"\x1b[13;5u", {{bios::kCtrlEnter, C}}},
    {"\x1b[13;2u", {{bios::kEnter, S}}},
    {"\x1b[27u", {{bios::kEsc, 0}}},
    {"\x1b[27;5u", {{bios::kEsc, C}}},
    {"\x1b[27;2u", {{bios::kEsc, S}}},
    {"\x1b[9;2u", {{bios::kShiftTab, S}}},
    {"\x1b[127;5u", {{bios::kCtrlBackspace, C}}},
    {"\x1b[127;2u", {{bios::kBackspace, S}}},
    {"\x1b[32;5u", {{bios::kSpace, C}}},
    {"\x1b[32;2u", {{bios::kSpace, S}}},
    {"\x1b[97;5u", {{0x1E01, C}}},
    {"\x1b[105;5u", {{0x1709, C}}},  // Ctrl-I, not Tab
    {"\x1b[109;5u", {{0x320D, C}}},  // Ctrl-M, not Enter
    {"\x1b[97;6u", {{0x1E01, C | S}}},
    {"\x1b[97;3u", {{bios::alt_key('a'), A}}},
    {"\x1b[49;3u", {{bios::alt_key('1'), A}}},
    {"\x1b[97;129u", {{0x1E61, 0}}},       // Num Lock bit: not a modifier
    {"\x1b[97;1:3u", {}},                  // key let go
    {"\x1b[97;1:2u", {{0x1E61, 0}}},       // key repeat
    {"\x1b[99;5u", {}, true},              // Ctrl-C
    {"\x1b[57362;5u", {}, true},           // Ctrl-Pause
    {"\x1b[57414u", {{bios::kEnter, 0}}},  // keypad Enter (standard word)
    {"\x1b[57414;5u", {{bios::kCtrlEnter, C}}},
    {"\x1b[57413u", {{bios::kPadPlus, 0}}},
    {"\x1b[57412u", {{bios::kPadMinus, 0}}},
    {"\x1b[57411u", {{bios::kPadStar, 0}}},
    {"\x1b[57411;5u", {{bios::kCtrlPrtSc, C}}},
    {"\x1b[57399u", {{0x5230, 0}}},      // KP_0: the keypad types 0
    {"\x1b[57425u", {{bios::kIns, 0}}},  // KP_INSERT: keypad 0 as Ins
    {"\x1b[57419u", {{bios::kUp, 0}}},   // KP_UP
    {"\x1b[57441u", {}},                 // left Shift alone
    {"\x1b[57376u", {}},                 // F13
    // xterm modifyOtherKeys.
    {"\x1b[27;5;13~", {{bios::kCtrlEnter, C}}},
    {"\x1b[27;2;13~", {{bios::kEnter, S}}},
    {"\x1b[27;5;27~", {{bios::kEsc, C}}},
    {"\x1b[27;5;99~", {}, true},
    {"\x1b[27;6;67~", {}, true},  // Ctrl-Shift-C
    {"\x1b[27;3;97~", {{bios::alt_key('a'), A}}},
    {"\x1b[27;5;9~", {}},  // Ctrl-Tab: enhanced services only
    {"\x1b[27;2;49~", {{0x0221, S}}},
    // Keypad in application mode (Num Lock off here).
    {"\x1bOM", {{bios::kEnter, 0}}},
    {"\x1bOk", {{bios::kPadPlus, 0}}},
    {"\x1bOm", {{bios::kPadMinus, 0}}},
    {"\x1bOj", {{bios::kPadStar, 0}}},
    {"\x1bOo", {{0x352F, 0}}},
    {"\x1bOq", {{bios::kEnd, 0}}},
    {"\x1bOx", {{bios::kUp, 0}}},
    {"\x1bOu", {{bios::kPad5, 0}}},
    {"\x1bOn", {{bios::kDel, 0}}},
    {"\x1bO2x", {{0x4838, S}}},  // Shift on the keypad gives the digit
    {"\x1bO5M", {{bios::kCtrlEnter, C}}},
    // ESC before a key: Alt with it.
    {"\x1b"
     "a",
     {{bios::alt_key('a'), A}}},
    {"\x1b"
     "A",
     {{bios::alt_key('a'), A | S}}},
    {"\x1b"
     "1",
     {{bios::alt_key('1'), A}}},
    {"\x1b"
     "-",
     {{0x8200, A}}},
    {"\x1b\r", {}},      // Alt-Enter: no standard word
    {"\x1b\x1b[D", {}},  // Alt-Left (rxvt): enhanced only
    {"\x1b\x1b", {{bios::kEsc, 0}, {bios::kEsc, 0}}},
    {"\x1b", {{bios::kEsc, 0}}},
    {"\x1bO", {{bios::alt_key('o'), A | S}}},
    {"\x1bO\r", {{bios::alt_key('o'), A | S}, {bios::kEnter, 0}}},
    // Garbage, replies and sequences that are no key.
    {"\x1b[999999999999A", {}},
    {"\x1b[1;2;3;4;5;6;7;8;9A", {}},
    {"\x1b[?1;2c", {}},
    {"\x1b[?1u", {}},
    {"\x1b[<0;10;10M", {}},
    {"\x1b[12;40R", {}},
    {"\x1b[200~", {}},
    {"\x1b[I", {}},
    {"\x1b[99~", {}},
    {"\x1b[1;5Y", {}},
    {"\x1b[1 q", {}},
    {"\xff\xfe", {}},
    {"\xc3", {}},
    {"\xed\xa0\x80", {}},  // a surrogate
    {"\xc0\xaf", {}},      // overlong
    {"\xf4\x90\x80\x80", {}},
    {"\x80"
     "a",
     {{0x1E61, 0}}},
    {"\xe2\x96"
     "a",
     {{0x1E61, 0}}},
    {"\x1b[1;5"
     "\x1b[A",
     {{bios::kUp, 0}}},  // broken sequence, then a key
    {"\x1b[Ax", {{bios::kUp, 0}, {0x2D78, 0}}},
    {"\x1b[1;5", {}},
    // Nine or more parameters: no key, and the next key is read.
    {"\x1b[1;1;1;1;1;1;1;1;1~x", {{0x2D78, 0}}},
    {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12u"
     "x",
     {{0x2D78, 0}}},
    // Terminal strings: replies to queries, read to their end, no key.
    {"\x1b]11;rgb:0000/0000/0000\x1b\\", {}},  // OSC colour reply, ended by ST
    {"\x1b]11;rgb:ffff/ffff/ffff\x07", {}},    // OSC ended by BEL
    {"\x1b]11;rgb:0000/0000/0000\x1b\\"
     "a",
     {{0x1E61, 0}}},  // a key at once after it
    {"\x1b]10;?\x07\x1b[A", {{bios::kUp, 0}}},
    {"\x1bP1$r0m\x1b\\"
     "b",
     {{0x3062, 0}}},  // DCS (DECRQSS reply)
    {"\x1bP>|kitty(0.35)\x1b\\", {}},
    {"\x1bP1$r0m\x07"
     "b",
     {{0x3062, 0}}},  // DCS ended by BEL
    {"\x1bXstart of string\x1b\\"
     "c",
     {{0x2E63, 0}}},  // SOS
    {"\x1b^privacy message\x1b\\"
     "c",
     {{0x2E63, 0}}},  // PM
    {"\x1b_Gi=31;OK\x1b\\"
     "c",
     {{0x2E63, 0}}},    // APC (kitty graphics reply)
    {"\x1b]\x07", {}},  // empty
    {"\x1b]0;a\x1bxb\x1b[Ac\x1b\\"
     "d",
     {{0x2064, 0}}},  // ESC inside an OSC is part of it
    {"\x1b]0;a\x1b\x1b\\"
     "d",
     {{0x2064, 0}}},  // ESC ESC \ : the second ends it
    {"\x1b]0;outer\x1b]0;inner\x07"
     "d",
     {{0x2064, 0}}},  // a string opened inside a string
    {"\x1bPouter\x1b_inner\x1b\\"
     "d",
     {{0x2064, 0}}},
    {"\x1b]52;c;" + std::string(20000, 'Q') +
         "\x07"
         "e",
     {{0x1265, 0}}},               // over-long
    {"\x1b]11;rgb:0000/00", {}},   // cut short: dropped at the timeout
    {"\x1b]", {}},                 // ESC ] alone: Alt-], which only the enhanced services have
    {"\x1bP", {{0x1900, A | S}}},  // ESC P alone: Alt-P (Alt-Shift-P typed)
};

TEST(KeyDecoder, TableOfSequences) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(show_bytes(c.bytes));
        const Decoded d = decode(c.bytes);
        EXPECT_EQ(show_keys(d.keys), show_keys(c.keys));
        EXPECT_EQ(d.brk, c.brk);
    }
}

// Terminals hand input over in pieces of any size: one byte at a time gives
// the same keys as all at once.
TEST(KeyDecoder, SplitReadsGiveTheSameKeys) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(show_bytes(c.bytes));
        const Decoded d = decode(c.bytes, 0, false, true);
        EXPECT_EQ(show_keys(d.keys), show_keys(c.keys));
        EXPECT_EQ(d.brk, c.brk);
    }
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    KeyEvent k;
    d.feed("\x1b", 0);
    EXPECT_TRUE(d.holding());
    EXPECT_FALSE(d.next(k));
    d.expire(0);
    EXPECT_FALSE(d.holding());
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, (KeyEvent{bios::kEsc, 0}));
}

TEST(KeyDecoder, EscFollowedByAKeyBeforeTheTimeoutIsAlt) {
    KeyDecoder d;
    KeyEvent k;
    d.feed("\x1b", 0);
    d.feed("x", 0);
    EXPECT_FALSE(d.holding());
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, (KeyEvent{bios::alt_key('x'), A}));
    EXPECT_FALSE(d.next(k));
}

TEST(KeyDecoder, SequenceSplitAcrossReadsIsHeldNotGuessed) {
    KeyDecoder d;
    KeyEvent k;
    d.feed("\x1b[1;", 0);
    EXPECT_TRUE(d.holding());
    EXPECT_FALSE(d.next(k));
    d.feed("5D", 0);
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, (KeyEvent{bios::kCtrlLeft, C}));
}

TEST(KeyDecoder, EscBracketAloneIsAltBracketWithTheEnhancedServices) {
    EXPECT_EQ(show_keys(decode("\x1b[", 0, true).keys), show_keys({{0x1A00, A}}));
    EXPECT_EQ(show_keys(decode("\x1b[", 0, false).keys), "");
}

// The keypad's digits and point follow the platform's Num Lock bit.
TEST(KeyDecoder, KeypadDigitsFollowNumLock) {
    struct PadCase {
        std::string bytes;
        uint16_t without, with;
    };
    // clang-format off
    const PadCase pads[] = {
        {"\x1bOp", bios::kIns, 0x5230},  {"\x1bOq", bios::kEnd, 0x4F31},
        {"\x1bOr", bios::kDown, 0x5032}, {"\x1bOs", bios::kPgDn, 0x5133},
        {"\x1bOt", bios::kLeft, 0x4B34}, {"\x1bOu", bios::kPad5, 0x4C35},
        {"\x1bOv", bios::kRight, 0x4D36}, {"\x1bOw", bios::kHome, 0x4737},
        {"\x1bOx", bios::kUp, 0x4838},   {"\x1bOy", bios::kPgUp, 0x4939},
        {"\x1bOn", bios::kDel, 0x532E},
    };
    // clang-format on
    for (const PadCase& p : pads) {
        SCOPED_TRACE(show_bytes(p.bytes));
        EXPECT_EQ(show_keys(decode(p.bytes, 0).keys), show_keys({{p.without, 0}}));
        EXPECT_EQ(show_keys(decode(p.bytes, kNumLock).keys), show_keys({{p.with, 0}}));
    }
    // Shift turns Num Lock around, as on a PC.
    EXPECT_EQ(show_keys(decode("\x1bO2q", kNumLock).keys), show_keys({{bios::kEnd, S}}));
}

// The platform's shift-state byte starts with Num Lock on, so the keypad's
// digit keys type digits (keypad 5 too) and its other keys keep their words.
TEST(KeyDecoder, KeypadTypesDigitsWithTheStartingShiftState) {
    ScriptedConsole console;
    const uint8_t start = console.shift_state();
    EXPECT_EQ(start & kNumLock, kNumLock);
    struct PadCase {
        std::string bytes;
        uint16_t standard, enhanced;
    };
    // clang-format off
    const PadCase pads[] = {
        {"\x1bOp", 0x5230, 0x5230}, {"\x1bOq", 0x4F31, 0x4F31}, {"\x1bOr", 0x5032, 0x5032},
        {"\x1bOs", 0x5133, 0x5133}, {"\x1bOt", 0x4B34, 0x4B34}, {"\x1bOu", 0x4C35, 0x4C35},
        {"\x1bOv", 0x4D36, 0x4D36}, {"\x1bOw", 0x4737, 0x4737}, {"\x1bOx", 0x4838, 0x4838},
        {"\x1bOy", 0x4939, 0x4939}, {"\x1bOn", 0x532E, 0x532E},
        // Enter, + - * / keep their own words.
        {"\x1bOM", bios::kEnter, bios::kPadEnter}, {"\x1bOk", bios::kPadPlus, bios::kPadPlus},
        {"\x1bOm", bios::kPadMinus, bios::kPadMinus}, {"\x1bOj", bios::kPadStar, bios::kPadStar},
        {"\x1bOo", 0x352F, 0xE02F},
        // The cursor functions arrive as cursor keys; the "begin" key is
        // keypad 5 without Num Lock, whatever the bit says.
        {"\x1b[E", bios::kPad5, bios::kPad5}, {"\x1bOE", bios::kPad5, bios::kPad5},
        {"\x1b[G", bios::kPad5, bios::kPad5},
    };
    // clang-format on
    for (const PadCase& p : pads) {
        SCOPED_TRACE(show_bytes(p.bytes));
        EXPECT_EQ(show_keys(decode(p.bytes, start).keys), show_keys({{p.standard, 0}}));
        EXPECT_EQ(show_keys(decode(p.bytes, start, true).keys), show_keys({{p.enhanced, 0}}));
    }
    EXPECT_EQ(show_keys(decode("\x1bOq\x1bOp\x1bOn\x1bOu", start).keys),
              show_keys({{0x4F31, 0}, {0x5230, 0}, {0x532E, 0}, {0x4C35, 0}}));
}

// kitty reports the keypad as the terminal read it (KP_1 when it types,
// KP_END when it moves the cursor) and may give its Num Lock bit: the
// platform's bit follows that report, and the key is read with it.
TEST(KeyDecoder, KittyKeypadReportsNumLockAndTheBitFollows) {
    struct KittyCase {
        const char* what;
        std::string bytes;
        uint8_t locks_before;
        KeyEvent key;
        uint8_t locks_after;
    };
    // clang-format off
    const KittyCase cases[] = {
        {"KP_1 types 1", "\x1b[57400u", 0, {0x4F31, 0}, kNumLock},
        {"KP_1 with Num Lock bit", "\x1b[57400;129u", 0, {0x4F31, 0}, kNumLock},
        {"KP_0", "\x1b[57399u", kNumLock, {0x5230, 0}, kNumLock},
        {"KP_9", "\x1b[57408u", 0, {0x4939, 0}, kNumLock},
        {"KP_DECIMAL", "\x1b[57409u", 0, {0x532E, 0}, kNumLock},
        {"KP_5", "\x1b[57404u", 0, {0x4C35, 0}, kNumLock},
        {"KP_END: Num Lock off", "\x1b[57424u", kNumLock, {bios::kEnd, 0}, 0},
        {"KP_DELETE", "\x1b[57426u", kNumLock, {bios::kDel, 0}, 0},
        {"KP_BEGIN", "\x1b[57427u", kNumLock, {bios::kPad5, 0}, 0},
        {"Shift with KP_END: Num Lock on", "\x1b[57424;2u", 0, {bios::kEnd, S}, kNumLock},
        {"Shift with KP_1: Num Lock off", "\x1b[57400;2u", kNumLock, {0x4F31, S}, 0},
        {"another key with the bit", "\x1b[13;133u", 0, {bios::kCtrlEnter, C}, kNumLock},
        {"another key without it says nothing", "\x1b[13;5u", kNumLock, {bios::kCtrlEnter, C}, kNumLock},
        {"KP_ENTER", "\x1b[57414;129u", 0, {bios::kEnter, 0}, kNumLock},
        {"KP_ADD", "\x1b[57413u", 0, {bios::kPadPlus, 0}, 0},
        {"KP_MULTIPLY", "\x1b[57411u", kNumLock, {bios::kPadStar, 0}, kNumLock},
    };
    // clang-format on
    for (const KittyCase& c : cases) {
        SCOPED_TRACE(c.what);
        KeyDecoder d;
        d.feed(c.bytes, c.locks_before);
        KeyEvent k;
        ASSERT_TRUE(d.next(k));
        EXPECT_EQ(show_keys({k}), show_keys({c.key}));
        EXPECT_EQ(d.lock_state() & kNumLock, c.locks_after);
        EXPECT_FALSE(d.next(k));
    }
    // What kitty reported holds for the keypad keys after it.
    KeyDecoder d;
    d.feed("\x1b[57424u\x1bOq", kNumLock);
    KeyEvent k;
    ASSERT_TRUE(d.next(k));
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, (KeyEvent{bios::kEnd, 0}));
}

// Every keypad key under the kitty protocol, with the platform's Num Lock bit
// on and off before it and with each report kitty may give of the lock and
// Shift: a navigation code (KP_HOME, KP_UP, ...) is the cursor key the
// terminal read, each its own; a digit code (KP_7, ...) types its digit.
// Ctrl gives the Ctrl form of the cursor key, which the standard services
// only have for some of them.
TEST(KeyDecoder, KittyKeypadKeysEachGiveTheirOwnWordWithNumLockOnAndOff) {
    struct PadKey {
        const char* name;
        uint32_t nav_code, digit_code;
        uint16_t nav_word;                      // the cursor key, plain or with Shift
        uint16_t ctrl_standard, ctrl_enhanced;  // with Ctrl (0: no key)
        uint16_t digit_word;                    // the digit typed
    };
    // clang-format off
    const PadKey keys[] = {
        {"Left",   57417, 57403, bios::kLeft,  bios::kCtrlLeft,  bios::kCtrlLeft,  0x4B34},
        {"Right",  57418, 57405, bios::kRight, bios::kCtrlRight, bios::kCtrlRight, 0x4D36},
        {"Up",     57419, 57407, bios::kUp,    0,                0x8D00,           0x4838},
        {"Down",   57420, 57401, bios::kDown,  0,                0x9100,           0x5032},
        {"PgUp",   57421, 57408, bios::kPgUp,  bios::kCtrlPgUp,  bios::kCtrlPgUp,  0x4939},
        {"PgDn",   57422, 57402, bios::kPgDn,  bios::kCtrlPgDn,  bios::kCtrlPgDn,  0x5133},
        {"Home",   57423, 57406, bios::kHome,  bios::kCtrlHome,  bios::kCtrlHome,  0x4737},
        {"End",    57424, 57400, bios::kEnd,   bios::kCtrlEnd,   bios::kCtrlEnd,   0x4F31},
        {"Insert", 57425, 57399, bios::kIns,   0,                0x9200,           0x5230},
        {"Delete", 57426, 57409, bios::kDel,   0,                0x9300,           0x532E},
        {"Begin",  57427, 57404, bios::kPad5,  0,                0x8F00,           0x4C35},
    };
    // clang-format on
    // What kitty reports with the key: the modifier parameter, and the Num
    // Lock state the platform's bit follows after a navigation key and after
    // a digit key (the bit when given; else what the key and Shift show).
    struct Report {
        const char* name;
        const char* param;  // "" for none
        uint8_t shift;
        uint8_t nav_locks_after, digit_locks_after;
    };
    const Report reports[] = {
        {"no modifier", "", 0, 0, kNumLock},
        {"the Num Lock bit", ";129", 0, kNumLock, kNumLock},
        {"Shift", ";2", S, kNumLock, 0},
        {"Shift and the Num Lock bit", ";130", S, kNumLock, kNumLock},
    };
    for (const PadKey& k : keys) {
        for (const Report& r : reports) {
            for (const uint8_t before : {uint8_t{0}, uint8_t{kNumLock}}) {
                for (const bool enhanced : {false, true}) {
                    SCOPED_TRACE(std::string(k.name) + ", " + r.name + (before ? ", Num Lock on" : ", Num Lock off") +
                                 (enhanced ? ", enhanced" : ", standard"));
                    auto press = [&](uint32_t code, const char* param) {
                        KeyDecoder d;
                        d.set_enhanced(enhanced);
                        d.feed("\x1b[" + std::to_string(code) + param + "u", before);
                        Decoded out;
                        KeyEvent e;
                        while (d.next(e)) out.keys.push_back(e);
                        return std::make_pair(out, d.lock_state());
                    };
                    const auto [nav, nav_locks] = press(k.nav_code, r.param);
                    EXPECT_EQ(show_keys(nav.keys), show_keys({{k.nav_word, r.shift}}));
                    EXPECT_EQ(nav_locks & kNumLock, r.nav_locks_after);
                    const auto [digit, digit_locks] = press(k.digit_code, r.param);
                    EXPECT_EQ(show_keys(digit.keys), show_keys({{k.digit_word, r.shift}}));
                    EXPECT_EQ(digit_locks & kNumLock, r.digit_locks_after);
                }
            }
        }
        // With Ctrl: the cursor key's Ctrl form, Num Lock on or off.
        for (const uint8_t before : {uint8_t{0}, uint8_t{kNumLock}}) {
            for (const bool enhanced : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + " with Ctrl" + (before ? ", Num Lock on" : ", Num Lock off") +
                             (enhanced ? ", enhanced" : ", standard"));
                KeyDecoder d;
                d.set_enhanced(enhanced);
                d.feed("\x1b[" + std::to_string(k.nav_code) + ";5u", before);
                std::vector<KeyEvent> got;
                KeyEvent e;
                while (d.next(e)) got.push_back(e);
                const uint16_t want = enhanced ? k.ctrl_enhanced : k.ctrl_standard;
                EXPECT_EQ(show_keys(got), want == 0 ? "" : show_keys({{want, C}}));
            }
        }
    }
}

// rxvt and the Linux console send Shift-F1..Shift-F10 as CSI 23~..34~ (F11
// and F12 share the first two); F1-F5 come as CSI 11~..15~ and ESC [ [ A..E
// there. The table is chosen from TERM; xterm and the rest keep theirs.
TEST(KeyDecoder, RxvtAndLinuxConsoleFunctionKeys) {
    struct FnCase {
        std::string bytes;
        KeyEvent standard, rxvt;  // with the enhanced services
    };
    const KeyEvent kF11{bios::function_key(11), 0}, kF12{bios::function_key(12), 0};
    // clang-format off
    const FnCase cases[] = {
        {"\x1b[23~", kF11, {bios::shift_function_key(1), S}},
        {"\x1b[24~", kF12, {bios::shift_function_key(2), S}},
        {"\x1b[25~", {bios::shift_function_key(3), S}, {bios::shift_function_key(3), S}},
        {"\x1b[26~", {bios::shift_function_key(4), S}, {bios::shift_function_key(4), S}},
        {"\x1b[28~", {bios::shift_function_key(5), S}, {bios::shift_function_key(5), S}},
        {"\x1b[29~", {bios::shift_function_key(6), S}, {bios::shift_function_key(6), S}},
        {"\x1b[31~", {bios::shift_function_key(7), S}, {bios::shift_function_key(7), S}},
        {"\x1b[32~", {bios::shift_function_key(8), S}, {bios::shift_function_key(8), S}},
        {"\x1b[33~", {bios::shift_function_key(9), S}, {bios::shift_function_key(9), S}},
        {"\x1b[34~", {bios::shift_function_key(10), S}, {bios::shift_function_key(10), S}},
        {"\x1b[11~", {bios::function_key(1), 0}, {bios::function_key(1), 0}},
        {"\x1b[13~", {bios::function_key(3), 0}, {bios::function_key(3), 0}},
        {"\x1b[15~", {bios::function_key(5), 0}, {bios::function_key(5), 0}},
        {"\x1b[[A", {bios::function_key(1), 0}, {bios::function_key(1), 0}},
        {"\x1b[[C", {bios::function_key(3), 0}, {bios::function_key(3), 0}},
        {"\x1b[[E", {bios::function_key(5), 0}, {bios::function_key(5), 0}},
        // rxvt's Shift and Ctrl forms of F11 and F12 keep their numbers.
        {"\x1b[23$", {bios::shift_function_key(11), S}, {bios::shift_function_key(11), S}},
        {"\x1b[24^", {bios::ctrl_function_key(12), C}, {bios::ctrl_function_key(12), C}},
        {"\x1b[1;2P", {bios::shift_function_key(1), S}, {bios::shift_function_key(1), S}},
    };
    // clang-format on
    for (const FnCase& c : cases) {
        SCOPED_TRACE(show_bytes(c.bytes));
        EXPECT_EQ(show_keys(decode(c.bytes, 0, true).keys), show_keys({c.standard}));
        EXPECT_EQ(show_keys(decode(c.bytes, 0, true, false, FunctionKeys::kRxvt).keys), show_keys({c.rxvt}));
        EXPECT_EQ(show_keys(decode(c.bytes, 0, true, true, FunctionKeys::kRxvt).keys), show_keys({c.rxvt}));
    }
    // With the standard services Shift-F1 is there; F11 is not.
    EXPECT_EQ(show_keys(decode("\x1b[23~", 0, false, false, FunctionKeys::kRxvt).keys),
              show_keys({{bios::shift_function_key(1), S}}));
    EXPECT_EQ(show_keys(decode("\x1b[23~", 0, false).keys), "");
}

TEST(KeyDecoder, FunctionKeyTableFromTerm) {
    struct TermCase {
        const char* term;
        FunctionKeys table;
    };
    // clang-format off
    const TermCase cases[] = {
        {"rxvt", FunctionKeys::kRxvt},
        {"rxvt-unicode", FunctionKeys::kRxvt},
        {"rxvt-unicode-256color", FunctionKeys::kRxvt},
        {"rxvt-256color", FunctionKeys::kRxvt},
        {"urxvt", FunctionKeys::kRxvt},
        {"linux", FunctionKeys::kRxvt},
        {"linux-16color", FunctionKeys::kRxvt},
        {"xterm", FunctionKeys::kStandard},
        {"xterm-256color", FunctionKeys::kStandard},
        {"xterm-kitty", FunctionKeys::kStandard},
        {"screen", FunctionKeys::kStandard},
        {"tmux-256color", FunctionKeys::kStandard},
        {"vt220", FunctionKeys::kStandard},
        {"linuxish", FunctionKeys::kStandard},
        {"", FunctionKeys::kStandard},
        {nullptr, FunctionKeys::kStandard},
    };
    // clang-format on
    for (const TermCase& c : cases) {
        EXPECT_EQ(function_keys_for(c.term), c.table) << (c.term == nullptr ? "(unset)" : c.term);
    }
}

// Terminal strings in pieces: held while they last, never stored, dropped
// at their end or when the input pauses; the next key is read.
TEST(KeyDecoder, TerminalStringsAcrossReadsAndPauses) {
    {
        KeyDecoder d;
        KeyEvent k;
        d.feed("\x1b]11;rgb:", 0);
        EXPECT_TRUE(d.holding());
        d.feed("0000/0000/0000\x1b", 0);
        EXPECT_TRUE(d.holding());
        EXPECT_FALSE(d.next(k));
        d.feed("\\x", 0);
        EXPECT_FALSE(d.holding());
        ASSERT_TRUE(d.next(k));
        EXPECT_EQ(k.word, 0x2D78);
        EXPECT_FALSE(d.next(k));
    }
    {
        // Unterminated: over when the input pauses; what comes later is keys.
        KeyDecoder d;
        KeyEvent k;
        d.feed("\x1bP1$r0", 0);
        d.expire(0);
        EXPECT_FALSE(d.holding());
        EXPECT_FALSE(d.next(k));
        d.feed("\x1b[B", 0);
        ASSERT_TRUE(d.next(k));
        EXPECT_EQ(k.word, bios::kDown);
    }
    {
        // Endless: the held bytes stay bounded however long it goes on.
        KeyDecoder d;
        KeyEvent k;
        d.feed("\x1b]52;c;", 0);
        for (int i = 0; i < 1000; ++i) {
            d.feed(std::string(997, 'Z') + "\x1b[", 0);
            ASSERT_LE(d.held_bytes(), KeyDecoder::kMaxSequence);
            ASSERT_TRUE(d.holding());
        }
        EXPECT_FALSE(d.next(k));
        d.feed("\x07y", 0);
        ASSERT_TRUE(d.next(k));
        EXPECT_EQ(k.word, 0x1579);
        EXPECT_FALSE(d.next(k));
    }
}

// With the enhanced services the enhanced keyboard's own words appear.
TEST(KeyDecoder, EnhancedServicesGiveTheEnhancedWords) {
    struct EnhCase {
        std::string bytes;
        KeyEvent key;
    };
    // clang-format off
    const EnhCase cases[] = {
        {"\x1b[A", {0x48E0, 0}},              // grey Up
        {"\x1b[1;5D", {0x73E0, C}},           // grey Ctrl-Left
        {"\x1b[1;5A", {0x8DE0, C}},           // Ctrl-Up
        {"\x1b[1;3A", {0x9800, A}},           // Alt-Up
        {"\x1b[23~", {bios::function_key(11), 0}},
        {"\x1b[24~", {bios::function_key(12), 0}},
        {"\x1b[23;2~", {bios::shift_function_key(11), S}},
        {"\x1b[24;5~", {bios::ctrl_function_key(12), C}},
        {"\x1bOM", {bios::kPadEnter, 0}},
        {"\x1bO5M", {bios::kCtrlPadEnter, C}},
        {"\x1bOo", {0xE02F, 0}},
        {"\x1bOx", {bios::kUp, 0}},           // the keypad's Up is not grey
        {"\x1b\r", {bios::kAltEnter, A}},
        {"\x1b\x1b[D", {0x9B00, A}},
        {"\x1b[27;5;9~", {0x9400, C}},
    };
    // clang-format on
    for (const EnhCase& c : cases) {
        SCOPED_TRACE(show_bytes(c.bytes));
        EXPECT_EQ(show_keys(decode(c.bytes, 0, true).keys), show_keys({c.key}));
        EXPECT_EQ(show_keys(decode(c.bytes, 0, true, true).keys), show_keys({c.key}));
    }
}

TEST(KeyDecoder, BreakGivesNoKeyAndKeepsKeysAround) {
    KeyDecoder d;
    d.feed(
        "a\x03"
        "b",
        0);
    EXPECT_TRUE(d.take_break());
    EXPECT_FALSE(d.take_break());
    KeyEvent k;
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k.word, 0x1E61);
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k.word, 0x3062);
    EXPECT_FALSE(d.next(k));
}

// Ctrl-Z through a keyboard protocol (which the terminal does not turn into
// SIGTSTP) suspends like the terminal's own Ctrl-Z; it is no key.
TEST(KeyDecoder, CtrlZInAnyFormSuspends) {
    for (const std::string bytes : {"\x1b[122;5u", "\x1b[27;5;122~", "\x1a"}) {
        SCOPED_TRACE(show_bytes(bytes));
        KeyDecoder d;
        d.feed(bytes, 0);
        d.expire(0);
        KeyEvent k;
        EXPECT_FALSE(d.next(k));
        EXPECT_TRUE(d.take_suspend());
        EXPECT_FALSE(d.take_suspend());
        EXPECT_FALSE(d.take_break());
    }
    KeyDecoder d;
    d.feed("\x1b[122;3u", 0);  // Alt-Z is a key
    KeyEvent k;
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, (KeyEvent{bios::alt_key('z'), A}));
    EXPECT_FALSE(d.take_suspend());
}

TEST(KeyDecoder, WaitingKeysAreBounded) {
    KeyDecoder d;
    d.feed(std::string(5000, 'a'), 0);
    EXPECT_EQ(d.queued(), KeyDecoder::kMaxQueued);
}

// An endless sequence neither grows the held bytes nor turns its tail into
// typed characters.
TEST(KeyDecoder, OverlongSequenceIsSkippedToItsEnd) {
    KeyDecoder d;
    d.feed("\x1b[", 0);
    for (int i = 0; i < 1000; ++i) {
        d.feed("1;", 0);
        ASSERT_LE(d.held_bytes(), KeyDecoder::kMaxSequence + 4);
    }
    d.feed("~x", 0);
    d.expire(0);
    KeyEvent k;
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k.word, 0x2D78);
    EXPECT_FALSE(d.next(k));
}

// ---------------------------------------------------------------------------
// Bracketed paste and focus reports.

// Keys with their paste marks, for comparing pastes.
std::string show_pasted(const std::vector<KeyEvent>& keys) {
    std::string s;
    for (const KeyEvent& k : keys) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04X/%02X%s%s%s ", k.word, k.shift, k.no_form ? "/no-form" : "",
                      k.pasted ? "/pasted" : "", k.paste_begins ? "/begins" : "");
        s += buf;
    }
    return s;
}

// The keys of text pasted as one paste: each character as typed, marked.
std::vector<KeyEvent> pasted(const std::string& text) {
    std::vector<KeyEvent> keys;
    for (unsigned char ch : text) {
        KeyEvent k{bios::word_for_char(ch), 0, false, true, keys.empty()};
        if ((ch >= 'A' && ch <= 'Z') ||
            std::string("!@#$%^&*()_+{}:\"|<>?~").find(static_cast<char>(ch)) != std::string::npos)
            k.shift = S;
        if (ch == '\t') k.word = bios::kTab;
        keys.push_back(k);
    }
    return keys;
}

std::vector<KeyEvent> joined(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char kPasteOn[] = "\x1b[200~";
const char kPasteOff[] = "\x1b[201~";

// A paste is text: its characters come out as typed keys marked pasted, the
// first marked as the beginning of a paste; its line breaks, control
// characters and escape sequences give nothing at all, so nothing in a paste
// can complete a field or stand for a command key. After its end keys are
// keys again.
TEST(KeyDecoder, APasteIsTextWithoutCommands) {
    const std::string on = kPasteOn, off = kPasteOff;
    const std::vector<Case> cases = {
        {on + "Jane Doe\r\nT777\nreturned late\rthanks\n" + off, pasted("Jane DoeT777returned latethanks")},
        {on + "a\tb" + off, pasted("a\tb")},
        {on + "a" + std::string("\x03\x7f\x08\x1a\x00\x1c\x0d\x0a", 8) + "b" + off, pasted("ab")},
        {on + "a\x1b[Bb\x1b[1;5Ac\x1bOPd\x1bxe\x1b\x1b[201f" + "\x1b[200~g" + off, pasted("abcdeg")},
        {on + "x" + off + "\r", joined(pasted("x"), {{bios::kEnter, 0}})},
        {on + "a" + off + on + "b" + off, joined(pasted("a"), pasted("b"))},
        {on + "\xe2\x82\xac" + "\xc3\xa9" + off, {{0, 0, true, true, true}, {0x0082, 0, false, true, false}}},
        {on + off + "\n", {{bios::kCtrlEnter, C}}},
        {on + "\x1b[20" + "x" + off, pasted("")},  // a broken end marker: dropped to its final byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show_bytes(c.bytes));
        for (bool bytewise : {false, true}) {
            const Decoded d = decode(c.bytes, 0, false, bytewise);
            EXPECT_EQ(show_pasted(d.keys), show_pasted(c.keys)) << (bytewise ? "byte by byte" : "whole");
            EXPECT_FALSE(d.brk);
        }
    }
}

// The paste goes on until its end marker, however the input pauses: a pause
// (the escape timeout) inside it or inside its end marker ends nothing, and
// a line break after the pause is still part of the paste.
TEST(KeyDecoder, APasteEndsOnlyAtItsEndMarker) {
    for (const std::vector<std::string>& pieces : {std::vector<std::string>{"\x1b[200~ab", "\r\ncd", "\x1b[201~\r"},
                                                   {"\x1b[200~ab\x1b[20", "1~\r"},
                                                   {"\x1b[200~ab\x1b", "[201~\r"}}) {
        KeyDecoder d;
        for (const std::string& p : pieces) {
            d.feed(p, 0);
            d.expire(0);
            EXPECT_FALSE(d.holding());
        }
        EXPECT_FALSE(d.in_paste());
        std::vector<KeyEvent> keys;
        KeyEvent k;
        while (d.next(k)) keys.push_back(k);
        const std::string text = pieces.size() == 3 ? "abcd" : "ab";
        EXPECT_EQ(show_pasted(keys), show_pasted(joined(pasted(text), {{bios::kEnter, 0}}))) << show_bytes(pieces[0]);
    }
}

// CSI I: the window has the focus again. No key; counted once.
TEST(KeyDecoder, FocusBackIsReportedNotAKey) {
    KeyDecoder d;
    d.feed("a\x1b[I\x1b[Ob", 0);
    EXPECT_TRUE(d.take_focus_in());
    EXPECT_FALSE(d.take_focus_in());
    KeyEvent k;
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k.word, 0x1E61);
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k.word, 0x3062);
    EXPECT_FALSE(d.next(k));
    d.feed("\x1b[2I", 0);  // not the focus report
    EXPECT_FALSE(d.take_focus_in());
}

}  // namespace
}  // namespace vm::platform
