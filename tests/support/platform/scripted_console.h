// The console of the tests: keys come from a script, the clock moves only when
// the script says so, beeps are recorded and video memory is read directly.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/key_decoder.h"

namespace vm::platform {

// Thrown by wait_input when the script has nothing left, so a test can run the
// whole program up to the point its script ends and then look at the screen.
struct ScriptExhausted {};
// Thrown by exit(): the run ended with this code.
struct ProgramExit {
    int code;
};

class ScriptedConsole : public Console {
public:
    struct Beep {
        int freq;
        uint32_t ticks;
        bool audible;  // a tone of 100 Hz or more: BEL on a terminal
    };

    ScriptedConsole();

    // Script building. Each call appends one step.
    ScriptedConsole& key(uint16_t word, uint8_t shift = 0);
    ScriptedConsole& type(const std::string& text);  // printable characters
    // Bytes as a terminal sends them (UTF-8, escape sequences, bracketed
    // pastes), decoded by the terminal's key decoder with this console's
    // shift state and keyboard services when the script reaches them, as one
    // burst (a lone ESC at its end is Esc; a paste not ended in it goes on in
    // the next). Ctrl-C in them is Ctrl-Break.
    ScriptedConsole& terminal_input(const std::string& bytes);
    ScriptedConsole& advance(uint32_t ticks);         // the clock moves on
    ScriptedConsole& press_break();                   // Ctrl-Break arrives
    ScriptedConsole& then(std::function<void()> fn);  // runs when reached
    ScriptedConsole& terminate();                     // SIGTERM arrives
    size_t pending() const { return script_.size(); }
    void clear_script() { script_.clear(); }

    // What happened.
    const std::vector<Beep>& beeps() const { return beeps_; }
    void clear_beeps() { beeps_.clear(); }
    int presents() const { return presents_; }
    // Full repaints asked for (Ctrl-L).
    int repaints() const { return repaints_; }
    uint32_t waits() const { return waits_; }

    // Settings of the machine.
    void set_now(const DateTime& t) { now_ = t; }
    void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
    void unset_env(const std::string& name) { env_.erase(name); }
    void set_directory(const std::string& dir) { cwd_ = dir; }
    void set_dos_version(DosVersion v) { dos_ = v; }

    // Console.
    void present() override { ++presents_; }
    void repaint() override { ++repaints_; }
    bool poll_key(KeyEvent& out) override;
    void wait_input(uint32_t max_ticks) override;
    uint32_t ticks() override { return ticks_; }
    void delay_ticks(uint32_t n) override { ticks_ += n; }
    void sound(int freq, uint32_t n) override;
    DateTime now() override { return now_; }
    std::string env(const std::string& name) const override;
    bool has_env(const std::string& name) const override { return env_.count(name) != 0; }
    std::string current_directory() const override;
    void print_outside(const std::string& text) override { printed_ += text; }
    const std::string& printed() const { return printed_; }
    void print_error(const std::string& text) override { errors_ += text; }
    const std::string& errors() const { return errors_; }
    void clear_errors() { errors_.clear(); }
    std::string program_directory() const override { return program_dir_; }
    void set_program_directory(const std::string& dir) { program_dir_ = dir; }
    DosVersion dos_version() const override { return dos_; }
    [[noreturn]] void exit(int code) override;

    // The screen and cursor as they were when the script ran out (screens
    // closed while the run unwinds do not change this copy).
    const VideoMemory& final_video() const { return final_video_; }
    const Cursor& final_cursor() const { return final_cursor_; }
    std::string final_text(int row, int col = 1, int len = kCols) const;
    uint8_t final_attr(int row, int col) const { return final_video_.at(row, col).attr; }

    // Text of a row, from column `col` for `len` characters (1-based).
    std::string text(int row, int col = 1, int len = kCols) const;
    uint8_t attr(int row, int col) const { return video().at(row, col).attr; }

private:
    struct Step {
        enum Kind { Key, Advance, Break, Call, Terminate, Bytes } kind;
        KeyEvent key;
        uint32_t ticks = 0;
        std::function<void()> fn;
        std::string bytes = {};
    };
    void run_non_key_steps();
    void decode_terminal_input();

    std::deque<Step> script_;
    std::vector<Beep> beeps_;
    uint32_t ticks_ = 0;
    uint32_t waits_ = 0;
    int presents_ = 0;
    int repaints_ = 0;
    KeyDecoder decoder_;  // one for the run: a paste may span bursts
    DateTime now_{2026, 12, 20, 14, 30, 15, 25};
    std::map<std::string, std::string> env_;
    std::string cwd_;
    std::string printed_;
    std::string errors_;
    std::string program_dir_;
    VideoMemory final_video_;
    Cursor final_cursor_;
    DosVersion dos_{6, 22};
};

}  // namespace vm::platform
