// The console of a real run: video memory presented on the terminal, keys
// decoded from the terminal's input, the clock from the monotonic clock, the
// speaker as the terminal bell, and the signals of a terminal program.
//
// The terminal is taken over (raw mode, alternate screen, keyboard modes)
// at the first present() or key wait and given back by restore(), by
// print_outside(), on suspend, and on every way out: exit(), SIGTERM and
// SIGHUP, and fatal signals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/renderer.h"
#include "platform/terminal_caps.h"
#include "platform/tty/tick_clock.h"
#include "platform/tty/tty_session.h"

namespace vm::platform {

class TerminalConsole : public Console {
public:
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void set_display(bool on) override;
    void present() override;
    void repaint() override { renderer_.invalidate(); }
    bool poll_key(KeyEvent& out) override;
    void wait_input(uint32_t max_ticks) override;
    uint32_t ticks() override { return clock_.ticks(); }
    void delay_ticks(uint32_t n) override;
    void sound(int freq, uint32_t n) override;
    DateTime now() override;
    std::string env(const std::string& name) const override;
    bool has_env(const std::string& name) const override;
    std::string current_directory() const override;
    DosVersion dos_version() const override;
    std::string machine_name() const override;
    void print_outside(const std::string& text) override;
    void print_error(const std::string& text) override;
    std::string program_directory() const override;
    void restore() override;
    [[noreturn]] void exit(int code) override;

    // How long a lone ESC waits for the rest of a key's bytes (ESCDELAY).
    int escape_delay_ms() const { return static_cast<int>(escape_timeout_ns_ / 1000000); }

private:
    friend std::unique_ptr<TerminalConsole> open_terminal(std::string& error);
    TerminalConsole(std::unique_ptr<tty::TtySession> session, ColourMode mode);

    bool ensure_entered();
    // Acts on the signals that came; true when the break key was among them.
    bool handle_signals();
    void read_available();
    void expire_escape_if_due();
    void drop_keys_while_too_small();
    void update_size();
    void suspend();
    void rejoin();
    [[noreturn]] void terminate();

    std::unique_ptr<tty::TtySession> session_;
    Renderer renderer_;
    KeyDecoder decoder_;
    tty::TickClock clock_;
    uint64_t last_input_ns_ = 0;      // on the tick clock
    uint64_t escape_timeout_ns_ = 0;  // how long a lone ESC waits for more (ESCDELAY)
    bool closed_ = false;             // restore() ran: the terminal is not taken again
    bool terminating_ = false;        // SIGTERM or SIGHUP: the end of the run is under way
    std::string frame_;
};

// Opens the terminal of the run; null with a message in error when there is
// none (standard input and output not a terminal and no /dev/tty). Only one
// can be open at a time.
std::unique_ptr<TerminalConsole> open_terminal(std::string& error);

}  // namespace vm::platform
