/*
 * Forks a child that sheds root, runs the check and sends its verdict through a pipe as "ok" or
 * "failed: " plus the reason. The parent reads to end of file, reaps the child and turns the
 * message back into the check's result. What the check changes in memory stays in the child.
 */
#include "support/platform/unprivileged.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vm::test {

namespace {

void write_all(int fd, const std::string& s) {
    const char* p = s.data();
    size_t n = s.size();
    // A write may take only part of the text or be interrupted by a signal, so it goes on from
    // where it stopped.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

std::string drop_privileges() {
    if (::geteuid() != 0) return std::string();
    // The order matters: groups and group id must change while the user id is still root's, as the
    // right to change them goes with it.
    if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
    if (::setresgid(kNobody, kNobody, kNobody) != 0) return std::string("setresgid: ") + std::strerror(errno);
    // Setting the saved id as well as the real and effective ones leaves no way back to root.
    if (::setresuid(kNobody, kNobody, kNobody) != 0) return std::string("setresuid: ") + std::strerror(errno);
    if (::geteuid() == 0) return "still root";
    return std::string();
}

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& check) {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string result = drop_privileges();
        if (result.empty()) result = check();
        // The prefix keeps a failure whose text is "ok" apart from success.
        write_all(fds[1], result.empty() ? std::string("ok") : "failed: " + result);
        ::close(fds[1]);
        ::_exit(0);  // no destructors, no leak report of the parent's objects
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // End of file comes only once every write end is closed, so the parent has closed its own
    // first.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Waiting only after the read lets a child with a message larger than the pipe's buffer finish
    // writing.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out == "ok") return std::string();
    // Skips the 8 characters of "failed: ".
    if (out.rfind("failed: ", 0) == 0) return out.substr(8);
    return "the child ended without a result (status " + std::to_string(status) + ")";
}

void open_to_everyone(const std::string& folder) {
    std::string p = folder;
    // Climbs towards the root: /tmp/a/b, then /tmp/a, and stops at /tmp unchanged.
    while (!p.empty() && p != "/tmp" && p != "/") {
        struct stat st;
        // Adds only the search bits, so 0700 becomes 0711: passable, but not listable by others.
        if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | 0111);
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        p.resize(slash);
    }
}

}  // namespace vm::test
