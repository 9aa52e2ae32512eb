// Key translation, reading a key with screen blanking, and the beep.
#include <set>
#include <vector>

#include "screen/settings.h"
#include "support/screen/screen_fixture.h"

namespace vm::test {
namespace {

using platform::kAlt;
using platform::kCtrl;
using platform::kShiftLeft;
using platform::kShiftRight;
using screen::translate_key;

// Checks the keyboard side of the screen library at two levels. The translation tests call
// translate_key directly with a BIOS word and a shift state and compare the code returned, where 0
// stands for no key. The remaining tests drive read_key, beep and error_tone against the simulated
// console con: a test queues keys, clock ticks and then() callbacks, and read_key works through
// that script while it waits, so a callback sees the state in the middle of a wait. Delay and
// sound switch sit in screen_settings(), shared by the reader and the beep, so a test sets them
// before the call that depends on them.
class KeyboardTest : public ScreenTest {};

// One translation to check: the word and shift state go in, code must come out. A code of 0 means
// the combination must yield no key.
struct KeyCase {
    uint16_t word;
    uint8_t shift;
    uint16_t code;
};

// Every key code of the key-code table, as the procedures and editors know them.
std::vector<uint16_t> all_key_codes() {
    // Builds the list independently of the case table below, so that a code with no row there is
    // noticed. A new key code has to be added here as well, or the reach test says nothing about
    // it.
    std::vector<uint16_t> v;
    // Both ends count: 256 to 290 gives 35 codes, all above the range of an 8-bit character.
    for (uint16_t c = 256; c <= 290; ++c) v.push_back(c);
    for (char l = 'A'; l <= 'Z'; ++l) {
        v.push_back(screen::key::Ctrl(l));
        v.push_back(screen::key::Alt(l));
    }
    // Ctrl has codes for just these six non-letter keys here, while Alt below covers the ten
    // digits, minus and equals.
    for (char c : {'2', '6', '-', '[', '\\', ']'}) v.push_back(screen::key::Ctrl(c));
    for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '-', '='}) v.push_back(screen::key::Alt(c));
    for (int n = 1; n <= 12; ++n) {
        v.push_back(screen::key::F(n));
        v.push_back(screen::key::ShiftF(n));
        v.push_back(screen::key::CtrlF(n));
        v.push_back(screen::key::AltF(n));
    }
    return v;
}

