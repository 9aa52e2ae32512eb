// Child processes of the benchmarks: a program run with its output in a
// file, or a function run in a forked copy of this process; either way the
// wall time and the child's own resource use (peak resident memory) come
// back from wait4.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {

struct ChildResult {
    int exit_code = -1;  // -1: ended by a signal
    int signal = 0;
    double wall_s = 0;      // fork to the end of wait4
    double maxrss_mib = 0;  // peak resident set of the child
    double user_s = 0, sys_s = 0;
};

namespace detail {
inline ChildResult wait_child(pid_t pid, int64_t t0) {
    int status = 0;
    rusage ru{};
    pid_t got;
    do {
        got = ::wait4(pid, &status, 0, &ru);
    } while (got < 0 && errno == EINTR);
    ChildResult r;
    r.wall_s = static_cast<double>(now_ns() - t0) / 1e9;
    if (got != pid) die("wait4 failed: %s", std::strerror(errno));
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.maxrss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    r.user_s = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6;
    r.sys_s = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
    return r;
}

inline void redirect(int fd, const std::string& path, int flags) {
    const int f = ::open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
    if (f < 0 || ::dup2(f, fd) < 0) ::_exit(126);
    ::close(f);
}
}  // namespace detail

// Runs argv[0] with the arguments; standard output into out_path and
// standard error into err_path ("" for /dev/null).
inline ChildResult run_program(const std::vector<std::string>& argv, const std::string& out_path,
                               const std::string& err_path) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const int64_t t0 = now_ns();
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed: %s", std::strerror(errno));
    if (pid == 0) {
        detail::redirect(STDIN_FILENO, "", O_RDONLY);
        detail::redirect(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
        detail::redirect(STDERR_FILENO, err_path, O_WRONLY | O_CREAT | O_TRUNC);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return detail::wait_child(pid, t0);
}

// Runs fn in a forked copy of this process; its result is the exit code.
inline ChildResult run_forked(const std::function<int()>& fn) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int64_t t0 = now_ns();
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed: %s", std::strerror(errno));
    if (pid == 0) {
        const int code = fn();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    return detail::wait_child(pid, t0);
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program beside this benchmark (lendo, the heap probe), or the path an
// environment variable gives.
inline std::string sibling_program(const char* name, const char* env_name) {
    const char* env = std::getenv(env_name);
    std::string p = env != nullptr && *env != '\0' ? std::string(env) : executable_dir() + "/" + name;
    p = fs::absolute(p).string();
    if (::access(p.c_str(), X_OK) != 0) die("cannot run %s (build it, or set %s)", p.c_str(), env_name);
    return p;
}

}  // namespace bench
