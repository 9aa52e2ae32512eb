// The machine as the runtime sees it: video memory, cursor, keyboard queue with
// shift state, clock ticks, speaker, the inter-application area, the current
// directory and the environment. Two implementations exist: the real terminal
// (platform/tty) and the scripted console used by the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vm::platform {

constexpr int kRows = 25;
constexpr int kCols = 80;

// One cell of text video memory: a code page 437 character and an attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// 80 x 25 cells, row-major. Rows and columns are 1-based in every accessor.
struct VideoMemory {
    std::array<Cell, kRows * kCols> cells{};
    Cell& at(int row, int col) { return cells[(row - 1) * kCols + (col - 1)]; }
    const Cell& at(int row, int col) const { return cells[(row - 1) * kCols + (col - 1)]; }
    std::string row_text(int row) const;  // the 80 characters of one row, as bytes
};

// Cursor as the BIOS keeps it: position and shape (start and end scan line).
struct Cursor {
    int row = 1;
    int col = 1;
    uint8_t start = 6;
    uint8_t end = 7;
    bool visible = false;
};

// Shift-state bits, as in the BIOS keyboard flag byte at 0040:0017.
enum ShiftBits : uint8_t {
    kShiftRight = 0x01,
    kShiftLeft = 0x02,
    kCtrl = 0x04,
    kAlt = 0x08,
    kScrollLock = 0x10,
    kNumLock = 0x20,
    kCapsLock = 0x40,
    kInsertState = 0x80,
};

// One keystroke as INT 16h reports it: scan code in the high byte, character in
// the low byte, plus the shift state at the time of the key.
//
// no_form marks a character typed or pasted that code page 437 has no form
// for (an o with stroke, the euro sign): there is no word for it (word 0),
// and the key reader answers it with the error tone, as an editor answers a
// key it does not accept. It is never a key code.
//
// pasted marks a key that came in a paste (the terminal's bracketed paste):
// text to be typed into a field, never a command. paste_begins marks the
// first key of each paste, so the key reader can tell one paste from the
// next.
struct KeyEvent {
    uint16_t word = 0;
    uint8_t shift = 0;
    bool no_form = false;
    bool pasted = false;
    bool paste_begins = false;
    bool operator==(const KeyEvent&) const = default;
};

struct DateTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct DosVersion {
    unsigned major = 3;
    unsigned minor = 30;
};

// Clock ticks per minute at 1193182 / 65536 Hz.
constexpr uint32_t kTicksPerMinute = 1092;

class Console {
public:
    virtual ~Console() = default;

    // Video.
    VideoMemory& video() { return video_; }
    const VideoMemory& video() const { return video_; }
    Cursor& cursor() { return cursor_; }
    const Cursor& cursor() const { return cursor_; }
    virtual bool monochrome() const { return monochrome_; }
    void set_monochrome(bool on) { monochrome_ = on; }
    bool display_on() const { return display_on_; }
    virtual void set_display(bool on) { display_on_ = on; }
    // The border (overscan) colour: recorded only. It has no effect on this
    // platform: a terminal has no border around the text screen.
    uint8_t border() const { return border_; }
    void set_border(uint8_t colour) { border_ = colour; }

    // Shows video memory and the cursor to the user. The terminal sends only
    // what changed; the scripted console has nothing to do.
    virtual void present() {}
    // The picture on the terminal may have been disturbed (another program
    // wrote on it): the next present sends the whole screen again.
    virtual void repaint() {}

    // Keyboard. poll_key takes the next waiting key, if any, without blocking.
    // wait_input blocks until input arrives, a signal is seen, or max_ticks
    // clock ticks have passed; it presents the screen first.
    virtual bool poll_key(KeyEvent& out) = 0;
    virtual void wait_input(uint32_t max_ticks) = 0;

    // The break flag, set by Ctrl-C (Ctrl-Break) at any time.
    bool break_flag() const { return break_flag_; }
    void set_break_flag(bool on) { break_flag_ = on; }

    // The platform's own shift-state byte; only Num Lock is kept here. It
    // starts with Num Lock on: terminals send the keypad's digit sequences
    // only for its digit keys (its cursor functions come as cursor keys), and
    // where a terminal reports its own Num Lock state (kitty) the bit
    // follows that report.
    uint8_t& shift_state() { return shift_state_; }

    // The keyboard services in use (start-up option E): with the enhanced
    // ones (INT 16h 10h-12h) the terminal also gives the enhanced keyboard's
    // own words (F11, F12, grey keys with character E0h, keypad Enter E00Dh);
    // with the standard ones (00h-02h) it gives what those report instead.
    bool enhanced_keyboard() const { return enhanced_keyboard_; }
    void set_enhanced_keyboard(bool on) { enhanced_keyboard_ = on; }

    // Clock ticks since an arbitrary start, about 18.2 a second.
    virtual uint32_t ticks() = 0;
    // Waits for n ticks.
    virtual void delay_ticks(uint32_t n) = 0;
    // Sounds the speaker at freq Hz for n ticks (a tone of 100 Hz or more sends
    // BEL); the call lasts n ticks either way.
    virtual void sound(int freq, uint32_t n) = 0;

    // The local date and time.
    virtual DateTime now() = 0;

    // The 16-byte inter-application communication area (0040:00F0).
    std::array<uint8_t, 16>& iac() { return iac_; }

    // The environment as DOS shows it (PATH with ';' between entries); empty
    // when the variable is not set.
    virtual std::string env(const std::string& name) const = 0;
    virtual bool has_env(const std::string& name) const = 0;
    // Current directory as a fully qualified path, and the current drive letter.
    virtual std::string current_directory() const = 0;
    virtual char current_drive() const { return 'C'; }
    virtual void set_current_drive(char) {}

    virtual DosVersion dos_version() const { return {}; }
    virtual std::string machine_name() const { return "PC-AT"; }

    // Prints text for the user outside the program's screens (start-up
    // failures): on the normal screen, readable after the program ends.
    virtual void print_outside(const std::string& text) = 0;
    // Prints text for the user on standard error, outside the screens, once
    // the terminal has been given back at the end of the run (what ended it
    // and what to do about it).
    virtual void print_error(const std::string& text);

    // The folder holding the running program (empty when it cannot be told);
    // the help file is looked for beside the program as a last resort.
    virtual std::string program_directory() const { return std::string(); }

    // Called when the run must end at once (SIGTERM, SIGHUP: the DOS Ctrl-C
    // signal); the runtime installs the end of the run with exit code 255.
    using TerminateHandler = void (*)();
    void set_terminate_handler(TerminateHandler h) { terminate_handler_ = h; }
    TerminateHandler terminate_handler() const { return terminate_handler_; }

    // Gives back everything taken over at start (terminal modes, screen,
    // keyboard protocols, signal handlers). Safe to call more than once.
    virtual void restore() {}
    // Ends the run with an exit code. The terminal restores and exits the
    // process; the scripted console ends the script instead.
    [[noreturn]] virtual void exit(int code) = 0;

protected:
    VideoMemory video_;
    Cursor cursor_;
    bool monochrome_ = false;
    bool display_on_ = true;
    uint8_t border_ = 0;
    bool break_flag_ = false;
    uint8_t shift_state_ = kNumLock;
    bool enhanced_keyboard_ = false;
    std::array<uint8_t, 16> iac_{};
    TerminateHandler terminate_handler_ = nullptr;
};

// The console of the run. Set once at start (or by each test).
Console& console();
void set_console(Console* c);
bool has_console();

}  // namespace vm::platform