// BIOS words built from the keyboard's scan codes, each with the code it
// must give.
std::vector<KeyCase> named_key_cases() {
    // The shift state matters as much as the word. The same kEsc word gives Esc with no shift,
    // ShiftEsc with Shift, CtrlEsc with Ctrl, and plain Esc again with Shift and Ctrl together.
    // Rows that share a code, such as Enter and keypad Enter, are wanted: each word has to be
    // translated, not just each code reached.
    std::vector<KeyCase> v = {
        {platform::bios::kEsc, 0, screen::key::Esc},
        {platform::bios::kEnter, 0, screen::key::Enter},
        {platform::bios::kPadEnter, 0, screen::key::Enter},
        {platform::bios::kBackspace, 0, screen::key::Backspace},
        {platform::bios::kTab, 0, screen::key::Tab},
        {platform::bios::kPadStar, 0, screen::key::PadStar},
        {platform::bios::kHome, 0, screen::key::Home},
        {platform::bios::kUp, 0, screen::key::Up},
        {platform::bios::kPgUp, 0, screen::key::PgUp},
        {platform::bios::kPadMinus, 0, screen::key::PadMinus},
        {platform::bios::kLeft, 0, screen::key::Left},
        {platform::bios::kRight, 0, screen::key::Right},
        {platform::bios::kPadPlus, 0, screen::key::PadPlus},
        {platform::bios::kEnd, 0, screen::key::End},
        {platform::bios::kDown, 0, screen::key::Down},
        {platform::bios::kPgDn, 0, screen::key::PgDn},
        {platform::bios::kIns, 0, screen::key::Ins},
        {platform::bios::kDel, 0, screen::key::Del},
        // The seven shift-dependent keys with Shift alone.
        {platform::bios::kEsc, kShiftLeft, screen::key::ShiftEsc},
        {platform::bios::kEnter, kShiftRight, screen::key::ShiftEnter},
        {platform::bios::kPadEnter, kShiftLeft, screen::key::ShiftEnter},
        {platform::bios::kBackspace, kShiftLeft, screen::key::ShiftBackspace},
        {platform::bios::kSpace, kShiftLeft, screen::key::ShiftSpace},
        {platform::bios::kPadMinus, kShiftLeft | kShiftRight, screen::key::ShiftPadMinus},
        {platform::bios::kPadPlus, kShiftRight, screen::key::ShiftPadPlus},
        {platform::bios::kShiftTab, kShiftLeft, screen::key::ShiftTab},
        // Ctrl alone.
        {platform::bios::kEsc, kCtrl, screen::key::CtrlEsc},
        {platform::bios::kSpace, kCtrl, screen::key::CtrlSpace},
        {platform::bios::kCtrlEnter, kCtrl, screen::key::CtrlEnter},
        {platform::bios::kCtrlPadEnter, kCtrl, screen::key::CtrlEnter},
        {platform::bios::kCtrlBackspace, kCtrl, screen::key::CtrlBackspace},
        {platform::bios::kCtrlPrtSc, kCtrl, screen::key::CtrlPrtSc},
        {platform::bios::kCtrlHome, kCtrl, screen::key::CtrlHome},
        {platform::bios::kCtrlPgUp, kCtrl, screen::key::CtrlPgUp},
        {platform::bios::kCtrlLeft, kCtrl, screen::key::CtrlLeft},
        {platform::bios::kCtrlRight, kCtrl, screen::key::CtrlRight},
        {platform::bios::kCtrlEnd, kCtrl, screen::key::CtrlEnd},
        {platform::bios::kCtrlPgDn, kCtrl, screen::key::CtrlPgDn},
        // Other combinations of the seven are looked up as they are.
        {platform::bios::kEsc, kShiftLeft | kCtrl, screen::key::Esc},
        {platform::bios::kSpace, kShiftLeft | kAlt, ' '},
        {platform::bios::kEnter, kCtrl | kAlt, screen::key::Enter},
        {platform::bios::kSpace, 0, ' '},
        // The enhanced keyboard's gray cursor keys (E0 in the low byte).
        {0x47E0, 0, screen::key::Home},
        {0x48E0, 0, screen::key::Up},
        {0x49E0, 0, screen::key::PgUp},
        {0x4BE0, 0, screen::key::Left},
        {0x4DE0, 0, screen::key::Right},
        {0x4FE0, 0, screen::key::End},
        {0x50E0, 0, screen::key::Down},
        {0x51E0, 0, screen::key::PgDn},
        {0x52E0, 0, screen::key::Ins},
        {0x53E0, 0, screen::key::Del},
        {0x77E0, kCtrl, screen::key::CtrlHome},
        {0x84E0, kCtrl, screen::key::CtrlPgUp},
        {0x73E0, kCtrl, screen::key::CtrlLeft},
        {0x74E0, kCtrl, screen::key::CtrlRight},
        {0x75E0, kCtrl, screen::key::CtrlEnd},
        {0x76E0, kCtrl, screen::key::CtrlPgDn},
        // Ctrl with the punctuation and digit keys.
        {0x0300, kCtrl, screen::key::Ctrl('2')},
        {0x071E, kCtrl, screen::key::Ctrl('6')},
        {0x0C1F, kCtrl, screen::key::Ctrl('-')},
        {0x1A1B, kCtrl, screen::key::Ctrl('[')},
        {0x2B1C, kCtrl, screen::key::CtrlBackslash},
        {0x1B1D, kCtrl, screen::key::Ctrl(']')},
        // Characters: their own code, also with Num Lock on the keypad, and
        // with Alt on the keypad (scan code 0).
        {platform::bios::word_for_char('a'), 0, 'a'},
        {platform::bios::word_for_char('Z'), kShiftLeft, 'Z'},
        {platform::bios::word_for_char('~'), kShiftLeft, '~'},
        {0x4737, platform::kNumLock, '7'},
        {0x532E, platform::kNumLock, '.'},
        {0xE02F, 0, '/'},
        {0x0082, kAlt, 0x82},
        {0x0001, kAlt, 0x01},
        {platform::bios::word_for_char(0xE9), 0, 0xE9},
    };
    // Letters, Alt digits and function keys follow a pattern, so their rows are generated. Each
    // word is paired with the shift state that goes with it.
    for (char l = 'A'; l <= 'Z'; ++l) {
        v.push_back({platform::bios::ctrl_letter(l), kCtrl, screen::key::Ctrl(l)});
        v.push_back({platform::bios::alt_key(l), kAlt, screen::key::Alt(l)});
    }
    for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '-', '='}) {
        v.push_back({platform::bios::alt_key(c), kAlt, screen::key::Alt(c)});
    }
    for (int n = 1; n <= 12; ++n) {
        v.push_back({platform::bios::function_key(n), 0, screen::key::F(n)});
        v.push_back({platform::bios::shift_function_key(n), kShiftLeft, screen::key::ShiftF(n)});
        v.push_back({platform::bios::ctrl_function_key(n), kCtrl, screen::key::CtrlF(n)});
        v.push_back({platform::bios::alt_function_key(n), kAlt, screen::key::AltF(n)});
    }
    return v;
}

