#include "platform/tty/terminal_console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/tty/host_info.h"
#include "platform/tty/signals.h"

namespace vm::platform {

namespace {

constexpr uint64_t kNsPerMs = 1000000ULL;
constexpr int kLowestAudibleHz = 100;
constexpr char kBell = '\a';
constexpr int kTerminateExitCode = 255;
// Reads per call at most, so a flood of input cannot hold the program.
constexpr int kMaxReadsPerPoll = 16;

// One terminal console at a time: the terminal and its signals belong to
// the process, so this stays outside platform::State, which a reset replaces.
bool g_open = false;

bool write_fd(int fd, const std::string& text) {
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool write_stdout(const std::string& text) {
    std::fflush(stdout);
    return write_fd(1, text);
}

// This process is in the terminal's foreground process group: it may change
// the terminal's modes without being stopped for it (SIGTTOU).
bool in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

}  // namespace

std::unique_ptr<TerminalConsole> open_terminal(std::string& error) {
    if (g_open) {
        error = "the terminal is already in use";
        return nullptr;
    }
    std::unique_ptr<tty::TtySession> session = tty::TtySession::open(error);
    if (!session) return nullptr;
    const ColourMode mode = colour_mode_for(std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("NO_COLOR"));
    std::unique_ptr<TerminalConsole> c(new TerminalConsole(std::move(session), mode));
    c->decoder_.set_function_keys(function_keys_for(std::getenv("TERM")));
    c->escape_timeout_ns_ = static_cast<uint64_t>(escape_delay_ms(std::getenv("ESCDELAY"))) * kNsPerMs;
    tty::install_signals();
    return c;
}

TerminalConsole::TerminalConsole(std::unique_ptr<tty::TtySession> session, ColourMode mode)
    : session_(std::move(session)), renderer_(mode) {
    g_open = true;
    set_monochrome(mode == ColourMode::kMonochrome);
}

TerminalConsole::~TerminalConsole() {
    restore();
    g_open = false;
}

bool TerminalConsole::ensure_entered() {
    if (closed_) return false;
    if (session_->entered()) return true;
    // The run is ending: a terminal already given back is not taken again.
    if (terminating_) return false;
    if (!session_->enter()) return false;
    update_size();
    renderer_.invalidate();
    return true;
}

void TerminalConsole::update_size() {
    int rows = kRows, cols = kCols;
    if (!session_->size(rows, cols)) {
        rows = kRows;
        cols = kCols;
    }
    renderer_.set_size(rows, cols);
}

void TerminalConsole::set_display(bool on) {
    if (on && !display_on_) renderer_.invalidate();  // switched on again: repaint everything
    Console::set_display(on);
}

void TerminalConsole::present() {
    if (!ensure_entered()) return;
    renderer_.render(video_, cursor_, display_on_, frame_);
    if (!frame_.empty()) session_->write_all(frame_);
    frame_.clear();
}

bool TerminalConsole::handle_signals() {
    // The end of the run may itself wait for keys; it is not started twice.
    if (!terminating_ && tty::take_signal(tty::SignalEvent::kTerminate)) terminate();
    bool interrupted = false;
    if (tty::take_signal(tty::SignalEvent::kInterrupt)) {
        set_break_flag(true);
        interrupted = true;
    }
    if (tty::take_signal(tty::SignalEvent::kSuspend)) suspend();
    if (tty::take_signal(tty::SignalEvent::kContinue)) rejoin();
    if (tty::take_signal(tty::SignalEvent::kResize) && session_->entered()) update_size();
    return interrupted;
}

// Ctrl-Z: the terminal is given back, the process stops; when it goes on,
// the terminal is taken again at the next present and repainted fully.
void TerminalConsole::suspend() {
    session_->leave();
    tty::stop_self();
    tty::take_signal(tty::SignalEvent::kContinue);  // the SIGCONT that woke us
    // Ended while stopped (the shell's kill sends SIGTERM, then SIGCONT): the
    // run ends here, before the terminal is taken again from the background.
    if (!terminating_ && tty::take_signal(tty::SignalEvent::kTerminate)) terminate();
    renderer_.invalidate();
}

// Continued after a stop we did not ask for (SIGSTOP): the shell may have
// changed the terminal's modes meanwhile, so it is taken afresh.
void TerminalConsole::rejoin() {
    if (!session_->entered()) return;
    session_->leave();
    renderer_.invalidate();
}

void TerminalConsole::terminate() {
    terminating_ = true;
    // Stopped without asking and ended while the shell holds the terminal:
    // its modes are the shell's now, and changing them from the background
    // would stop the process again.
    if (session_->entered() && !in_foreground(session_->in_fd())) session_->leave_from_background();
    TerminateHandler h = terminate_handler();
    if (h != nullptr) h();
    restore();
    std::fflush(stdout);
    ::_exit(kTerminateExitCode);
}

void TerminalConsole::read_available() {
    char buf[4096];
    for (int i = 0; i < kMaxReadsPerPoll; ++i) {
        pollfd p{session_->in_fd(), POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::read(session_->in_fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        decoder_.set_enhanced(enhanced_keyboard());
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), shift_state_);
        shift_state_ = decoder_.lock_state();  // Num Lock as the terminal reported it
        last_input_ns_ = clock_.elapsed_ns();
    }
    drop_keys_while_too_small();
    if (decoder_.take_break()) set_break_flag(true);
    if (decoder_.take_focus_in()) renderer_.invalidate();  // the next present repaints
    if (decoder_.take_suspend()) {
        suspend();
        present();  // taken again and repainted
    }
}

void TerminalConsole::expire_escape_if_due() {
    if (!decoder_.holding()) return;
    if (clock_.elapsed_ns() - last_input_ns_ < escape_timeout_ns_) return;
    decoder_.set_enhanced(enhanced_keyboard());
    decoder_.expire(shift_state_);
    shift_state_ = decoder_.lock_state();
    drop_keys_while_too_small();
    if (decoder_.take_break()) set_break_flag(true);
}

// While the terminal is too small the user sees only the size notice, so
// keys are read and thrown away rather than acted on blind. Ctrl-C still
// counts as the break, and signals act as always.
void TerminalConsole::drop_keys_while_too_small() {
    if (!session_->entered() || !renderer_.too_small()) return;
    KeyEvent k;
    while (decoder_.next(k)) {
    }
}

bool TerminalConsole::poll_key(KeyEvent& out) {
    handle_signals();
    if (!ensure_entered()) return false;
    read_available();
    expire_escape_if_due();
    return decoder_.next(out);
}

void TerminalConsole::wait_input(uint32_t max_ticks) {
    if (handle_signals()) return;
    if (!ensure_entered()) {
        // The end of the run waits for a key on a terminal it gave back:
        // there is no one to press it.
        if (terminating_) ::_exit(kTerminateExitCode);
        clock_.sleep_ticks(max_ticks == 0 ? 0 : 1);
        return;
    }
    present();
    if (decoder_.queued() > 0) return;
    const uint64_t deadline = clock_.elapsed_ns() + tty::ns_of_ticks(max_ticks);
    short revents = 0;
    for (;;) {
        uint64_t now = clock_.elapsed_ns();
        if (decoder_.holding()) {
            const uint64_t due = last_input_ns_ + escape_timeout_ns_;
            if (now >= due) {
                expire_escape_if_due();
                if (decoder_.queued() > 0 || break_flag()) return;
                continue;
            }
        }
        if (now >= deadline) return;
        uint64_t wait_ns = deadline - now;
        if (decoder_.holding()) {
            const uint64_t due = last_input_ns_ + escape_timeout_ns_;
            if (due - now < wait_ns) wait_ns = due - now;
        }
        // The flag signals are blocked from the look at the flags until
        // ppoll() waits, so one that comes in between still wakes it.
        sigset_t flags, old;
        tty::flag_signal_set(&flags);
        sigprocmask(SIG_BLOCK, &flags, &old);
        int r = -1;
        errno = EINTR;
        if (!tty::any_signal_pending()) {
            pollfd p{session_->in_fd(), POLLIN, 0};
            timespec ts{static_cast<time_t>(wait_ns / 1000000000ULL), static_cast<long>(wait_ns % 1000000000ULL)};
            r = ::ppoll(&p, 1, &ts, &old);
            revents = p.revents;
        }
        const int poll_errno = errno;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (r < 0) {
            if (poll_errno != EINTR) return;
            if (handle_signals()) return;
            present();  // after a resize or a resume
            continue;
        }
        if (r == 0) continue;
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) {  // the terminal is gone
            if (!terminating_) terminate();
            restore();
            ::_exit(kTerminateExitCode);  // gone while the end of the run waited for it
        }
        const bool had_break = break_flag();
        read_available();
        if (decoder_.queued() > 0 || (break_flag() && !had_break)) return;
        present();  // after a focus report: the screen repainted
    }
}

// Waits show the screen as it stands first, once the terminal is taken
// (a wait before the first screen does not take it).
void TerminalConsole::delay_ticks(uint32_t n) {
    if (session_->entered()) present();
    clock_.sleep_ticks(n);
    handle_signals();
}

void TerminalConsole::sound(int freq, uint32_t n) {
    if (session_->entered()) present();
    if (freq >= kLowestAudibleHz && session_->entered()) session_->write_all(std::string_view(&kBell, 1));
    clock_.sleep_ticks(n);
    handle_signals();
}

DateTime TerminalConsole::now() { return tty::local_now(); }

std::string TerminalConsole::env(const std::string& name) const { return tty::dos_env(name); }

bool TerminalConsole::has_env(const std::string& name) const { return tty::has_env_var(name); }

std::string TerminalConsole::current_directory() const { return tty::working_directory(); }

DosVersion TerminalConsole::dos_version() const { return tty::kernel_version(); }

std::string TerminalConsole::machine_name() const { return tty::node_name(); }

void TerminalConsole::print_outside(const std::string& text) {
    if (session_->entered()) {
        session_->leave();
        renderer_.invalidate();
    }
    write_stdout(text);
}

void TerminalConsole::print_error(const std::string& text) {
    if (session_->entered()) {
        session_->leave();
        renderer_.invalidate();
    }
    std::fflush(stderr);
    write_fd(2, text);
}

std::string TerminalConsole::program_directory() const { return tty::program_directory(); }

void TerminalConsole::restore() {
    if (closed_) return;
    closed_ = true;
    session_->leave();
    tty::restore_signals();
}

void TerminalConsole::exit(int code) {
    restore();
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace vm::platform
