// Pieces of the child side of the terminal console's pty tests: writing
// text into video memory, a loop that reports the keys it reads, and a
// small shell that runs a job in the foreground so it can be stopped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/tty/terminal_console.h"

namespace vm::platform::testing {

inline void show(Console& c, int row, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        c.video().at(row, 1 + static_cast<int>(i)) = Cell{static_cast<uint8_t>(text[i]), 0x1E};
    }
}

// Reads keys until `last` comes, noting each as "KEY wwww/ss" and each break
// as "BREAK" (on_break runs then); returns the notes. With count_on_row set,
// that row shows "GOT n" after the n-th key.
inline std::string read_keys_until(Console& c, uint16_t last, const std::function<void()>& on_break = {},
                                   int count_on_row = 0) {
    std::string report;
    int got = 0;
    for (;;) {
        KeyEvent k;
        if (c.poll_key(k)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "KEY %04X/%02X\n", k.word, k.shift);
            report += buf;
            if (k.word == last) return report;
            if (count_on_row > 0) show(c, count_on_row, "GOT " + std::to_string(++got));
            continue;
        }
        if (c.break_flag()) {
            report += "BREAK\n";
            c.set_break_flag(false);
            if (on_break) on_break();
            continue;
        }
        c.wait_input(1000);
    }
}

// Plays the shell for job control: runs program() as a job in its own
// process group in the foreground, writes "STOPPED" when it stops and
// continues it on SIGUSR1.
inline int shell_running(const std::function<int()>& program) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    const pid_t job = ::fork();
    if (job == 0) {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
        sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
        ::_exit(program());
    }
    ::setpgid(job, job);
    for (;;) {
        int st = 0;
        if (::waitpid(job, &st, WUNTRACED) != job) return 9;
        if (WIFSTOPPED(st)) {
            const char msg[] = "STOPPED\n";
            if (::write(1, msg, sizeof msg - 1) < 0) return 9;
            int sig = 0;
            sigwait(&usr1, &sig);
            ::kill(job, SIGCONT);
            continue;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 8;
    }
}

}  // namespace vm::platform::testing
