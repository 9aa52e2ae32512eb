/*
 * Forks a child onto the slave side of a new pseudo-terminal and plays the user on the master
 * side. Output gathers in output_ only while a wait runs, as the wait loops do the reading. The
 * same loops reap the child and record its end in exited_ and status_, which later waits and the
 * destructor check so that it is not reaped twice.
 */
#include "support/platform/pty_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace vm::platform::testing {

namespace {
// Not a timing assertion: only keeps a broken child from hanging the test.
constexpr auto kSafetyLimit = std::chrono::seconds(20);
}  // namespace

// A failure before the fork returns with pid_ still -1, so started() is false. Size and initial
// modes are settled before the fork, so body finds them in place.
PtyChild::PtyChild(const std::function<int()>& body, int rows, int cols) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(slave_, TIOCSWINSZ, &ws);
    ::tcgetattr(slave_, &initial_);
    pid_ = ::fork();
    // The child needs a session of its own before TIOCSCTTY can make the slave its controlling
    // terminal. _exit keeps it from running the destructors and exit handlers it copied from the
    // test.
    if (pid_ == 0) {
        ::close(master_);
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
        ::setenv("TERM", "xterm-256color", 1);
        ::unsetenv("NO_COLOR");
        ::unsetenv("COLORTERM");
        ::_exit(body());
    }
}

PtyChild::~PtyChild() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void PtyChild::read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    // Zero is a timeout and a negative value an error such as EINTR; either way the output stays
    // as it was and the caller decides whether to try again.
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[8192];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) output_.append(buf, static_cast<size_t>(n));
}

void PtyChild::drain() {
    // Ends at the first read that adds nothing; the bound stops a child that never falls silent.
    for (int i = 0; i < 1000; ++i) {
        const size_t before = output_.size();
        read_some(0);
        if (output_.size() == before) return;
    }
}

bool PtyChild::wait_for(const std::string& needle, size_t from) {
    // Pass the output's size taken before an action as `from` to ignore earlier matches.
    return wait_until(
        [&](const std::string& out) { return out.size() >= from && out.find(needle, from) != std::string::npos; });
}

bool PtyChild::wait_until(const std::function<bool(const std::string&)>& pred) {
    const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred(output_)) return true;
        if (!exited_) {
            int st = 0;
            // WNOHANG gives 0 while the child runs, so the loop goes on reading.
            if (::waitpid(pid_, &st, WNOHANG) == pid_ && (WIFEXITED(st) || WIFSIGNALED(st))) {
                exited_ = true;
                status_ = st;
            }
        }
        if (exited_) {
            // The child may have written its last bytes just before it ended, so they are
            // collected before the final look.
            drain();
            return pred(output_);
        }
        read_some(20);
    }
    return false;
}

void PtyChild::type(const std::string& bytes) {
    const ssize_t w = ::write(master_, bytes.data(), bytes.size());
    (void)w;
}

void PtyChild::resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the child
}

void PtyChild::signal(int sig) { ::kill(pid_, sig); }

int PtyChild::wait_exit() {
    const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
    while (!exited_ && std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_ && (WIFEXITED(st) || WIFSIGNALED(st))) {
            exited_ = true;
            status_ = st;
            break;
        }
        // Reading while waiting is needed: a child blocked on a full terminal buffer would never
        // end.
        read_some(20);
    }
    drain();
    if (!exited_) return -1;
    // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; -1 above
    // means the limit passed first.
    return status_;
}

termios PtyChild::modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

}  // namespace vm::platform::testing