// Checks the table in both directions. The first loop proves that each word gives its code; the
// second proves that no listed code lacks a word. The set collects what translate_key returned
// rather than what was expected, so a wrong translation can't count as reaching the right code.
TEST_F(KeyboardTest, EveryKeyCodeIsReachedFromItsBiosWord) {
    std::set<uint16_t> reached;
    for (const KeyCase& c : named_key_cases()) {
        // The shift state is cast to int because a uint8_t would be streamed as a character.
        EXPECT_EQ(translate_key(c.word, c.shift), c.code) << std::hex << "word " << c.word << " shift " << int(c.shift);
        reached.insert(translate_key(c.word, c.shift));
    }
    for (uint16_t code : all_key_codes()) EXPECT_TRUE(reached.count(code)) << "not reached: " << std::hex << code;
}

// These combinations must come back as 0, which read_key takes as a reason to go on waiting. The
// shift state decides here too: kEnter with Ctrl gives nothing, yet with Ctrl and Alt together it
// gives Enter in the table above. A zero low byte alone does not mean no key, since 0x0300 with
// Ctrl is a valid code.
TEST_F(KeyboardTest, WordsThatGiveNoKey) {
    // clang-format off
    const KeyCase cases[] = {
        {platform::bios::kAltEnter, kAlt, 0},   {platform::bios::kAltEsc, kAlt, 0},   {0x0E00, kAlt, 0},  // Alt-Backspace
        {0x1A00, kAlt, 0},            {0x1B00, kAlt, 0},          {0x2700, kAlt, 0},
        {0x2800, kAlt, 0},            {0x2900, kAlt, 0},          {0x2B00, kAlt, 0},
        {0x3300, kAlt, 0},            {0x3400, kAlt, 0},          {0x3500, kAlt, 0},
        {0x3700, kAlt, 0},            {0x4A00, kAlt, 0},          {0x4E00, kAlt, 0},
        {platform::bios::kPad5, 0, 0},          // keypad 5 without Num Lock
        {0x8D00, kCtrl, 0},           {0x8DE0, kCtrl, 0},         {0x9100, kCtrl, 0},  // Ctrl-Up, Ctrl-Down
        {0x9200, kCtrl, 0},           {0x9300, kCtrl, 0},         {0x9400, kCtrl, 0},  // Ctrl-Ins, Del, Tab
        {0x8E00, kCtrl, 0},           {0x9000, kCtrl, 0},         {0x9600, kCtrl, 0},  // Ctrl keypad - + *
        {0x9700, kAlt, 0},            {0x9800, kAlt, 0},          {0xA000, kAlt, 0},   // Alt-Home, Up, Down
        {0xA200, kAlt, 0},            {0xA300, kAlt, 0},          {0xA500, kAlt, 0},   // Alt-Ins, Del, Tab
        {0xA600, kAlt, 0},            // Alt-keypad Enter
        {0xFF00, 0, 0},               // unknown word with character 0
        {0x0000, 0, 0},
        // Ctrl alone on five of the seven shift-dependent keys.
        {platform::bios::kEnter, kCtrl, 0},     {platform::bios::kPadEnter, kCtrl, 0}, {platform::bios::kBackspace, kCtrl, 0},
        {platform::bios::kPadMinus, kCtrl, 0},  {platform::bios::kPadPlus, kCtrl, 0},
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        EXPECT_EQ(translate_key(c.word, c.shift), c.code) << std::hex << c.word << " " << int(c.shift);
    }
}

// The first three words translate to 0, so one read_key call has to pass over them and return the
// fourth. The empty queue at the end shows that skipped words are consumed rather than left for
// the next read.
TEST_F(KeyboardTest, ReadKeySkipsWordsWithoutAKey) {
    con.key(platform::bios::kAltEnter, kAlt)
        .key(platform::bios::kPad5)
        .key(platform::bios::kEnter, kCtrl)
        .key(platform::bios::kCtrlEnter, kCtrl);
    EXPECT_EQ(screen::read_key(), screen::key::CtrlEnter);
    EXPECT_EQ(screen::last_key(), screen::key::CtrlEnter);
    EXPECT_EQ(con.pending(), 0u);
}

