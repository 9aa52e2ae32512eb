#include "platform/key_decoder.h"

#include "platform/cp437.h"

namespace vm::platform {

namespace {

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

// The bytes after ESC that open a terminal string: OSC, DCS, SOS, PM, APC.
bool opens_string(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

// ---------------------------------------------------------------------------
// Parameters of a CSI sequence: up to kMax numbers separated by ';', each
// with up to kSub parts separated by ':' (the kitty protocol's alternate key
// codes and event type). A missing number is kAbsent.
struct Params {
    static constexpr int kMax = 8;
    static constexpr int kSub = 4;
    static constexpr uint32_t kAbsent = 0xFFFFFFFF;
    static constexpr uint32_t kLimit = 0x7FFFFFFF;

    int count = 0;
    uint32_t v[kMax][kSub];

    uint32_t get(int i, int sub = 0) const { return i < count ? v[i][sub] : kAbsent; }
};

// False for anything that is not digits, ';' and ':' within the limits.
bool parse_params(std::string_view text, Params& p) {
    for (auto& row : p.v) {
        for (uint32_t& x : row) x = Params::kAbsent;
    }
    p.count = text.empty() ? 0 : 1;
    int sub = 0;
    for (char c : text) {
        if (c == ';') {
            if (++p.count > Params::kMax) return false;
            sub = 0;
        } else if (c == ':') {
            if (++sub >= Params::kSub) return false;
        } else if (c >= '0' && c <= '9') {
            uint32_t& x = p.v[p.count - 1][sub];
            const uint32_t old = x == Params::kAbsent ? 0 : x;
            if (old > (Params::kLimit - 9) / 10) return false;
            x = old * 10 + static_cast<uint32_t>(c - '0');
        } else {
            return false;
        }
    }
    return true;
}

// A modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, ...), with Meta, which
// counts as Alt, at meta_bit.
uint8_t modifier_param(uint32_t v, uint32_t meta_bit) {
    if (v == Params::kAbsent || v < 1) return 0;
    const uint32_t b = v - 1;
    uint8_t m = 0;
    if (b & 1) m |= kModShift;
    if (b & 2) m |= kModAlt;
    if (b & 4) m |= kModCtrl;
    if (b & meta_bit) m |= kModAlt;
    return m;
}

// xterm's: Meta is 8.
uint8_t xterm_mods(uint32_t v) { return modifier_param(v, 8); }

// The kitty protocol's: 1 + (Shift 1, Alt 2, Ctrl 4, Super 8, Hyper 16,
// Meta 32, Caps Lock 64, Num Lock 128). Super, Hyper and the lock states are
// not part of a PC keystroke.
uint8_t kitty_mods(uint32_t v) { return modifier_param(v, 32); }

// kitty's Num Lock bit: set when the terminal reports Num Lock on. kitty
// leaves the lock bits out of some keys, so a missing bit says nothing.
constexpr uint32_t kKittyNumLockBit = 128;
bool kitty_num_lock(uint32_t v) { return v != Params::kAbsent && v >= 1 && ((v - 1) & kKittyNumLockBit) != 0; }

// ---------------------------------------------------------------------------
// Key tables.

struct NumberedKey {
    uint16_t number;
    TermKeyKind kind;
    uint8_t ch;
    uint8_t mods;  // added to the sequence's own
};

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

// The key of CSI n ~ (and of rxvt's CSI n $ ^ @, whose numbers are xterm's).
const NumberedKey* tilde_key(uint32_t n, char final, FunctionKeys table) {
    if (final == '~' && table == FunctionKeys::kRxvt) {
        if (const NumberedKey* k = numbered_key(kRxvtTildeKeys, n)) return k;
    }
    return numbered_key(kTildeKeys, n);
}

struct LetterKey {
    char final;
    TermKeyKind kind;
    uint8_t ch;
    uint8_t mods;
};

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
constexpr uint8_t kKittyPadNavDigit[] = {4, 6, 8, 2, 9, 3, 7, 1, 0, kPadPoint, 5};
static_assert(sizeof kKittyPadNavDigit == kKittyPadBegin - kKittyPadLeft + 1);

// The US keyboard's shifted characters, for a key code reported unshifted
// with the Shift modifier.
constexpr char kUnshifted[] = "1234567890-=[]\\;',./`";
constexpr char kShifted[] = "!@#$%^&*()_+{}|:\"<>?~";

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

bool is_param_byte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

// ---------------------------------------------------------------------------

void KeyDecoder::feed(std::string_view bytes, uint8_t lock_state) {
    locks_ = lock_state;
    pending_.append(bytes);
    decode(false);
}

void KeyDecoder::expire(uint8_t lock_state) {
    locks_ = lock_state;
    decode(true);
    end_string_at_timeout();
}

bool KeyDecoder::next(KeyEvent& out) {
    if (keys_.empty()) return false;
    out = keys_.front();
    keys_.pop_front();
    return true;
}

bool KeyDecoder::take_break() {
    const bool b = break_;
    break_ = false;
    return b;
}

bool KeyDecoder::take_suspend() {
    const bool s = suspend_;
    suspend_ = false;
    return s;
}

bool KeyDecoder::take_focus_in() {
    const bool f = focus_in_;
    focus_in_ = false;
    return f;
}

void KeyDecoder::reset() {
    pending_.clear();
    keys_.clear();
    break_ = false;
    suspend_ = false;
    focus_in_ = false;
    discarding_ = false;
    string_ = StringState::kNone;
    paste_ = PasteState::kNone;
    paste_end_matched_ = 0;
    paste_skipping_ = false;
}

void KeyDecoder::decode(bool at_end) {
    size_t pos = 0;
    while (pos < pending_.size()) {
        const size_t used = decode_one(std::string_view(pending_).substr(pos), at_end);
        if (used == 0) break;  // incomplete: wait for more
        pos += used;
    }
    pending_.erase(0, pos);
}

void KeyDecoder::push(const KeyEvent& ev) {
    if (keys_.size() >= kMaxQueued) return;
    keys_.push_back(ev);
    if (paste_ == PasteState::kNone) return;
    keys_.back().pasted = true;
    keys_.back().paste_begins = paste_ == PasteState::kFirst;
    paste_ = PasteState::kBody;
}

void KeyDecoder::emit(TermKey key) {
    uint16_t word = 0;
    switch (bios_word_for(key, locks_, enhanced_, word)) {
    case KeyResult::kNone:
        return;
    case KeyResult::kBreak:
        break_ = true;
        return;
    case KeyResult::kSuspend:
        suspend_ = true;
        return;
    case KeyResult::kWord:
        push(KeyEvent{word, key.mods});
        return;
    }
}

// The body of a terminal string, up to and with its terminator: ST, or BEL.
// BEL ends every kind of string, not only OSC: it cannot be part of one, and
// a reply ended by it must not swallow the keys after it. An ESC not
// followed by a backslash is part of the string (it neither ends it nor
// starts a key), so a string opened inside another is read on to the first
// terminator. Returns the bytes used (all of in when the string goes on).
size_t KeyDecoder::skip_string(std::string_view in) {
    size_t i = 0;
    for (; i < in.size(); ++i) {
        const auto b = static_cast<uint8_t>(in[i]);
        if (string_ == StringState::kEscape) {
            if (b == kStFinal) {
                string_ = StringState::kNone;
                return i + 1;
            }
            if (b != kEscByte) string_ = StringState::kBody;
            continue;
        }
        if (b == kBelByte) {
            string_ = StringState::kNone;
            return i + 1;
        }
        string_ = b == kEscByte ? StringState::kEscape : StringState::kBody;
    }
    return i;
}

// The input paused inside a string: it is over, and dropped. ESC and a
// string's introducer with nothing after it were a key: Alt with that
// character, as ESC [ alone is Alt-[.
void KeyDecoder::end_string_at_timeout() {
    if (string_ == StringState::kOpen) text(static_cast<uint8_t>(string_intro_), kModAlt);
    string_ = StringState::kNone;
}

size_t KeyDecoder::decode_one(std::string_view in, bool at_end) {
    if (string_ != StringState::kNone) return skip_string(in);
    if (paste_ != PasteState::kNone) return decode_paste(in, at_end);
    const auto b = static_cast<uint8_t>(in[0]);
    if (discarding_) {
        // The rest of an over-long sequence: skip to its final byte. Any
        // other byte ends it and is decoded afresh.
        if (is_param_byte(b) || is_intermediate(b)) return 1;
        discarding_ = false;
        if (is_final(b)) return 1;
    }
    if (b == kEscByte) return decode_escape(in, 0, at_end);
    return decode_plain(in, 0, 0, at_end);
}

// A control character, a printable ASCII character or a UTF-8 character at
// in[pos], with the modifiers given (Alt when an ESC came before it).
size_t KeyDecoder::decode_plain(std::string_view in, size_t pos, uint8_t mods, bool at_end) {
    const auto b = static_cast<uint8_t>(in[pos]);
    if (b < 0x20 || b == kDelByte) {
        control(b, mods);
        return pos + 1;
    }
    if (b < 0x80) {
        text(b, mods);
        return pos + 1;
    }
    char32_t cp = 0;
    size_t len = 0;
    switch (utf8_decode(in.substr(pos), cp, len)) {
    case Utf8Status::kOk:
        text(cp, mods);
        return pos + len;
    case Utf8Status::kIncomplete:
        return at_end ? in.size() : 0;  // a broken character at the end is dropped
    case Utf8Status::kInvalid:
        return pos + len;  // not UTF-8: dropped
    }
    return pos + 1;
}

// One byte or character of a paste. The end marker is matched byte by byte
// (it may come in pieces, and an input pause inside it does not end the
// paste). Any other escape sequence in a paste is dropped whole: ESC and the
// byte after it, and for ESC [ or ESC O everything up to its final byte.
// Printable characters are typed, Tab is the Tab key; line breaks and every
// other control character give nothing, so a paste never completes a field.
size_t KeyDecoder::decode_paste(std::string_view in, bool at_end) {
    const auto b = static_cast<uint8_t>(in[0]);
    if (paste_skipping_) {
        paste_skipping_ = is_param_byte(b) || is_intermediate(b);  // on to the final byte
        return 1;
    }
    const size_t matched = paste_end_matched_;
    if (matched > 0 && b != static_cast<uint8_t>(kPasteEnd[matched])) {
        // Not the end marker: the sequence it began is dropped.
        paste_end_matched_ = 0;
        if (matched == 1) {  // ESC and b
            if (b == kEscByte) {
                paste_end_matched_ = 1;
            } else {
                paste_skipping_ = b == 'O';  // SS3: its final byte follows
            }
            return 1;
        }
        // ESC [ and perhaps digits: a CSI sequence, to its final byte. A byte
        // that cannot be in one breaks it off and is read afresh.
        if (is_param_byte(b) || is_intermediate(b)) {
            paste_skipping_ = true;
            return 1;
        }
        if (is_final(b)) return 1;
    }
    if (b == static_cast<uint8_t>(kPasteEnd[paste_end_matched_])) {
        if (++paste_end_matched_ == kPasteEnd.size()) {
            paste_ = PasteState::kNone;
            paste_end_matched_ = 0;
        }
        return 1;
    }
    if (b == '\t') {
        emit(TermKey{TermKeyKind::kTab, 0, 0});
        return 1;
    }
    if (b < 0x20 || b == kDelByte) return 1;
    return decode_plain(in, 0, 0, at_end);
}

size_t KeyDecoder::decode_escape(std::string_view in, uint8_t mods, bool at_end) {
    if (in.size() == 1) {
        if (!at_end) return 0;
        emit(TermKey{TermKeyKind::kEsc, 0, mods});  // a lone ESC: the Esc key
        return 1;
    }
    const auto b1 = static_cast<uint8_t>(in[1]);
    if (b1 == '[') return decode_csi(in, 2, mods, at_end);
    if (b1 == 'O') return decode_ss3(in, 2, mods, at_end);
    if (opens_string(b1)) {
        string_ = StringState::kOpen;
        string_intro_ = static_cast<char>(b1);
        return 2;
    }
    if (b1 == kEscByte) {
        // ESC ESC [ or ESC ESC O: Alt with the key of the sequence (rxvt).
        // Otherwise the first ESC is the Esc key on its own.
        if (mods == 0) {
            if (in.size() == 2 && !at_end) return 0;
            if (in.size() > 2 && (in[2] == '[' || in[2] == 'O')) {
                const size_t used = decode_escape(in.substr(1), kModAlt, at_end);
                return used == 0 ? 0 : used + 1;
            }
        }
        emit(TermKey{TermKeyKind::kEsc, 0, mods});
        return 1;
    }
    // ESC and a key: Alt with the key.
    return decode_plain(in, 1, static_cast<uint8_t>(mods | kModAlt), at_end);
}

size_t KeyDecoder::decode_csi(std::string_view in, size_t start, uint8_t mods, bool at_end) {
    const size_t n = in.size();
    if (start == n) {
        if (!at_end) return 0;
        text('[', static_cast<uint8_t>(mods | kModAlt));  // ESC [ alone: Alt-[
        return n;
    }
    // Linux console function keys: ESC [ [ A .. ESC [ [ E are F1-F5.
    if (in[start] == '[') {
        if (start + 1 == n) return at_end ? n : 0;
        const char c = in[start + 1];
        if (c >= 'A' && c <= 'E') emit(TermKey{TermKeyKind::kFunction, static_cast<uint8_t>(c - 'A' + 1), mods});
        return start + 2;
    }
    const bool priv = in[start] >= '<' && in[start] <= '?';
    size_t i = start;
    size_t params_end = start;
    bool intermediates = false;
    for (;; ++i) {
        // Over-long: skipped to its end, at the same byte whether it came
        // in one piece or in many.
        if (i - start > kMaxSequence) {
            discarding_ = true;
            return i;
        }
        if (i == n) return at_end ? n : 0;  // cut short at the end: dropped
        const auto b = static_cast<uint8_t>(in[i]);
        if (is_param_byte(b) && !intermediates) {
            params_end = i + 1;
            continue;
        }
        // rxvt ends modified keys with '$' (Shift); it is an intermediate
        // byte elsewhere.
        if (b == '$' && !priv && !intermediates && i > start) break;
        if (is_intermediate(b)) {
            intermediates = true;
            continue;
        }
        if (is_final(b)) break;
        return i;  // a byte that cannot be in a sequence: drop what came before it
    }
    const auto final = static_cast<char>(in[i]);
    const size_t used = i + 1;
    if (priv || (intermediates && final != '$')) return used;  // replies and reports, not keys

    Params p;
    if (!parse_params(in.substr(start, params_end - start), p)) return used;

    if (final == 'u') {  // kitty: CSI code[:alternates] ; mods[:event] ; text u
        const uint32_t event = p.get(1, 1);
        if (event == 3) return used;  // a key let go
        if (kitty_num_lock(p.get(1))) locks_ |= kNumLock;
        codepoint_key(p.get(0), static_cast<uint8_t>(mods | kitty_mods(p.get(1))), p.get(1));
        return used;
    }
    if (final == kFocusInFinal && p.count == 0 && mods == 0) {
        focus_in_ = true;
        return used;
    }
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        const uint32_t number = p.get(0);
        if (final == '~' && number == kPasteStartNumber && p.count == 1) {
            paste_ = PasteState::kFirst;
            paste_end_matched_ = 0;
            paste_skipping_ = false;
            return used;
        }
        if (final == '~' && number == 27 && p.count >= 3) {  // xterm modifyOtherKeys
            codepoint_key(p.get(2), static_cast<uint8_t>(mods | xterm_mods(p.get(1))), Params::kAbsent);
            return used;
        }
        const NumberedKey* k = tilde_key(number, final, function_keys_);
        if (k == nullptr) return used;
        uint8_t m = static_cast<uint8_t>(mods | k->mods);
        if (final == '~') m |= xterm_mods(p.get(1));
        if (final == '$') m |= kModShift;
        if (final == '^') m |= kModCtrl;
        if (final == '@') m |= kModCtrl | kModShift;
        emit(TermKey{k->kind, k->ch, m});
        return used;
    }
    const LetterKey* k = letter_key(kCursorLetters, final);
    if (k == nullptr) k = letter_key(kCsiLetters, final);
    if (k == nullptr) return used;
    // CSI row;col R is a cursor position report, not F3; xterm's modified
    // F3 is CSI 1;m R.
    if (final == 'R' && !(p.count == 0 || (p.count == 2 && p.get(0) == 1))) return used;
    if (p.count > 2) return used;
    const uint8_t m = static_cast<uint8_t>(mods | k->mods | (p.count == 2 ? xterm_mods(p.get(1)) : 0));
    emit(TermKey{k->kind, k->ch, m});
    return used;
}

size_t KeyDecoder::decode_ss3(std::string_view in, size_t start, uint8_t mods, bool at_end) {
    const size_t n = in.size();
    size_t i = start;
    for (; i < n; ++i) {
        const auto b = static_cast<uint8_t>(in[i]);
        if ((b >= '0' && b <= '9') || b == ';') {
            if (i - start > kMaxSequence) {
                discarding_ = true;
                return i;
            }
            continue;
        }
        break;
    }
    if (i == n) {
        if (!at_end) return 0;
        // ESC O alone is Alt-O (Alt with Shift-o); a cut sequence is dropped.
        if (n == start) text('O', static_cast<uint8_t>(mods | kModAlt));
        return n;
    }
    const auto b = static_cast<uint8_t>(in[i]);
    if (!is_final(b)) {
        if (i > start) return i;  // broken: drop what came before b
        // ESC O and then something that is no sequence: Alt-O, then b afresh.
        text('O', static_cast<uint8_t>(mods | kModAlt));
        return start;
    }
    const size_t used = i + 1;
    Params p;
    if (i - start > kMaxSequence || !parse_params(in.substr(start, i - start), p)) return used;
    const LetterKey* k = letter_key(kCursorLetters, static_cast<char>(b));
    if (k == nullptr) k = letter_key(kSs3Letters, static_cast<char>(b));
    if (k == nullptr) return used;
    // Older xterms put the modifier in an SS3 sequence: ESC O 5 P, ESC O 1;5 P.
    const uint8_t extra = p.count > 0 ? xterm_mods(p.get(p.count - 1)) : 0;
    emit(TermKey{k->kind, k->ch, static_cast<uint8_t>(mods | k->mods | extra)});
    return used;
}

void KeyDecoder::control(uint8_t byte, uint8_t mods) {
    switch (byte) {
    case 0x00:  // Ctrl-Space (also Ctrl-2 and Ctrl-@ on most terminals)
        emit(TermKey{TermKeyKind::kChar, ' ', static_cast<uint8_t>(mods | kModCtrl)});
        return;
    case 0x08:
    case kDelByte:
        emit(TermKey{TermKeyKind::kBackspace, 0, mods});
        return;
    case 0x09:
        emit(TermKey{TermKeyKind::kTab, 0, mods});
        return;
    case 0x0A:  // LF: Ctrl-Enter, as the BIOS word 1C0Ah
        emit(TermKey{TermKeyKind::kEnter, 0, static_cast<uint8_t>(mods | kModCtrl)});
        return;
    case 0x0D:
        emit(TermKey{TermKeyKind::kEnter, 0, mods});
        return;
    case 0x1C:
        emit(TermKey{TermKeyKind::kChar, '\\', static_cast<uint8_t>(mods | kModCtrl)});
        return;
    case 0x1D:
        emit(TermKey{TermKeyKind::kChar, ']', static_cast<uint8_t>(mods | kModCtrl)});
        return;
    case 0x1E:
        emit(TermKey{TermKeyKind::kChar, '6', static_cast<uint8_t>(mods | kModCtrl)});
        return;
    case 0x1F:
        emit(TermKey{TermKeyKind::kChar, '-', static_cast<uint8_t>(mods | kModCtrl)});
        return;
    default:
        break;
    }
    // Ctrl-A .. Ctrl-Z. Ctrl-C is the break and Ctrl-Z suspends, in every
    // form, as the terminal's own interrupt and suspend characters do.
    if (byte >= 0x01 && byte <= 0x1A) {
        emit(TermKey{TermKeyKind::kChar, static_cast<uint8_t>('a' + byte - 1), static_cast<uint8_t>(mods | kModCtrl)});
    }
}

// A typed character. Capitals and the shifted symbols of the US keyboard
// carry the Shift bit, as they would on a PC. One that code page 437 lacks
// types nothing: it is marked no_form (with Ctrl or Alt it is no PC key).
void KeyDecoder::text(char32_t cp, uint8_t mods) {
    if (cp >= 0x80 && cp < 0xA0) return;  // C1 control characters: no key
    uint8_t code = 0;
    if (!unicode_to_cp437(cp, code)) {
        if ((mods & (kModCtrl | kModAlt)) == 0) push(KeyEvent{0, 0, true});
        return;
    }
    if (code < 0x80 && shifted_char(code)) mods |= kModShift;
    emit(TermKey{TermKeyKind::kChar, code, mods});
}

// A keypad key as kitty reports it: its code says how the terminal read it,
// KP_0..KP_9 and KP_DECIMAL when the keypad types (`types`), the KP_ cursor
// codes when it moves the cursor; the key is what the code says, whatever
// the Num Lock bit and Shift are, so every navigation code is its own cursor
// key and every digit code its digit. The Num Lock state that is reported is
// the num_lock bit when it is set, else the one the code and Shift show (a
// PC's Shift turns the keypad round); the platform's bit follows it.
void KeyDecoder::kitty_pad_key(uint8_t key, bool types, uint8_t mods, uint32_t kitty_raw_mods) {
    const bool on = kitty_num_lock(kitty_raw_mods) || (types != ((mods & kModShift) != 0));
    locks_ = static_cast<uint8_t>(on ? (locks_ | kNumLock) : (locks_ & ~kNumLock));
    emit(TermKey{types ? TermKeyKind::kPadNumber : TermKeyKind::kPadCursor, key, mods});
}

// A key reported by its Unicode code point with modifiers (kitty CSI u with
// its raw modifier parameter, xterm modifyOtherKeys with none).
void KeyDecoder::codepoint_key(uint32_t code, uint8_t mods, uint32_t kitty_raw_mods) {
    switch (code) {
    case 27:
        emit(TermKey{TermKeyKind::kEsc, 0, mods});
        return;
    case 13:
        emit(TermKey{TermKeyKind::kEnter, 0, mods});
        return;
    case 9:
        emit(TermKey{TermKeyKind::kTab, 0, mods});
        return;
    case 8:
    case 127:
        emit(TermKey{TermKeyKind::kBackspace, 0, mods});
        return;
    default:
        break;
    }
    if (code >= kKittyPad0 && code < kKittyPad0 + 10) {
        kitty_pad_key(static_cast<uint8_t>(code - kKittyPad0), true, mods, kitty_raw_mods);
        return;
    }
    if (code >= kKittyPadLeft && code <= kKittyPadBegin) {
        kitty_pad_key(kKittyPadNavDigit[code - kKittyPadLeft], false, mods, kitty_raw_mods);
        return;
    }
    switch (code) {
    case kKittyPadDecimal:
        kitty_pad_key(kPadPoint, true, mods, kitty_raw_mods);
        return;
    case kKittyPadDivide:
        emit(TermKey{TermKeyKind::kPadSlash, 0, mods});
        return;
    case kKittyPadMultiply:
        emit(TermKey{TermKeyKind::kPadStar, 0, mods});
        return;
    case kKittyPadSubtract:
        emit(TermKey{TermKeyKind::kPadMinus, 0, mods});
        return;
    case kKittyPadAdd:
        emit(TermKey{TermKeyKind::kPadPlus, 0, mods});
        return;
    case kKittyPadEnter:
        emit(TermKey{TermKeyKind::kPadEnter, 0, mods});
        return;
    case kKittyPadEqual:
        emit(TermKey{TermKeyKind::kChar, '=', mods});
        return;
    case kKittyPadSeparator:
        emit(TermKey{TermKeyKind::kChar, ',', mods});
        return;
    case kKittyPause:  // Ctrl-Pause is Ctrl-Break
        if ((mods & kModCtrl) && !(mods & kModAlt)) break_ = true;
        return;
    default:
        break;
    }
    if (code < 0x20 || code == Params::kAbsent || (code >= kPrivateUseFirst && code <= kPrivateUseLast)) {
        return;  // other functional keys (locks, media, F13 and up): no PC key
    }
    if (code > 0x10FFFF) return;
    uint8_t ch = 0;
    if (!unicode_to_cp437(static_cast<char32_t>(code), ch)) {
        if ((mods & (kModCtrl | kModAlt)) == 0) push(KeyEvent{0, 0, true});  // types nothing
        return;
    }
    if (mods & kModShift) ch = apply_shift(ch);
    emit(TermKey{TermKeyKind::kChar, ch, mods});
}

}  // namespace vm::platform
