// Keyboard: translation of BIOS key words into key codes, reading a key
// with idle screen blanking and the idle routine, and the speaker beep.
#include "screen/keyboard.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/bios_keys.h"
#include "screen/settings.h"
#include "screen/state.h"

namespace vm::screen {

using platform::console;

namespace {

struct KeyEntry {
    uint16_t word;
    uint16_t code;  // 0: the word gives no key
};

// Every BIOS word (standard and enhanced services) whose key code is not its
// own character, sorted by word for the binary search. Words left out give
// their character: the typing keys, the keypad digits and point with Num
// Lock, keypad / (E02F). The enhanced-keyboard words are translated whatever
// services are in use; the standard services simply never deliver them.
constexpr KeyEntry kKeyTable[] = {
    {0x0100, 0},                   // Alt-Esc
    {0x011B, key::Esc},            // Esc
    {0x0300, key::Ctrl('2')},      // Ctrl-2
    {0x071E, key::Ctrl('6')},      // Ctrl-6
    {0x0C1F, key::Ctrl('-')},      // Ctrl-minus
    {0x0E00, 0},                   // Alt-Backspace
    {0x0E08, key::Backspace},      // Backspace
    {0x0E7F, key::CtrlBackspace},  // Ctrl-Backspace
    {0x0F00, key::ShiftTab},       // Shift-Tab
    {0x0F09, key::Tab},            // Tab
    {0x1000, key::Alt('Q')},       // Alt-Q
    {0x1011, key::Ctrl('Q')},      // Ctrl-Q
    {0x1100, key::Alt('W')},       // Alt-W
    {0x1117, key::Ctrl('W')},      // Ctrl-W
    {0x1200, key::Alt('E')},       // Alt-E
    {0x1205, key::Ctrl('E')},      // Ctrl-E
    {0x1300, key::Alt('R')},       // Alt-R
    {0x1312, key::Ctrl('R')},      // Ctrl-R
    {0x1400, key::Alt('T')},       // Alt-T
    {0x1414, key::Ctrl('T')},      // Ctrl-T
    {0x1500, key::Alt('Y')},       // Alt-Y
    {0x1519, key::Ctrl('Y')},      // Ctrl-Y
    {0x1600, key::Alt('U')},       // Alt-U
    {0x1615, key::Ctrl('U')},      // Ctrl-U
    {0x1700, key::Alt('I')},       // Alt-I
    {0x1709, key::Ctrl('I')},      // Ctrl-I
    {0x1800, key::Alt('O')},       // Alt-O
    {0x180F, key::Ctrl('O')},      // Ctrl-O
    {0x1900, key::Alt('P')},       // Alt-P
    {0x1910, key::Ctrl('P')},      // Ctrl-P
    {0x1A00, 0},                   // Alt-[
    {0x1A1B, key::Ctrl('[')},      // Ctrl-[
    {0x1B00, 0},                   // Alt-]
    {0x1B1D, key::Ctrl(']')},      // Ctrl-]
    {0x1C00, 0},                   // Alt-Enter
    {0x1C0A, key::CtrlEnter},      // Ctrl-Enter
    {0x1C0D, key::Enter},          // Enter
    {0x1E00, key::Alt('A')},       // Alt-A
    {0x1E01, key::Ctrl('A')},      // Ctrl-A
    {0x1F00, key::Alt('S')},       // Alt-S
    {0x1F13, key::Ctrl('S')},      // Ctrl-S
    {0x2000, key::Alt('D')},       // Alt-D
    {0x2004, key::Ctrl('D')},      // Ctrl-D
    {0x2100, key::Alt('F')},       // Alt-F
    {0x2106, key::Ctrl('F')},      // Ctrl-F
    {0x2200, key::Alt('G')},       // Alt-G
    {0x2207, key::Ctrl('G')},      // Ctrl-G
    {0x2300, key::Alt('H')},       // Alt-H
    {0x2308, key::Ctrl('H')},      // Ctrl-H
    {0x2400, key::Alt('J')},       // Alt-J
    {0x240A, key::Ctrl('J')},      // Ctrl-J
    {0x2500, key::Alt('K')},       // Alt-K
    {0x250B, key::Ctrl('K')},      // Ctrl-K
    {0x2600, key::Alt('L')},       // Alt-L
    {0x260C, key::Ctrl('L')},      // Ctrl-L
    {0x2700, 0},                   // Alt-;
    {0x2800, 0},                   // Alt-'
    {0x2900, 0},                   // Alt-`
    {0x2B00, 0},                   // Alt-backslash
    {0x2B1C, key::Ctrl('\\')},     // Ctrl-backslash
    {0x2C00, key::Alt('Z')},       // Alt-Z
    {0x2C1A, key::Ctrl('Z')},      // Ctrl-Z
    {0x2D00, key::Alt('X')},       // Alt-X
    {0x2D18, key::Ctrl('X')},      // Ctrl-X
    {0x2E00, key::Alt('C')},       // Alt-C
    {0x2E03, key::Ctrl('C')},      // Ctrl-C
    {0x2F00, key::Alt('V')},       // Alt-V
    {0x2F16, key::Ctrl('V')},      // Ctrl-V
    {0x3000, key::Alt('B')},       // Alt-B
    {0x3002, key::Ctrl('B')},      // Ctrl-B
    {0x3100, key::Alt('N')},       // Alt-N
    {0x310E, key::Ctrl('N')},      // Ctrl-N
    {0x3200, key::Alt('M')},       // Alt-M
    {0x320D, key::Ctrl('M')},      // Ctrl-M
    {0x3300, 0},                   // Alt-comma
    {0x3400, 0},                   // Alt-period
    {0x3500, 0},                   // Alt-/
    {0x3700, 0},                   // Alt-keypad *
    {0x372A, key::PadStar},        // keypad *
    {0x3B00, key::F(1)},           // F1
    {0x3C00, key::F(2)},           // F2
    {0x3D00, key::F(3)},           // F3
    {0x3E00, key::F(4)},           // F4
    {0x3F00, key::F(5)},           // F5
    {0x4000, key::F(6)},           // F6
    {0x4100, key::F(7)},           // F7
    {0x4200, key::F(8)},           // F8
    {0x4300, key::F(9)},           // F9
    {0x4400, key::F(10)},          // F10
    {0x4700, key::Home},           // Home
    {0x47E0, key::Home},           // gray Home
    {0x4800, key::Up},             // Up
    {0x48E0, key::Up},             // gray Up
    {0x4900, key::PgUp},           // PgUp
    {0x49E0, key::PgUp},           // gray PgUp
    {0x4A00, 0},                   // Alt-keypad -
    {0x4A2D, key::PadMinus},       // keypad -
    {0x4B00, key::Left},           // Left
    {0x4BE0, key::Left},           // gray Left
    {0x4C00, 0},                   // keypad 5 without Num Lock
    {0x4D00, key::Right},          // Right
    {0x4DE0, key::Right},          // gray Right
    {0x4E00, 0},                   // Alt-keypad +
    {0x4E2B, key::PadPlus},        // keypad +
    {0x4F00, key::End},            // End
    {0x4FE0, key::End},            // gray End
    {0x5000, key::Down},           // Down
    {0x50E0, key::Down},           // gray Down
    {0x5100, key::PgDn},           // PgDn
    {0x51E0, key::PgDn},           // gray PgDn
    {0x5200, key::Ins},            // Ins
    {0x52E0, key::Ins},            // gray Ins
    {0x5300, key::Del},            // Del
    {0x53E0, key::Del},            // gray Del
    {0x5400, key::ShiftF(1)},      // Shift-F1
    {0x5500, key::ShiftF(2)},      // Shift-F2
    {0x5600, key::ShiftF(3)},      // Shift-F3
    {0x5700, key::ShiftF(4)},      // Shift-F4
    {0x5800, key::ShiftF(5)},      // Shift-F5
    {0x5900, key::ShiftF(6)},      // Shift-F6
    {0x5A00, key::ShiftF(7)},      // Shift-F7
    {0x5B00, key::ShiftF(8)},      // Shift-F8
    {0x5C00, key::ShiftF(9)},      // Shift-F9
    {0x5D00, key::ShiftF(10)},     // Shift-F10
    {0x5E00, key::CtrlF(1)},       // Ctrl-F1
    {0x5F00, key::CtrlF(2)},       // Ctrl-F2
    {0x6000, key::CtrlF(3)},       // Ctrl-F3
    {0x6100, key::CtrlF(4)},       // Ctrl-F4
    {0x6200, key::CtrlF(5)},       // Ctrl-F5
    {0x6300, key::CtrlF(6)},       // Ctrl-F6
    {0x6400, key::CtrlF(7)},       // Ctrl-F7
    {0x6500, key::CtrlF(8)},       // Ctrl-F8
    {0x6600, key::CtrlF(9)},       // Ctrl-F9
    {0x6700, key::CtrlF(10)},      // Ctrl-F10
    {0x6800, key::AltF(1)},        // Alt-F1
    {0x6900, key::AltF(2)},        // Alt-F2
    {0x6A00, key::AltF(3)},        // Alt-F3
    {0x6B00, key::AltF(4)},        // Alt-F4
    {0x6C00, key::AltF(5)},        // Alt-F5
    {0x6D00, key::AltF(6)},        // Alt-F6
    {0x6E00, key::AltF(7)},        // Alt-F7
    {0x6F00, key::AltF(8)},        // Alt-F8
    {0x7000, key::AltF(9)},        // Alt-F9
    {0x7100, key::AltF(10)},       // Alt-F10
    {0x7200, key::CtrlPrtSc},      // Ctrl-PrtSc
    {0x7300, key::CtrlLeft},       // Ctrl-Left
    {0x73E0, key::CtrlLeft},       // Ctrl-gray Left
    {0x7400, key::CtrlRight},      // Ctrl-Right
    {0x74E0, key::CtrlRight},      // Ctrl-gray Right
    {0x7500, key::CtrlEnd},        // Ctrl-End
    {0x75E0, key::CtrlEnd},        // Ctrl-gray End
    {0x7600, key::CtrlPgDn},       // Ctrl-PgDn
    {0x76E0, key::CtrlPgDn},       // Ctrl-gray PgDn
    {0x7700, key::CtrlHome},       // Ctrl-Home
    {0x77E0, key::CtrlHome},       // Ctrl-gray Home
    {0x7800, key::Alt('1')},       // Alt-1
    {0x7900, key::Alt('2')},       // Alt-2
    {0x7A00, key::Alt('3')},       // Alt-3
    {0x7B00, key::Alt('4')},       // Alt-4
    {0x7C00, key::Alt('5')},       // Alt-5
    {0x7D00, key::Alt('6')},       // Alt-6
    {0x7E00, key::Alt('7')},       // Alt-7
    {0x7F00, key::Alt('8')},       // Alt-8
    {0x8000, key::Alt('9')},       // Alt-9
    {0x8100, key::Alt('0')},       // Alt-0
    {0x8200, key::Alt('-')},       // Alt-minus
    {0x8300, key::Alt('=')},       // Alt-=
    {0x8400, key::CtrlPgUp},       // Ctrl-PgUp
    {0x84E0, key::CtrlPgUp},       // Ctrl-gray PgUp
    {0x8500, key::F(11)},          // F11
    {0x8600, key::F(12)},          // F12
    {0x8700, key::ShiftF(11)},     // Shift-F11
    {0x8800, key::ShiftF(12)},     // Shift-F12
    {0x8900, key::CtrlF(11)},      // Ctrl-F11
    {0x8A00, key::CtrlF(12)},      // Ctrl-F12
    {0x8B00, key::AltF(11)},       // Alt-F11
    {0x8C00, key::AltF(12)},       // Alt-F12
    {0x8D00, 0},                   // Ctrl-Up
    {0x8DE0, 0},                   // Ctrl-gray Up
    {0x8E00, 0},                   // Ctrl-keypad -
    {0x8F00, 0},                   // Ctrl-keypad 5
    {0x9000, 0},                   // Ctrl-keypad +
    {0x9100, 0},                   // Ctrl-Down
    {0x91E0, 0},                   // Ctrl-gray Down
    {0x9200, 0},                   // Ctrl-Ins
    {0x92E0, 0},                   // Ctrl-gray Ins
    {0x9300, 0},                   // Ctrl-Del
    {0x93E0, 0},                   // Ctrl-gray Del
    {0x9400, 0},                   // Ctrl-Tab
    {0x9500, 0},                   // Ctrl-keypad /
    {0x9600, 0},                   // Ctrl-keypad *
    {0x9700, 0},                   // Alt-Home
    {0x9800, 0},                   // Alt-Up
    {0x9900, 0},                   // Alt-PgUp
    {0x9B00, 0},                   // Alt-Left
    {0x9D00, 0},                   // Alt-Right
    {0x9F00, 0},                   // Alt-End
    {0xA000, 0},                   // Alt-Down
    {0xA100, 0},                   // Alt-PgDn
    {0xA200, 0},                   // Alt-Ins
    {0xA300, 0},                   // Alt-Del
    {0xA400, 0},                   // Alt-keypad /
    {0xA500, 0},                   // Alt-Tab
    {0xA600, 0},                   // Alt-keypad Enter
    {0xE00A, key::CtrlEnter},      // Ctrl-keypad Enter
    {0xE00D, key::Enter},          // keypad Enter
};

constexpr bool table_sorted() {
    for (size_t i = 1; i < std::size(kKeyTable); ++i) {
        if (kKeyTable[i - 1].word >= kKeyTable[i].word) return false;
    }
    return true;
}
static_assert(table_sorted(), "the key table must be sorted by word, without duplicates");

// The seven keys whose code depends on the shift state, by their unshifted
// word: the code with Shift alone and with Ctrl alone (0: no key).
struct ShiftKey {
    uint16_t word;
    uint16_t with_shift;
    uint16_t with_ctrl;
};
constexpr ShiftKey kShiftKeys[] = {
    {platform::bios::kEsc, key::ShiftEsc, key::CtrlEsc}, {platform::bios::kBackspace, key::ShiftBackspace, 0},
    {platform::bios::kEnter, key::ShiftEnter, 0},        {platform::bios::kSpace, key::ShiftSpace, key::CtrlSpace},
    {platform::bios::kPadMinus, key::ShiftPadMinus, 0},  {platform::bios::kPadPlus, key::ShiftPadPlus, 0},
    {platform::bios::kPadEnter, key::ShiftEnter, 0},
};

// Normalised shift state.
constexpr uint8_t kNormShift = 1;
constexpr uint8_t kNormCtrl = 2;
constexpr uint8_t kNormAlt = 4;

uint8_t normalise_shift(uint8_t shift) {
    uint8_t s = 0;
    if (shift & (platform::kShiftLeft | platform::kShiftRight)) s |= kNormShift;
    if (shift & platform::kCtrl) s |= kNormCtrl;
    if (shift & platform::kAlt) s |= kNormAlt;
    return s;
}

// Beep defaults and the lowest audible frequency.
constexpr int kDefaultFreq = 150;
constexpr int kDefaultHundredths = 16;
constexpr int kLowestTone = 100;
// Longest single wait while a key is awaited, so the idle routine runs at
// least about once a second.
constexpr uint32_t kMaxWaitTicks = 18;

// Notes where the key just taken came from: typed, or which paste.
void note_source(const platform::KeyEvent& ev) {
    Keyboard& kb = state().keyboard;
    if (!ev.pasted || ev.paste_begins) kb.paste_toned = false;
    kb.in_paste = ev.pasted;
}

}  // namespace

uint16_t translate_key(uint16_t word, uint8_t shift) {
    const uint8_t s = normalise_shift(shift);
    if (s == kNormShift || s == kNormCtrl) {
        for (const ShiftKey& k : kShiftKeys) {
            if (k.word == word) return s == kNormShift ? k.with_shift : k.with_ctrl;
        }
    }
    const uint8_t ch = static_cast<uint8_t>(word & 0xFF);
    if ((word >> 8) == 0) return ch;  // typed on the keypad with Alt
    const KeyEntry* end = std::end(kKeyTable);
    const KeyEntry* it =
        std::lower_bound(std::begin(kKeyTable), end, word, [](const KeyEntry& e, uint16_t w) { return e.word < w; });
    if (it != end && it->word == word) return it->code;
    return ch;  // 0 for an unknown word without a character: no key
}

uint16_t read_key(KeyUse use) {
    platform::Console& c = console();
    Keyboard& kb = state().keyboard;
    if (!kb.idle_started) {
        kb.idle_since = c.ticks();
        kb.idle_started = true;
    }
    for (;;) {
        platform::KeyEvent ev;
        if (c.poll_key(ev)) {
            kb.idle_since = c.ticks();
            if (kb.dropping_paste && ev.pasted && !ev.paste_begins) continue;
            kb.dropping_paste = false;
            if (kb.blanked) {
                // The key that wakes the screen is not delivered, nor is the
                // rest of a paste that woke it: it was made blind.
                kb.blanked = false;
                kb.dropping_paste = ev.pasted;
                c.set_display(true);
                c.cursor().visible = kb.cursor_was_visible;
                continue;
            }
            note_source(ev);
            if (ev.pasted && !use.text) {
                error_tone();  // no text is taken here: once for the paste
                continue;
            }
            if (ev.no_form) {
                // A character code page 437 cannot hold: nothing is typed,
                // and the user hears it, as for any key not accepted.
                error_tone();
                continue;
            }
            const uint16_t code = translate_key(ev.word, ev.shift);
            if (code == 0) continue;
            if (code == kRepaintKey && !use.every_key) {
                c.repaint();
                continue;
            }
            kb.last_key = code;
            return code;
        }
        const uint32_t delay = screen_settings().blank_delay_ticks;
        const uint32_t idle = c.ticks() - kb.idle_since;
        if (delay != 0 && !kb.blanked && idle >= delay) {
            kb.blanked = true;
            kb.cursor_was_visible = c.cursor().visible;
            c.cursor().visible = false;
            c.set_display(false);
        }
        if (kb.idle != nullptr) kb.idle();
        uint32_t wait = kMaxWaitTicks;
        if (delay != 0 && !kb.blanked && delay - idle < wait) wait = delay - idle;
        c.wait_input(wait);
    }
}

uint16_t last_key() { return state().keyboard.last_key; }
void set_last_key(uint16_t code) { state().keyboard.last_key = code; }

void set_idle_routine(IdleRoutine r) { state().keyboard.idle = r; }
IdleRoutine idle_routine() { return state().keyboard.idle; }

bool display_blanked() { return state().keyboard.blanked; }

// A duration in whole 55 ms clock ticks: at 18.2 ticks a second, the whole
// ticks that fit in it (16 hundredths are 2.9 ticks: 2).
uint32_t ticks_for_hundredths(int hundredths) {
    if (hundredths <= 0) return 0;
    return static_cast<uint32_t>(static_cast<long>(hundredths) * 182 / 1000);
}

void beep(int freq, int hundredths) {
    if (freq == kOmitted) freq = kDefaultFreq;
    if (hundredths == kOmitted) hundredths = kDefaultHundredths;
    if (freq < 0) {
        screen_settings().sound = hundredths != 0;
        return;
    }
    const uint32_t ticks = ticks_for_hundredths(hundredths);
    if (freq < kLowestTone || !screen_settings().sound) {
        console().delay_ticks(ticks);
        return;
    }
    console().sound(freq, ticks);
}

void error_tone() {
    Keyboard& kb = state().keyboard;
    if (kb.in_paste) {
        if (kb.paste_toned) return;
        kb.paste_toned = true;
    }
    beep();
}

}  // namespace vm::screen
