// The terminal's key sequences as data, for the key decoder: the bytes that
// frame sequences and strings, the parameters of a CSI sequence and the
// modifier encodings in them, the tables of the keys that numbered (CSI n ~)
// and lettered (CSI and SS3 finals) sequences name, the kitty keyboard
// protocol's key numbers, and the US keyboard's shifted characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/key_decoder.h"
#include "platform/terminal_keys.h"

namespace vm::platform {

constexpr uint8_t kEscByte = 0x1B;
constexpr uint8_t kDelByte = 0x7F;
constexpr uint8_t kBelByte = 0x07;
// ESC and a backslash (ST) end a terminal string, and so does BEL.
constexpr uint8_t kStFinal = '\\';

// Bracketed paste: CSI 200~ opens a paste, CSI 201~ ends it.
constexpr uint32_t kPasteStartNumber = 200;
constexpr std::string_view kPasteEnd = "\x1b[201~";
// The focus report of a window that got the focus back: CSI I (the one for
// losing it, CSI O, means nothing here).
constexpr char kFocusInFinal = 'I';
// The kitty protocol's event type of a key let go (CSI code ; mods:3 u).
constexpr uint32_t kKittyRelease = 3;
// xterm's modifyOtherKeys: CSI 27 ; mods ; code ~.
constexpr uint32_t kModifyOtherKeysNumber = 27;

// The bytes after ESC that open a terminal string: OSC, DCS, SOS, PM, APC.
constexpr bool opens_string(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

// The byte classes of an escape sequence.
constexpr bool is_param_byte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
constexpr bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// Parameters of a CSI sequence: up to kMax numbers separated by ';', each
// with up to kSub parts separated by ':' (the kitty protocol's alternate key
// codes and event type). A missing number is kAbsent.
struct CsiParams {
    static constexpr int kMax = 8;
    static constexpr int kSub = 4;
    static constexpr uint32_t kAbsent = 0xFFFFFFFF;
    static constexpr uint32_t kLimit = 0x7FFFFFFF;

    int count = 0;
    uint32_t v[kMax][kSub];

    uint32_t get(int i, int sub = 0) const { return i < count ? v[i][sub] : kAbsent; }
};

// False for anything that is not digits, ';' and ':' within the limits.
bool parse_params(std::string_view text, CsiParams& p);

// Modifier parameters, 1 + (Shift 1, Alt 2, Ctrl 4, ...), as TermKey
// modifier bits. xterm's has Meta at 8; the kitty protocol's is 1 + (Shift
// 1, Alt 2, Ctrl 4, Super 8, Hyper 16, Meta 32, Caps Lock 64, Num Lock 128),
// of which Super, Hyper and the lock states are no part of a PC keystroke.
// Meta counts as Alt in both.
uint8_t xterm_mods(uint32_t v);
uint8_t kitty_mods(uint32_t v);
// kitty's Num Lock bit: set when the terminal reports Num Lock on. kitty
// leaves the lock bits out of some keys, so a missing bit says nothing.
bool kitty_num_lock(uint32_t v);

// The key a numbered sequence names.
struct NumberedKey {
    uint16_t number;
    TermKeyKind kind;
    uint8_t ch;
    uint8_t mods;  // added to the sequence's own
};
// The key of CSI n ~ (and of rxvt's CSI n $ ^ @, whose numbers are xterm's)
// on a terminal of this function-key table; nullptr for none.
const NumberedKey* tilde_key(uint32_t n, char final, FunctionKeys table);

// The key a sequence's final letter names.
struct LetterKey {
    char final;
    TermKeyKind kind;
    uint8_t ch;
    uint8_t mods;
};
// The key of a CSI or an SS3 sequence's final letter; nullptr for none.
const LetterKey* csi_letter_key(char final);
const LetterKey* ss3_letter_key(char final);

// The kitty protocol's own numbers for the keypad (keypad keys come as
// separate keys in its "disambiguate" mode) and the Pause key.
constexpr uint32_t kKittyPad0 = 57399;  // KP_0 .. KP_9 follow
constexpr uint32_t kKittyPadDecimal = 57409;
constexpr uint32_t kKittyPadDivide = 57410;
constexpr uint32_t kKittyPadMultiply = 57411;
constexpr uint32_t kKittyPadSubtract = 57412;
constexpr uint32_t kKittyPadAdd = 57413;
constexpr uint32_t kKittyPadEnter = 57414;
constexpr uint32_t kKittyPadEqual = 57415;
constexpr uint32_t kKittyPadSeparator = 57416;
constexpr uint32_t kKittyPadLeft = 57417;  // KP_LEFT .. KP_BEGIN follow
constexpr uint32_t kKittyPadBegin = 57427;
constexpr uint32_t kKittyPause = 57362;
constexpr uint32_t kPrivateUseFirst = 0xE000;
constexpr uint32_t kPrivateUseLast = 0xF8FF;

// KP_LEFT, KP_RIGHT, KP_UP, KP_DOWN, KP_PAGE_UP, KP_PAGE_DOWN, KP_HOME,
// KP_END, KP_INSERT, KP_DELETE, KP_BEGIN: the keypad key each comes from.
inline constexpr uint8_t kKittyPadNavDigit[] = {4, 6, 8, 2, 9, 3, 7, 1, 0, kPadPoint, 5};
static_assert(sizeof kKittyPadNavDigit == kKittyPadBegin - kKittyPadLeft + 1);

// Whether a character is one the US keyboard types with Shift (a capital or
// a shifted symbol), and the character Shift makes of an unshifted one.
bool shifted_char(uint8_t c);
uint8_t apply_shift(uint8_t c);

}  // namespace vm::platform