TEST_F(KeyboardTest, IdleRoutineRunsWhileWaiting) {
    // Static, so the lambda can count without a capture. It keeps its value if the test is
    // repeated in one process, hence the reset on the next line.
    static int calls;
    calls = 0;
    screen::set_idle_routine([] { ++calls; });
    con.key(platform::bios::word_for_char('a'));
    EXPECT_EQ(screen::read_key(), 'a');
    EXPECT_EQ(calls, 0);  // a key was waiting
    // At about 18.2 ticks a second, 40 ticks are some 2.2 seconds, so a routine called at least
    // once a second has run at least twice.
    con.advance(40).key(platform::bios::word_for_char('b'));
    EXPECT_EQ(screen::read_key(), 'b');
    EXPECT_GE(calls, 2);  // called on every wait, at least about once a second
}

TEST_F(KeyboardTest, DefaultBlankingDelayIsTenMinutes) {
    // Ten minutes are 600 seconds, and 600 x 18.2 ticks gives 10920.
    EXPECT_EQ(screen::ScreenSettings{}.blank_delay_ticks, 10920u);
}

TEST_F(KeyboardTest, BlankingAfterTheDelayDiscardsTheWakingKey) {
    // A short delay keeps the script small; the limits tested are 99 ticks, just under it, and
    // 101, just over.
    screen::screen_settings().blank_delay_ticks = 100;
    // The cursor starts visible so that both its hiding during blanking and its return afterwards
    // can be seen.
    con.cursor().visible = true;
    bool off_before_delay = false, off_after_delay = false, cursor_hidden = false;
    con.advance(99).then([&] { off_before_delay = !con.display_on(); });
    // The clock reaches 100 and then 101 before the check, so blanking has one wait beyond the
    // delay in which to take effect.
    con.advance(1).advance(1).then([&] {
        off_after_delay = !con.display_on() && screen::display_blanked();
        cursor_hidden = !con.cursor().visible;
    });
    con.key(platform::bios::word_for_char('x')).key(platform::bios::word_for_char('y'));
    // One call uses up both keys: 'x' only turns the display back on, and 'y' is the key returned.
    EXPECT_EQ(screen::read_key(), 'y');
    EXPECT_FALSE(off_before_delay);
    EXPECT_TRUE(off_after_delay);
    EXPECT_TRUE(cursor_hidden);
    EXPECT_TRUE(con.display_on());
    EXPECT_FALSE(screen::display_blanked());
    EXPECT_TRUE(con.cursor().visible);
    EXPECT_EQ(screen::last_key(), 'y');
}

TEST_F(KeyboardTest, IdleTimeCountsFromTheLastKey) {
    screen::screen_settings().blank_delay_ticks = 100;
    bool off = false;
    // The waits add up to 160 ticks, past the delay of 100, but 'a' falls between them. Only 80
    // ticks have passed since that key when the callback looks, so the display must still be on.
    con.advance(80).key(platform::bios::word_for_char('a')).advance(80).then([&] { off = !con.display_on(); });
    con.key(platform::bios::word_for_char('b'));
    EXPECT_EQ(screen::read_key(), 'a');
    EXPECT_EQ(screen::read_key(), 'b');
    EXPECT_FALSE(off);
}

TEST_F(KeyboardTest, NoBlankingWhenTheDelayIsZero) {
    // Zero means never blank, not blank at once. The 50000 ticks waited below are more than four
    // times the default delay.
    screen::screen_settings().blank_delay_ticks = 0;
    bool off = false;
    con.advance(50000).then([&] { off = !con.display_on(); }).key(platform::bios::word_for_char('a'));
    EXPECT_EQ(screen::read_key(), 'a');
    EXPECT_FALSE(off);
}

TEST_F(KeyboardTest, BeepDefaultsAndDuration) {
    // Hundredths of a second become whole ticks, rounded down: 16 hundredths are about 2.9 ticks
    // and give 2, and 100 are about 18.2 and give 18.
    EXPECT_EQ(screen::ticks_for_hundredths(16), 2u);
    EXPECT_EQ(screen::ticks_for_hundredths(100), 18u);
    EXPECT_EQ(screen::ticks_for_hundredths(0), 0u);
    screen::beep();
    screen::error_tone();
    screen::beep(440, 100);
    // An ASSERT, because the lines after it index the list and must not run if a beep is missing.
    ASSERT_EQ(con.beeps().size(), 3u);
    EXPECT_EQ(con.beeps()[0].freq, 150);
    EXPECT_EQ(con.beeps()[0].ticks, 2u);
    EXPECT_TRUE(con.beeps()[1].audible);
    EXPECT_EQ(con.beeps()[2].freq, 440);
    EXPECT_EQ(con.beeps()[2].ticks, 18u);
}

