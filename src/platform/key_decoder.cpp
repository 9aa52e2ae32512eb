// The key decoder's frame: bytes in, keys out. Text, control characters,
// ESC and what follows it, terminal strings and bracketed pastes are decoded
// here; CSI and SS3 sequences and the keys they name by code point in
// key_decoder_csi.cpp; the tables of both in key_tables.h.
#include "platform/key_decoder.h"

#include "platform/cp437.h"
#include "platform/key_tables.h"

namespace vm::platform {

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

}  // namespace vm::platform
