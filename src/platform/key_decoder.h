// The terminal's keyboard input, decoded into BIOS key words.
//
// Bytes go in as the terminal sends them (in pieces of any size); keystrokes
// come out as INT 16h would report them: KeyEvent {word, shift}. Understood:
// UTF-8 text, control characters, legacy CSI and SS3 sequences with xterm
// modifier parameters, the kitty keyboard protocol (CSI code;mods u), xterm
// modifyOtherKeys (CSI 27;mods;code ~), rxvt and Linux console forms, and
// ESC before a key as Alt with that key. Ctrl-C in any form gives no key but
// counts a break. A typed character that code page 437 lacks comes out as a
// KeyEvent marked no_form. Terminal strings (OSC, DCS, SOS, PM, APC: replies
// to queries) are read to their end and give nothing. Anything else is
// dropped; nothing here does I/O.
//
// A bracketed paste (CSI 200~ ... CSI 201~) is text: its characters come
// out as character keys marked pasted (Tab as the Tab key), and nothing in
// it is a command: its line breaks, other control characters and escape
// sequences give no key at all. A focus report (CSI I, the terminal's window
// got the focus back) gives no key but is counted, as the break is.
//
// A lone ESC is ambiguous until the next byte arrives: the decoder holds it
// (and any incomplete sequence or string) until more bytes come or the caller
// reports with expire() that the escape timeout passed without any (by
// default kEscapeTimeoutMs; the terminal console takes ESCDELAY).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/terminal_keys.h"

namespace vm::platform {

constexpr int kEscapeTimeoutMs = 25;

// Which function-key sequences the terminal sends, chosen from TERM at start
// (tty/terminal_caps.h). rxvt and the Linux console send Shift-F1 and
// Shift-F2 as CSI 23~ and CSI 24~, which xterm and most others send for F11
// and F12; the rest of the table is the same for all.
enum class FunctionKeys : uint8_t {
    kStandard,  // xterm, kitty, tmux, VTE and the others
    kRxvt,      // rxvt, rxvt-unicode and the Linux console
};

struct CsiParams;  // key_tables.h
struct CsiShape;   // key_decoder_csi.cpp

class KeyDecoder {
public:
    // At most this many keys wait to be taken; more are dropped, as a full
    // BIOS keyboard buffer drops them.
    static constexpr size_t kMaxQueued = 256;
    // A sequence longer than this is garbage: it is skipped to its end.
    static constexpr size_t kMaxSequence = 64;

    // Which keyboard services the words are for (see terminal_keys.h).
    void set_enhanced(bool on) { enhanced_ = on; }
    void set_function_keys(FunctionKeys table) { function_keys_ = table; }

    // Adds bytes from the terminal and decodes every complete keystroke.
    // lock_state is the platform's shift-state byte (Num Lock for the keypad).
    void feed(std::string_view bytes, uint8_t lock_state);
    // No byte came within the escape timeout: what is held is decoded as it
    // stands (a lone ESC is the Esc key, ESC [ is Alt-[, a broken sequence or
    // an unterminated string is dropped).
    void expire(uint8_t lock_state);
    // The shift-state byte as the last feed() or expire() left it: the
    // caller's, with the Num Lock bit the terminal reported (kitty) since.
    uint8_t lock_state() const { return locks_; }
    // An incomplete sequence or string is held, waiting for more bytes or
    // expire(). A string's bytes are read as they come and never stored.
    bool holding() const { return !pending_.empty() || string_ != StringState::kNone; }
    size_t held_bytes() const { return pending_.size(); }

    // Takes the next decoded key.
    bool next(KeyEvent& out);
    size_t queued() const { return keys_.size(); }
    // True when Ctrl-C came since the last call.
    bool take_break();
    // True when Ctrl-Z came through a keyboard protocol (kitty, modifyOtherKeys)
    // since the last call: the terminal did not turn it into SIGTSTP.
    bool take_suspend();
    // True when the terminal reported that its window got the focus back
    // since the last call.
    bool take_focus_in();
    // Inside a bracketed paste: its end marker has not come yet.
    bool in_paste() const { return paste_ != PasteState::kNone; }

    void reset();

private:
    // Inside a terminal string: kOpen right after its introducer, kBody
    // once a byte of it has come, kEscape when its last byte was an ESC
    // (the first byte of the terminator ST).
    enum class StringState : uint8_t { kNone, kOpen, kBody, kEscape };
    // Inside a bracketed paste: kFirst until its first key has come out.
    enum class PasteState : uint8_t { kNone, kFirst, kBody };

    void decode(bool at_end);
    size_t skip_string(std::string_view in);
    void end_string_at_timeout();
    // Decodes one item at the front of in. Returns the bytes used, or 0 when
    // in is an incomplete sequence and more may come (never 0 when at_end).
    size_t decode_one(std::string_view in, bool at_end);
    size_t decode_escape(std::string_view in, uint8_t mods, bool at_end);
    size_t decode_csi(std::string_view in, size_t start, uint8_t mods, bool at_end);
    size_t decode_linux_function_key(std::string_view in, size_t start, uint8_t mods, bool at_end);
    bool scan_csi(std::string_view in, size_t start, bool at_end, CsiShape& shape, size_t& cut);
    void csi_key(char final, const CsiParams& p, uint8_t mods);
    void kitty_key(const CsiParams& p, uint8_t mods);
    void numbered_csi_key(char final, const CsiParams& p, uint8_t mods);
    void lettered_csi_key(char final, const CsiParams& p, uint8_t mods);
    size_t decode_ss3(std::string_view in, size_t start, uint8_t mods, bool at_end);
    size_t decode_plain(std::string_view in, size_t pos, uint8_t mods, bool at_end);
    size_t decode_paste(std::string_view in, bool at_end);
    void control(uint8_t byte, uint8_t mods);
    void codepoint_key(uint32_t code, uint8_t mods, uint32_t kitty_raw_mods);
    void kitty_pad_key(uint8_t key, bool types, uint8_t mods, uint32_t kitty_raw_mods);
    void text(char32_t cp, uint8_t mods);
    void emit(TermKey key);
    void push(const KeyEvent& ev);

    std::string pending_;
    std::deque<KeyEvent> keys_;
    uint8_t locks_ = 0;
    bool enhanced_ = false;
    FunctionKeys function_keys_ = FunctionKeys::kStandard;
    StringState string_ = StringState::kNone;
    char string_intro_ = 0;  // the byte after ESC that opened the string
    bool break_ = false;
    bool suspend_ = false;
    bool focus_in_ = false;
    bool discarding_ = false;  // inside an over-long sequence, until its final byte
    PasteState paste_ = PasteState::kNone;
    size_t paste_end_matched_ = 0;  // bytes of the paste's end marker seen so far
    bool paste_skipping_ = false;   // inside an escape sequence of a paste, until its final byte
};

}  // namespace vm::platform
