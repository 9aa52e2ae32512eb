#include "platform/tty/signals.h"

#include <signal.h>

#include <cstddef>
#include <cstring>

#include "platform/tty/tty_session.h"

namespace vm::platform::tty {

namespace {

// The signal handlers' own state, kept outside platform::State: the
// handlers write the flags, and the handlers saved here are the process's,
// which no reset of the state may forget.
volatile sig_atomic_t g_flags[5] = {0, 0, 0, 0, 0};
bool g_installed = false;

// Signals that only set a flag.
struct FlagSignal {
    int sig;
    SignalEvent event;
};
constexpr FlagSignal kFlagSignals[] = {
    {SIGINT, SignalEvent::kInterrupt}, {SIGTERM, SignalEvent::kTerminate}, {SIGHUP, SignalEvent::kTerminate},
    {SIGTSTP, SignalEvent::kSuspend},  {SIGCONT, SignalEvent::kContinue},  {SIGWINCH, SignalEvent::kResize},
};

// Signals whose default action ends the process: the terminal is given
// back first, then the default action is taken.
constexpr int kFatalSignals[] = {
    SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGQUIT,   SIGSYS,
    SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPIPE,
};

constexpr size_t kFlagCount = sizeof kFlagSignals / sizeof kFlagSignals[0];
constexpr size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_old_flag[kFlagCount];
struct sigaction g_old_fatal[kFatalCount];

// A stack of its own for the fatal handlers, so that a stack overflow can
// still give the terminal back.
constexpr size_t kAltStackSize = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];
bool g_own_alt_stack = false;

void on_flag_signal(int sig) {
    for (const FlagSignal& f : kFlagSignals) {
        if (f.sig == sig) g_flags[static_cast<int>(f.event)] = 1;
    }
}

void on_fatal_signal(int sig) {
    emergency_leave();
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // The signal is blocked while its own handler runs; without this, raise() would leave it
    // pending instead of ending the process here.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

}  // namespace

void install_signals() {
    // A second pass would save our own handlers as the old ones, and restore_signals() could no
    // longer bring back the originals.
    if (g_installed) return;
    stack_t old{};
    // An alternate stack already in force is kept; g_own_alt_stack records whether ours went in,
    // so that only ours is disabled later.
    if (sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE)) {
        stack_t ss{};
        ss.ss_sp = g_alt_stack;
        ss.ss_size = kAltStackSize;
        g_own_alt_stack = sigaltstack(&ss, nullptr) == 0;
    }
    for (size_t i = 0; i < kFlagCount; ++i) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_flag_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;  // file reads and writes go on; poll() still wakes up
        sigaction(kFlagSignals[i].sig, &sa, &g_old_flag[i]);
        // Started with hang-up or suspend ignored (nohup, a shell without job
        // control): they stay ignored.
        const int sig = kFlagSignals[i].sig;
        // The old action is known only once sigaction() has replaced it, so an ignored signal is
        // put back afterwards.
        if ((sig == SIGHUP || sig == SIGTSTP) && g_old_flag[i].sa_handler == SIG_IGN) {
            sigaction(sig, &g_old_flag[i], nullptr);
        }
    }
    for (size_t i = 0; i < kFatalCount; ++i) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        sigaction(kFatalSignals[i], &sa, &g_old_fatal[i]);
    }
    g_installed = true;
}

void restore_signals() {
    if (!g_installed) return;
    for (size_t i = 0; i < kFlagCount; ++i) sigaction(kFlagSignals[i].sig, &g_old_flag[i], nullptr);
    for (size_t i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
    if (g_own_alt_stack) {
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        g_own_alt_stack = false;
    }
    g_installed = false;
}

bool take_signal(SignalEvent e) {
    const int i = static_cast<int>(e);
    if (!g_flags[i]) return false;
    // Several arrivals before this point count as one. The flag is cleared before the caller acts,
    // so a signal that comes during that work is seen next time.
    g_flags[i] = 0;
    return true;
}

bool any_signal_pending() {
    for (const volatile sig_atomic_t& f : g_flags) {
        if (f) return true;
    }
    return false;
}

void flag_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (const FlagSignal& f : kFlagSignals) sigaddset(set, f.sig);
}

void stop_self() {
    struct sigaction dfl, ours;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // What was in force is kept in ours, which is SIG_IGN if install_signals() left suspend
    // ignored, and goes back after the stop.
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace vm::platform::tty
