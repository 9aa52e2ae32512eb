// CSI and SS3 sequences, and the keys the kitty protocol and xterm's
// modifyOtherKeys name by their code point.
#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/key_tables.h"

namespace vm::platform {

// Where the parts of a CSI sequence are: its parameter bytes end at
// params_end, its final byte is at final_at.
struct CsiShape {
    size_t params_end = 0;
    size_t final_at = 0;
    bool priv = false;           // a private sequence: its first byte is < = > or ?
    bool intermediates = false;  // intermediate bytes came before the final one
};

size_t KeyDecoder::decode_csi(std::string_view in, size_t start, uint8_t mods, bool at_end) {
    const size_t n = in.size();
    if (start == n) {
        if (!at_end) return 0;
        text('[', static_cast<uint8_t>(mods | kModAlt));  // ESC [ alone: Alt-[
        return n;
    }
    if (in[start] == '[') return decode_linux_function_key(in, start, mods, at_end);
    CsiShape s;
    size_t cut = 0;
    if (!scan_csi(in, start, at_end, s, cut)) return cut;
    const auto final = static_cast<char>(in[s.final_at]);
    const size_t used = s.final_at + 1;
    if (s.priv || (s.intermediates && final != '$')) return used;  // replies and reports, not keys
    CsiParams p;
    if (parse_params(in.substr(start, s.params_end - start), p)) csi_key(final, p, mods);
    return used;
}

// Linux console function keys: ESC [ [ A .. ESC [ [ E are F1-F5.
size_t KeyDecoder::decode_linux_function_key(std::string_view in, size_t start, uint8_t mods, bool at_end) {
    const size_t n = in.size();
    if (start + 1 == n) return at_end ? n : 0;
    const char c = in[start + 1];
    if (c >= 'A' && c <= 'E') emit(TermKey{TermKeyKind::kFunction, static_cast<uint8_t>(c - 'A' + 1), mods});
    return start + 2;
}

// Scans a CSI sequence from in[start] to its final byte. True with its shape
// when the final byte is there; false with `cut` the bytes to drop (0: the
// sequence is incomplete and more may come).
bool KeyDecoder::scan_csi(std::string_view in, size_t start, bool at_end, CsiShape& s, size_t& cut) {
    const size_t n = in.size();
    s.priv = in[start] >= '<' && in[start] <= '?';
    s.params_end = start;
    for (size_t i = start;; ++i) {
        // Over-long: skipped to its end, at the same byte whether it came
        // in one piece or in many.
        if (i - start > kMaxSequence) {
            discarding_ = true;
            cut = i;
            return false;
        }
        if (i == n) {
            cut = at_end ? n : 0;  // cut short at the end: dropped
            return false;
        }
        const auto b = static_cast<uint8_t>(in[i]);
        if (is_param_byte(b) && !s.intermediates) {
            s.params_end = i + 1;
            continue;
        }
        // rxvt ends modified keys with '$' (Shift); it is an intermediate
        // byte elsewhere.
        const bool rxvt_final = b == '$' && !s.priv && !s.intermediates && i > start;
        if (!rxvt_final && is_intermediate(b)) {
            s.intermediates = true;
            continue;
        }
        if (!rxvt_final && !is_final(b)) {
            cut = i;  // a byte that cannot be in a sequence: drop what came before it
            return false;
        }
        s.final_at = i;
        return true;
    }
}

// The key of a whole CSI sequence, by its final byte.
void KeyDecoder::csi_key(char final, const CsiParams& p, uint8_t mods) {
    if (final == 'u') {
        kitty_key(p, mods);
    } else if (final == kFocusInFinal && p.count == 0 && mods == 0) {
        focus_in_ = true;
    } else if (final == '~' || final == '$' || final == '^' || final == '@') {
        numbered_csi_key(final, p, mods);
    } else {
        lettered_csi_key(final, p, mods);
    }
}

// kitty: CSI code[:alternates] ; mods[:event] ; text u
void KeyDecoder::kitty_key(const CsiParams& p, uint8_t mods) {
    if (p.get(1, 1) == kKittyRelease) return;  // a key let go
    if (kitty_num_lock(p.get(1))) locks_ |= kNumLock;
    codepoint_key(p.get(0), static_cast<uint8_t>(mods | kitty_mods(p.get(1))), p.get(1));
}

// CSI n ~ and rxvt's CSI n $, ^ and @ (Shift, Ctrl, both); CSI 200 ~ opens a
// paste, CSI 27 ; mods ; code ~ is modifyOtherKeys.
void KeyDecoder::numbered_csi_key(char final, const CsiParams& p, uint8_t mods) {
    const uint32_t number = p.get(0);
    if (final == '~' && number == kPasteStartNumber && p.count == 1) {
        paste_ = PasteState::kFirst;
        paste_end_matched_ = 0;
        paste_skipping_ = false;
        return;
    }
    if (final == '~' && number == kModifyOtherKeysNumber && p.count >= 3) {
        codepoint_key(p.get(2), static_cast<uint8_t>(mods | xterm_mods(p.get(1))), CsiParams::kAbsent);
        return;
    }
    const NumberedKey* k = tilde_key(number, final, function_keys_);
    if (k == nullptr) return;
    uint8_t m = static_cast<uint8_t>(mods | k->mods);
    if (final == '~') m |= xterm_mods(p.get(1));
    if (final == '$') m |= kModShift;
    if (final == '^') m |= kModCtrl;
    if (final == '@') m |= kModCtrl | kModShift;
    emit(TermKey{k->kind, k->ch, m});
}

// CSI and a final letter: cursor keys, F1-F4, Shift-Tab, with xterm's
// modifier as the second parameter.
void KeyDecoder::lettered_csi_key(char final, const CsiParams& p, uint8_t mods) {
    const LetterKey* k = csi_letter_key(final);
    if (k == nullptr) return;
    // CSI row;col R is a cursor position report, not F3; xterm's modified
    // F3 is CSI 1;m R.
    if (final == 'R' && !(p.count == 0 || (p.count == 2 && p.get(0) == 1))) return;
    if (p.count > 2) return;
    const uint8_t m = static_cast<uint8_t>(mods | k->mods | (p.count == 2 ? xterm_mods(p.get(1)) : 0));
    emit(TermKey{k->kind, k->ch, m});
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
    CsiParams p;
    if (i - start > kMaxSequence || !parse_params(in.substr(start, i - start), p)) return used;
    const LetterKey* k = ss3_letter_key(static_cast<char>(b));
    if (k == nullptr) return used;
    // Older xterms put the modifier in an SS3 sequence: ESC O 5 P, ESC O 1;5 P.
    const uint8_t extra = p.count > 0 ? xterm_mods(p.get(p.count - 1)) : 0;
    emit(TermKey{k->kind, k->ch, static_cast<uint8_t>(mods | k->mods | extra)});
    return used;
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

namespace {

// The code points that are one key whatever the modifiers and the keypad's
// state: the control keys and the keypad's operators.
struct CodepointKey {
    uint32_t code;
    TermKeyKind kind;
    uint8_t ch;
};
constexpr CodepointKey kCodepointKeys[] = {
    {27, TermKeyKind::kEsc, 0},
    {13, TermKeyKind::kEnter, 0},
    {9, TermKeyKind::kTab, 0},
    {8, TermKeyKind::kBackspace, 0},
    {127, TermKeyKind::kBackspace, 0},
    {kKittyPadDivide, TermKeyKind::kPadSlash, 0},
    {kKittyPadMultiply, TermKeyKind::kPadStar, 0},
    {kKittyPadSubtract, TermKeyKind::kPadMinus, 0},
    {kKittyPadAdd, TermKeyKind::kPadPlus, 0},
    {kKittyPadEnter, TermKeyKind::kPadEnter, 0},
    {kKittyPadEqual, TermKeyKind::kChar, '='},
    {kKittyPadSeparator, TermKeyKind::kChar, ','},
};

}  // namespace

// A key reported by its Unicode code point with modifiers (kitty CSI u with
// its raw modifier parameter, xterm modifyOtherKeys with none).
void KeyDecoder::codepoint_key(uint32_t code, uint8_t mods, uint32_t kitty_raw_mods) {
    for (const CodepointKey& k : kCodepointKeys)
        if (k.code == code) {
            emit(TermKey{k.kind, k.ch, mods});
            return;
        }
    if (code >= kKittyPad0 && code < kKittyPad0 + 10) {
        kitty_pad_key(static_cast<uint8_t>(code - kKittyPad0), true, mods, kitty_raw_mods);
        return;
    }
    if (code >= kKittyPadLeft && code <= kKittyPadBegin) {
        kitty_pad_key(kKittyPadNavDigit[code - kKittyPadLeft], false, mods, kitty_raw_mods);
        return;
    }
    if (code == kKittyPadDecimal) {
        kitty_pad_key(kPadPoint, true, mods, kitty_raw_mods);
        return;
    }
    if (code == kKittyPause) {  // Ctrl-Pause is Ctrl-Break
        if ((mods & kModCtrl) && !(mods & kModAlt)) break_ = true;
        return;
    }
    if (code < 0x20 || code == CsiParams::kAbsent || (code >= kPrivateUseFirst && code <= kPrivateUseLast)) {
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
