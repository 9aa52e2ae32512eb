// Keys as a terminal names them, and the BIOS key word each gives.
//
// The key decoder first turns terminal bytes into a TermKey (which key, which
// modifiers); this file turns that into what INT 16h would report for the
// same physical key on a PC/AT: the word (scan code and character) and the
// shift state. With the enhanced keyboard services the enhanced keyboard's
// own words appear (F11, F12, grey cursor keys with character E0h, keypad
// Enter E00Dh, the extra Ctrl and Alt combinations); with the standard
// services those become the standard words or give no key, as the BIOS
// function 00h does.
#pragma once

#include <cstdint>

namespace vm::platform {

enum class TermKeyKind : uint8_t {
    kChar,  // a character (code page 437) in `ch`
    kEsc,
    kEnter,
    kTab,
    kBackspace,
    kUp,
    kDown,
    kLeft,
    kRight,
    kHome,
    kEnd,
    kPgUp,
    kPgDn,
    kIns,
    kDel,
    kFunction,  // F1-F12, the number in `ch`
    kPadEnter,
    kPadPlus,
    kPadMinus,
    kPadStar,
    kPadSlash,
    kPadDigit,   // keypad 0-9, the digit in `ch`; digit or cursor key by Num Lock
    kPadDot,     // keypad point: '.' or Del by Num Lock
    kPadCursor,  // keypad 0-9 or the point (`ch` kPadPoint) as the terminal
                 // sent its cursor function (the "begin" key is keypad 5):
                 // the word without Num Lock, whatever the Num Lock bit says
    kPadNumber,  // keypad 0-9 or the point as the terminal sent what it
                 // types: the word with Num Lock, whatever the bit says
};

// The point in `ch` of kPadCursor and kPadNumber.
constexpr uint8_t kPadPoint = 10;

// Modifier bits of a TermKey, the same as the BIOS shift-state bits.
constexpr uint8_t kModShift = 0x02;  // kShiftLeft
constexpr uint8_t kModCtrl = 0x04;   // kCtrl
constexpr uint8_t kModAlt = 0x08;    // kAlt
constexpr uint8_t kModMask = kModShift | kModCtrl | kModAlt;

struct TermKey {
    TermKeyKind kind = TermKeyKind::kChar;
    uint8_t ch = 0;
    uint8_t mods = 0;
};

// The outcome of one keystroke.
enum class KeyResult : uint8_t {
    kNone,     // the PC gives no key for it (or it has no PC form)
    kWord,     // word holds the BIOS key word
    kBreak,    // Ctrl-C: Ctrl-Break
    kSuspend,  // Ctrl-Z reported by a keyboard protocol: suspend, as the terminal's own Ctrl-Z
};

// Translates one key. lock_state is the platform's shift-state byte (its
// Num Lock bit chooses digits or cursor keys on the keypad); enhanced tells
// which keyboard services are in use.
KeyResult bios_word_for(const TermKey& key, uint8_t lock_state, bool enhanced, uint16_t& word);

// What the standard services (function 00h) make of a word of the enhanced
// services (function 10h): true with the standard word, or false when the
// standard services drop the keystroke.
bool standard_word(uint16_t enhanced_word, uint16_t& word);

}  // namespace vm::platform
