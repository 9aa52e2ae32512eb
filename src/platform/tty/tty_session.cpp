#include "platform/tty/tty_session.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace vm::platform::tty {

namespace {

// Alternate screen, no automatic wrap at the right margin, cursor hidden,
// application keypad (DECKPAM), kitty "disambiguate" pushed (after entering
// the alternate screen, which has its own stack of kitty flags), xterm
// modifyOtherKeys level 2, bracketed paste (a paste arrives marked as one,
// so its line breaks are not Enter), focus reports (the window getting the
// focus back repaints the screen).
constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b=\x1b[>1u\x1b[>4;2m\x1b[?2004h\x1b[?1004h";
// The reverse: focus reports and bracketed paste off, kitty flags popped,
// modifyOtherKeys back to the terminal's default, normal keypad (DECKPNM),
// colours reset, the alternate screen erased with the cursor at its top
// (see below), wrap on, the terminal's own cursor shape (DECSCUSR 0), cursor
// shown, normal screen.
//
// The erase: a terminal resized while the alternate screen is up may carry
// rows of it over to the normal screen when it is left (tmux, entered at
// 70 x 20 and grown to 80 x 25, shows five rows of the menu above the
// shell's lines). An erased alternate screen has nothing to carry over.
constexpr char kLeaveSequence[] =
    "\x1b[?1004l\x1b[?2004l\x1b[<u\x1b[>4m\x1b>\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l";

constexpr unsigned char kCtrlC = 0x03;
constexpr unsigned char kCtrlZ = 0x1A;

// What emergency_leave() needs, kept where a signal handler can reach it:
// outside platform::State, which a reset may replace under the handler.
volatile sig_atomic_t g_entered = 0;
int g_out_fd = -1;
int g_in_fd = -1;
termios g_saved;

termios raw_mode(const termios& saved) {
    termios t = saved;
    // Bytes as they come: no CR/NL translation, no parity marks, and IXON
    // off so that Ctrl-Q and Ctrl-S reach the program.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    // No echo, no line editing, no literal-next; signals stay on: Ctrl-C is
    // SIGINT (the break key), Ctrl-Z suspends, Ctrl-\ does nothing.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_cc[VINTR] = kCtrlC;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = kCtrlZ;
    t.c_cc[VLNEXT] = _POSIX_VDISABLE;
#ifdef VDISCARD
    t.c_cc[VDISCARD] = _POSIX_VDISABLE;
#endif
    // Reads return at once with what is there; poll() does the waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return t;
}

bool write_fd(int fd, const char* p, size_t n) {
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

}  // namespace

std::unique_ptr<TtySession> TtySession::open(std::string& error) {
    int in_fd = 0, out_fd = 1, own = -1;
    if (!::isatty(0) || !::isatty(1)) {
        own = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (own < 0) {
            error = "no terminal: standard input and output are not a terminal and /dev/tty cannot be opened (";
            error += std::strerror(errno);
            error += ")";
            return nullptr;
        }
        in_fd = out_fd = own;
    }
    termios saved;
    if (::tcgetattr(in_fd, &saved) != 0) {
        error = "cannot read the terminal's settings (";
        error += std::strerror(errno);
        error += ")";
        if (own >= 0) ::close(own);
        return nullptr;
    }
    return std::unique_ptr<TtySession>(new TtySession(in_fd, out_fd, own, saved));
}

TtySession::TtySession(int in_fd, int out_fd, int own_fd, const termios& saved)
    : in_fd_(in_fd), out_fd_(out_fd), own_fd_(own_fd), saved_(saved) {
    g_out_fd = out_fd_;
    g_in_fd = in_fd_;
    g_saved = saved_;
}

TtySession::~TtySession() {
    leave();
    g_out_fd = -1;
    g_in_fd = -1;
    if (own_fd_ >= 0) ::close(own_fd_);
}

bool TtySession::enter() {
    if (entered_) return true;
    const termios raw = raw_mode(saved_);
    if (::tcsetattr(in_fd_, TCSAFLUSH, &raw) != 0) return false;
    entered_ = true;
    g_entered = 1;
    write_all(kEnterSequence);
    return true;
}

void TtySession::leave() {
    if (!entered_) return;
    write_all(std::string_view(kLeaveSequence, sizeof kLeaveSequence - 1));
    // Unread input (keys meant for the program, terminal replies) is
    // dropped rather than handed to the shell.
    ::tcsetattr(in_fd_, TCSAFLUSH, &saved_);
    entered_ = false;
    g_entered = 0;
}

void TtySession::leave_from_background() {
    if (!entered_) return;
    termios now;
    if (::tcgetattr(in_fd_, &now) == 0 && !(now.c_lflag & TOSTOP))
        write_all(std::string_view(kLeaveSequence, sizeof kLeaveSequence - 1));
    entered_ = false;
    g_entered = 0;
}

bool TtySession::write_all(std::string_view bytes) { return write_fd(out_fd_, bytes.data(), bytes.size()); }

bool TtySession::size(int& rows, int& cols) const {
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
}

void emergency_leave() {
    if (!g_entered || g_out_fd < 0) return;
    g_entered = 0;
    write_fd(g_out_fd, kLeaveSequence, sizeof kLeaveSequence - 1);
    ::tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

}  // namespace vm::platform::tty