TEST_F(KeyboardTest, LowFrequencyIsASilentWait) {
    const uint32_t t0 = con.ticks();
    // 50 is too low to sound, so no beep is recorded, but the call still takes its 16 hundredths,
    // 2 ticks on the clock. Procedures can therefore use it as a pause.
    screen::beep(50, 16);
    EXPECT_TRUE(con.beeps().empty());
    EXPECT_EQ(con.ticks() - t0, 2u);
}

TEST_F(KeyboardTest, NegativeFrequencySwitchesSound) {
    // With frequency -1 the call changes the sound setting instead of playing: off here with
    // duration 0, on again below with duration 5.
    screen::beep(-1, 0);
    EXPECT_FALSE(screen::screen_settings().sound);
    const uint32_t t0 = con.ticks();
    screen::beep();
    screen::error_tone();
    EXPECT_TRUE(con.beeps().empty());
    // Two ticks for the default beep and two for the error tone. Timing stays the same whether
    // sound is on or off.
    EXPECT_EQ(con.ticks() - t0, 4u);  // silent, but the beeps still last
    screen::beep(-1, 5);
    EXPECT_TRUE(screen::screen_settings().sound);
    screen::beep();
    // Exactly one beep: neither the muted calls nor the switching calls left an entry.
    EXPECT_EQ(con.beeps().size(), 1u);
}

// A character that code page 437 has no form for gives no key code: the
// reader sounds the error tone and waits on; the last key code stays.
TEST_F(KeyboardTest, CharacterWithoutAFormSoundsTheErrorToneAndGivesNoKey) {
    // Reading 'a' first gives last_key a known value, which the callback below can then find
    // unchanged after the rejected character.
    con.key(platform::bios::word_for_char('a'));
    EXPECT_EQ(screen::read_key(), 'a');
    con.terminal_input("\xe2\x82\xac").then([&] { EXPECT_EQ(screen::last_key(), 'a'); });
    con.key(platform::bios::word_for_char('b'));
    EXPECT_EQ(screen::read_key(), 'b');
    ASSERT_EQ(con.beeps().size(), 1u);
    EXPECT_EQ(con.beeps()[0].freq, 150);
    EXPECT_EQ(con.beeps()[0].ticks, 2u);
    // Each such character is answered, in its place among the keys.
    con.clear_beeps();
    // 99 can't be mistaken for the expected 2, so the test fails if the callback never runs.
    size_t beeps_before_c = 99;
    // Four bytes but two tones: the reader answers per character, not per byte. The callback
    // counts before 'c' is queued, which shows the tones come in order and not after the next key.
    con.terminal_input("\xc5\x81\xc3\xb8").then([&] { beeps_before_c = con.beeps().size(); });
    con.key(platform::bios::word_for_char('c'));
    EXPECT_EQ(screen::read_key(), 'c');
    EXPECT_EQ(beeps_before_c, 2u);
}

TEST_F(KeyboardTest, CharacterWithoutAFormIsSilentWithSoundOffAndOnlyWakesABlankScreen) {
    screen::screen_settings().sound = false;
    con.terminal_input("\xc3\xb8").key(platform::bios::word_for_char('a'));
    EXPECT_EQ(screen::read_key(), 'a');
    EXPECT_TRUE(con.beeps().empty());

    // Sound goes back on so that the silence checked below comes from the wake-up alone. Twenty
    // idle ticks exceed the delay of 10, so the screen is blank when the character arrives; it is
    // used up as the waking keystroke, with no tone, and 'b' is returned.
    screen::screen_settings().sound = true;
    screen::screen_settings().blank_delay_ticks = 10;
    con.advance(20).terminal_input("\xc3\xb8").key(platform::bios::word_for_char('b'));
    EXPECT_EQ(screen::read_key(), 'b');
    EXPECT_TRUE(con.display_on());
    EXPECT_TRUE(con.beeps().empty());  // the waking keystroke is only the wake-up
}

TEST_F(KeyboardTest, SoundOffSetting) {
    // Set directly this time, not through a negative frequency. Even an explicit, clearly audible
    // frequency must then leave no beep.
    screen::screen_settings().sound = false;
    screen::beep(1000, 50);
    EXPECT_TRUE(con.beeps().empty());
}

}  // namespace
}  // namespace vm::test
