#include "platform/terminal_keys.h"

#include <cstddef>

#include "platform/bios_keys.h"
#include "platform/console.h"

namespace vm::platform {

static_assert(kModShift == kShiftLeft && kModCtrl == kCtrl && kModAlt == kAlt);

namespace {

// Character E0h marks the grey cursor keys of the enhanced keyboard.
constexpr uint8_t kGreyChar = 0xE0;

// The words of a named key with no modifier, Shift, Ctrl and Alt, as the
// enhanced services give them. 0 means the BIOS gives no word at all.
// A grey key is one of the separate cursor block: its words other than the
// Alt form carry character E0h.
struct NamedWords {
    uint16_t plain, shift, ctrl, alt;
    bool grey;
};

// Indexed by TermKeyKind from kEsc to kPadSlash.
constexpr NamedWords kNamed[] = {
    /* kEsc       */ {0x011B, 0x011B, 0x011B, 0x0100, false},
    /* kEnter     */ {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00, false},
    /* kTab       */ {0x0F09, 0x0F00, 0x9400, 0xA500, false},
    /* kBackspace */ {0x0E08, 0x0E08, 0x0E7F, 0x0E00, false},
    /* kUp        */ {0x4800, 0x4800, 0x8D00, 0x9800, true},
    /* kDown      */ {0x5000, 0x5000, 0x9100, 0xA000, true},
    /* kLeft      */ {0x4B00, 0x4B00, 0x7300, 0x9B00, true},
    /* kRight     */ {0x4D00, 0x4D00, 0x7400, 0x9D00, true},
    /* kHome      */ {0x4700, 0x4700, 0x7700, 0x9700, true},
    /* kEnd       */ {0x4F00, 0x4F00, 0x7500, 0x9F00, true},
    /* kPgUp      */ {0x4900, 0x4900, 0x8400, 0x9900, true},
    /* kPgDn      */ {0x5100, 0x5100, 0x7600, 0xA100, true},
    /* kIns       */ {0x5200, 0x5200, 0x9200, 0xA200, true},
    /* kDel       */ {0x5300, 0x5300, 0x9300, 0xA300, true},
    /* kFunction  */ {0, 0, 0, 0, false},  // computed
    /* kPadEnter  */ {0xE00D, 0xE00D, 0xE00A, 0xA600, false},
    /* kPadPlus   */ {0x4E2B, 0x4E2B, 0x9000, 0x4E00, false},
    /* kPadMinus  */ {0x4A2D, 0x4A2D, 0x8E00, 0x4A00, false},
    /* kPadStar   */ {0x372A, 0x372A, 0x9600, 0x3700, false},
    /* kPadSlash  */ {0xE02F, 0xE02F, 0x9500, 0xA400, false},
};

static_assert(sizeof kNamed / sizeof kNamed[0] ==
              static_cast<size_t>(TermKeyKind::kPadSlash) - static_cast<size_t>(TermKeyKind::kEsc) + 1);

const NamedWords& named(TermKeyKind kind) {
    return kNamed[static_cast<int>(kind) - static_cast<int>(TermKeyKind::kEsc)];
}

// The keypad keys 0-9 and point: scan code, and the cursor key each is
// without Num Lock (keypad 5 has none: 4C00h, Ctrl 8F00h).
struct PadKey {
    uint8_t scan;
    TermKeyKind cursor;
};

constexpr PadKey kPadDigits[10] = {
    {0x52, TermKeyKind::kIns},  {0x4F, TermKeyKind::kEnd},  {0x50, TermKeyKind::kDown},  {0x51, TermKeyKind::kPgDn},
    {0x4B, TermKeyKind::kLeft}, {0x4C, TermKeyKind::kChar}, {0x4D, TermKeyKind::kRight}, {0x47, TermKeyKind::kHome},
    {0x48, TermKeyKind::kUp},   {0x49, TermKeyKind::kPgUp},
};
constexpr uint16_t kPad5Ctrl = 0x8F00;

// The word of a named key under the modifiers. The BIOS looks at Alt first,
// then Ctrl, then Shift.
uint16_t pick(const NamedWords& w, uint8_t mods, bool grey_form) {
    uint16_t word;
    if (mods & kModAlt) return w.alt;
    if (mods & kModCtrl) word = w.ctrl;
    else if (mods & kModShift) word = w.shift;
    else word = w.plain;
    if (grey_form && w.grey && word != 0 && (word & 0xFF) == 0) word |= kGreyChar;
    return word;
}

uint16_t function_word(int n, uint8_t mods) {
    if (n < 1 || n > 12) return 0;
    if (mods & kModAlt) return bios::alt_function_key(n);
    if (mods & kModCtrl) return bios::ctrl_function_key(n);
    if (mods & kModShift) return bios::shift_function_key(n);
    return bios::function_key(n);
}

uint16_t pad_word(const TermKey& key, uint8_t lock_state) {
    const bool shift = key.mods & kModShift;
    // Num Lock, which Shift inverts; a key the terminal sent as its cursor
    // function or as what it types is that.
    bool numeric = ((lock_state & kNumLock) != 0) != shift;
    if (key.kind == TermKeyKind::kPadCursor) numeric = false;
    if (key.kind == TermKeyKind::kPadNumber) numeric = true;
    const bool by_form = key.kind == TermKeyKind::kPadCursor || key.kind == TermKeyKind::kPadNumber;
    if (key.kind == TermKeyKind::kPadDot || (by_form && key.ch == kPadPoint)) {
        if (key.mods & kModAlt) return 0;
        if (key.mods & kModCtrl) return named(TermKeyKind::kDel).ctrl;
        return numeric ? 0x532E : named(TermKeyKind::kDel).plain;
    }
    if (key.ch > 9) return 0;
    const PadKey& p = kPadDigits[key.ch];
    // Alt with keypad digits types a character code on the PC; a terminal
    // cannot report Alt being let go, so that gives no key here.
    if (key.mods & kModAlt) return 0;
    if (key.mods & kModCtrl) {
        return p.cursor == TermKeyKind::kChar ? kPad5Ctrl : named(p.cursor).ctrl;
    }
    if (numeric) return static_cast<uint16_t>(p.scan << 8 | ('0' + key.ch));
    return p.cursor == TermKeyKind::kChar ? bios::kPad5 : named(p.cursor).plain;
}

bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Ctrl with a character key: the letters and the six others the BIOS knows.
KeyResult ctrl_char(uint8_t c, uint16_t& word) {
    if (c == 'c' || c == 'C') return KeyResult::kBreak;
    if (c == 'z' || c == 'Z') return KeyResult::kSuspend;
    if (is_letter(c)) {
        word = bios::ctrl_letter(static_cast<char>(c));
        return KeyResult::kWord;
    }
    struct CtrlChar {
        uint8_t a, b;
        uint16_t word;
    };
    static constexpr CtrlChar kCtrlChars[] = {
        {'2', '@', 0x0300},  {'6', '^', 0x071E}, {'-', '_', 0x0C1F},       {'[', '{', 0x1A1B},
        {'\\', '|', 0x2B1C}, {']', '}', 0x1B1D}, {' ', ' ', bios::kSpace},
    };
    for (const CtrlChar& k : kCtrlChars) {
        if (c == k.a || c == k.b) {
            word = k.word;
            return KeyResult::kWord;
        }
    }
    return KeyResult::kNone;
}

KeyResult alt_char(uint8_t c, uint16_t& word) {
    if (c == ' ') {
        word = bios::kSpace;
        return KeyResult::kWord;
    }
    if (c >= 0x80) return KeyResult::kNone;
    const uint16_t w = bios::alt_key(static_cast<char>(c));
    if (w == 0) return KeyResult::kNone;
    word = w;
    return KeyResult::kWord;
}

KeyResult char_word(const TermKey& key, uint16_t& word) {
    if (key.mods & kModAlt) return alt_char(key.ch, word);
    if (key.mods & kModCtrl) return ctrl_char(key.ch, word);
    if (key.ch == 0) return KeyResult::kNone;
    word = bios::word_for_char(key.ch);
    return KeyResult::kWord;
}

// Words of the enhanced services that the standard services drop: the Alt
// forms of keys the old keyboard could not combine with Alt.
constexpr uint8_t kEnhancedOnlyAltScans[] = {
    0x01, 0x0E, 0x1A, 0x1B, 0x1C, 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35, 0x37, 0x4A, 0x4E,
};
constexpr uint8_t kLastStandardScan = 0x84;  // Ctrl-PgUp; above it only enhanced words

}  // namespace

bool standard_word(uint16_t w, uint16_t& out) {
    uint8_t scan = static_cast<uint8_t>(w >> 8);
    uint8_t ch = static_cast<uint8_t>(w & 0xFF);
    if (w == 0x9600) {  // Ctrl with keypad *: the old keyboard's Ctrl-PrtSc
        out = bios::kCtrlPrtSc;
        return true;
    }
    if (scan == 0xE0) {  // keypad Enter and keypad /
        scan = ch == '/' ? 0x35 : bios::kScanEnter;
    } else if (ch == kGreyChar && scan != 0) {
        ch = 0;
    }
    if (ch == 0) {
        if (scan > kLastStandardScan) return false;
        for (uint8_t s : kEnhancedOnlyAltScans) {
            if (s == scan) return false;
        }
    }
    out = static_cast<uint16_t>(scan << 8 | ch);
    return true;
}

KeyResult bios_word_for(const TermKey& key, uint8_t lock_state, bool enhanced, uint16_t& word) {
    uint16_t w = 0;
    switch (key.kind) {
    case TermKeyKind::kChar: {
        const KeyResult r = char_word(key, w);
        if (r != KeyResult::kWord) return r;
        break;
    }
    case TermKeyKind::kFunction:
        w = function_word(key.ch, key.mods);
        break;
    case TermKeyKind::kPadDigit:
    case TermKeyKind::kPadDot:
    case TermKeyKind::kPadCursor:
    case TermKeyKind::kPadNumber:
        w = pad_word(key, lock_state);
        break;
    default:
        w = pick(named(key.kind), key.mods, true);
        break;
    }
    if (w == 0) return KeyResult::kNone;
    if (!enhanced && !standard_word(w, w)) return KeyResult::kNone;
    word = w;
    return KeyResult::kWord;
}

}  // namespace vm::platform
