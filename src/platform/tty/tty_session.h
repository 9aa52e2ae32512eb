// The terminal taken over for the run: raw mode, the alternate screen,
// application keypad mode, the kitty keyboard protocol's "disambiguate" flag
// and xterm's modifyOtherKeys level 2, all given back by leave().
//
// The terminal is standard input and output when both are terminals, else
// the controlling terminal /dev/tty. Entering happens when the program first
// shows its screen or waits for a key, so messages printed before that land
// on the normal screen.
//
// leave() has an async-signal-safe twin, emergency_leave(), for the handlers
// of fatal signals: it writes a fixed byte string and calls tcsetattr only.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

namespace vm::platform::tty {

class TtySession {
public:
    // Null with a message in error when there is no terminal to use.
    static std::unique_ptr<TtySession> open(std::string& error);
    ~TtySession();
    TtySession(const TtySession&) = delete;
    TtySession& operator=(const TtySession&) = delete;

    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }

    bool entered() const { return entered_; }
    // Raw mode and the screen and keyboard modes. False when the terminal
    // refuses raw mode.
    bool enter();
    void leave();
    // Gives the terminal back from the background, after a stop the program
    // did not ask for: the shell has taken the terminal and set its own
    // modes, which stay as they are. Only the screen and keyboard modes are
    // undone, when the terminal lets a background process write (TOSTOP
    // off); nothing that would stop the process again (SIGTTOU) is done.
    void leave_from_background();

    // Writes everything (retrying after signals); false when the terminal
    // is gone.
    bool write_all(std::string_view bytes);

    // The terminal's size; false when it cannot be read.
    bool size(int& rows, int& cols) const;

private:
    TtySession(int in_fd, int out_fd, int own_fd, const termios& saved);

    int in_fd_;
    int out_fd_;
    int own_fd_;  // /dev/tty when this session opened it, else -1
    termios saved_;
    bool entered_ = false;
};

// Gives the terminal back from a signal handler: only async-signal-safe calls.
void emergency_leave();

}  // namespace vm::platform::tty
