#include "platform/key_tables.h"

namespace vm::platform {

namespace {

// A modifier parameter with Meta, which counts as Alt, at meta_bit.
uint8_t modifier_param(uint32_t v, uint32_t meta_bit) {
    if (v == CsiParams::kAbsent || v < 1) return 0;
    const uint32_t b = v - 1;
    uint8_t m = 0;
    if (b & 1) m |= kModShift;
    if (b & 2) m |= kModAlt;
    if (b & 4) m |= kModCtrl;
    if (b & meta_bit) m |= kModAlt;
    return m;
}

constexpr uint32_t kXtermMetaBit = 8;
constexpr uint32_t kKittyMetaBit = 32;
constexpr uint32_t kKittyNumLockBit = 128;

// CSI n ~ (VT220, xterm, Linux console, rxvt). 25-34 are F13-F20, which the
// Linux console and rxvt send for Shift-F3 to Shift-F10.
// clang-format off
constexpr NumberedKey kTildeKeys[] = {
    {1, TermKeyKind::kHome, 0, 0},       {2, TermKeyKind::kIns, 0, 0},
    {3, TermKeyKind::kDel, 0, 0},        {4, TermKeyKind::kEnd, 0, 0},
    {5, TermKeyKind::kPgUp, 0, 0},       {6, TermKeyKind::kPgDn, 0, 0},
    {7, TermKeyKind::kHome, 0, 0},       {8, TermKeyKind::kEnd, 0, 0},
    {11, TermKeyKind::kFunction, 1, 0},  {12, TermKeyKind::kFunction, 2, 0},
    {13, TermKeyKind::kFunction, 3, 0},  {14, TermKeyKind::kFunction, 4, 0},
    {15, TermKeyKind::kFunction, 5, 0},  {17, TermKeyKind::kFunction, 6, 0},
    {18, TermKeyKind::kFunction, 7, 0},  {19, TermKeyKind::kFunction, 8, 0},
    {20, TermKeyKind::kFunction, 9, 0},  {21, TermKeyKind::kFunction, 10, 0},
    {23, TermKeyKind::kFunction, 11, 0}, {24, TermKeyKind::kFunction, 12, 0},
    {25, TermKeyKind::kFunction, 3, kModShift},  {26, TermKeyKind::kFunction, 4, kModShift},
    {28, TermKeyKind::kFunction, 5, kModShift},  {29, TermKeyKind::kFunction, 6, kModShift},
    {31, TermKeyKind::kFunction, 7, kModShift},  {32, TermKeyKind::kFunction, 8, kModShift},
    {33, TermKeyKind::kFunction, 9, kModShift},  {34, TermKeyKind::kFunction, 10, kModShift},
};
// clang-format on

// rxvt and the Linux console: CSI 23~ and 24~ are Shift-F1 and Shift-F2
// (their Shift-F1..Shift-F10 are CSI 23~..34~); F11 and F12 are lost there,
// as those terminals send the same bytes for them.
// clang-format off
constexpr NumberedKey kRxvtTildeKeys[] = {
    {23, TermKeyKind::kFunction, 1, kModShift},
    {24, TermKeyKind::kFunction, 2, kModShift},
};
// clang-format on

template <size_t N>
const NumberedKey* numbered_key(const NumberedKey (&table)[N], uint32_t n) {
    for (const NumberedKey& k : table) {
        if (k.number == n) return &k;
    }
    return nullptr;
}

// Final letters shared by CSI and SS3.
// clang-format off
constexpr LetterKey kCursorLetters[] = {
    {'A', TermKeyKind::kUp, 0, 0},         {'B', TermKeyKind::kDown, 0, 0},
    {'C', TermKeyKind::kRight, 0, 0},      {'D', TermKeyKind::kLeft, 0, 0},
    {'H', TermKeyKind::kHome, 0, 0},       {'F', TermKeyKind::kEnd, 0, 0},
    {'E', TermKeyKind::kPadCursor, 5, 0},  // keypad 5 as its cursor function ("begin")
    {'P', TermKeyKind::kFunction, 1, 0},   {'Q', TermKeyKind::kFunction, 2, 0},
    {'R', TermKeyKind::kFunction, 3, 0},   {'S', TermKeyKind::kFunction, 4, 0},
};
// clang-format on

// CSI only: Shift-Tab, the begin key of some terminals, rxvt's Shift-arrows.
// clang-format off
constexpr LetterKey kCsiLetters[] = {
    {'Z', TermKeyKind::kTab, 0, kModShift},   {'G', TermKeyKind::kPadCursor, 5, 0},
    {'a', TermKeyKind::kUp, 0, kModShift},    {'b', TermKeyKind::kDown, 0, kModShift},
    {'c', TermKeyKind::kRight, 0, kModShift}, {'d', TermKeyKind::kLeft, 0, kModShift},
};
// clang-format on

// SS3 only: the keypad in application mode, rxvt's Ctrl-arrows.
// clang-format off
constexpr LetterKey kSs3Letters[] = {
    {'M', TermKeyKind::kPadEnter, 0, 0},  {'j', TermKeyKind::kPadStar, 0, 0},
    {'k', TermKeyKind::kPadPlus, 0, 0},   {'l', TermKeyKind::kPadPlus, 0, 0},  // VT220 keypad comma
    {'m', TermKeyKind::kPadMinus, 0, 0},  {'n', TermKeyKind::kPadDot, 0, 0},
    {'o', TermKeyKind::kPadSlash, 0, 0},  {'p', TermKeyKind::kPadDigit, 0, 0},
    {'q', TermKeyKind::kPadDigit, 1, 0},  {'r', TermKeyKind::kPadDigit, 2, 0},
    {'s', TermKeyKind::kPadDigit, 3, 0},  {'t', TermKeyKind::kPadDigit, 4, 0},
    {'u', TermKeyKind::kPadDigit, 5, 0},  {'v', TermKeyKind::kPadDigit, 6, 0},
    {'w', TermKeyKind::kPadDigit, 7, 0},  {'x', TermKeyKind::kPadDigit, 8, 0},
    {'y', TermKeyKind::kPadDigit, 9, 0},  {'X', TermKeyKind::kChar, '=', 0},
    {'I', TermKeyKind::kTab, 0, 0},       {'a', TermKeyKind::kUp, 0, kModCtrl},
    {'b', TermKeyKind::kDown, 0, kModCtrl}, {'c', TermKeyKind::kRight, 0, kModCtrl},
    {'d', TermKeyKind::kLeft, 0, kModCtrl},
};
// clang-format on

template <size_t N>
const LetterKey* letter_key(const LetterKey (&table)[N], char final) {
    for (const LetterKey& k : table) {
        if (k.final == final) return &k;
    }
    return nullptr;
}

// The US keyboard's unshifted characters and what Shift makes of each.
constexpr char kUnshifted[] = "1234567890-=[]\\;',./`";
constexpr char kShifted[] = "!@#$%^&*()_+{}|:\"<>?~";

}  // namespace

// False for anything that is not digits, ';' and ':' within the limits.
bool parse_params(std::string_view text, CsiParams& p) {
    for (auto& row : p.v) {
        for (uint32_t& x : row) x = CsiParams::kAbsent;
    }
    p.count = text.empty() ? 0 : 1;
    int sub = 0;
    for (char c : text) {
        if (c == ';') {
            if (++p.count > CsiParams::kMax) return false;
            sub = 0;
        } else if (c == ':') {
            if (++sub >= CsiParams::kSub) return false;
        } else if (c >= '0' && c <= '9') {
            uint32_t& x = p.v[p.count - 1][sub];
            const uint32_t old = x == CsiParams::kAbsent ? 0 : x;
            if (old > (CsiParams::kLimit - 9) / 10) return false;
            x = old * 10 + static_cast<uint32_t>(c - '0');
        } else {
            return false;
        }
    }
    return true;
}

uint8_t xterm_mods(uint32_t v) { return modifier_param(v, kXtermMetaBit); }
uint8_t kitty_mods(uint32_t v) { return modifier_param(v, kKittyMetaBit); }
bool kitty_num_lock(uint32_t v) { return v != CsiParams::kAbsent && v >= 1 && ((v - 1) & kKittyNumLockBit) != 0; }

const NumberedKey* tilde_key(uint32_t n, char final, FunctionKeys table) {
    if (final == '~' && table == FunctionKeys::kRxvt) {
        if (const NumberedKey* k = numbered_key(kRxvtTildeKeys, n)) return k;
    }
    return numbered_key(kTildeKeys, n);
}

const LetterKey* csi_letter_key(char final) {
    const LetterKey* k = letter_key(kCursorLetters, final);
    return k != nullptr ? k : letter_key(kCsiLetters, final);
}

const LetterKey* ss3_letter_key(char final) {
    const LetterKey* k = letter_key(kCursorLetters, final);
    return k != nullptr ? k : letter_key(kSs3Letters, final);
}

bool shifted_char(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    for (const char* p = kShifted; *p; ++p) {
        if (static_cast<uint8_t>(*p) == c) return true;
    }
    return false;
}

uint8_t apply_shift(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    for (int i = 0; kUnshifted[i]; ++i) {
        if (static_cast<uint8_t>(kUnshifted[i]) == c) return static_cast<uint8_t>(kShifted[i]);
    }
    return c;
}

}  // namespace vm::platform
