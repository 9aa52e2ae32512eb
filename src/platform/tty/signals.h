// The signals of a terminal program, turned into flags the console looks at
// when it waits: SIGINT (Ctrl-C, the break key), SIGTERM and SIGHUP (the run
// ends at once), SIGTSTP (suspend), SIGCONT (resumed), SIGWINCH (resized).
// Fatal signals give the terminal back at once and then take their default
// action. The handlers in force before are saved and put back by
// restore_signals().
#pragma once

#include <signal.h>

namespace vm::platform::tty {

enum class SignalEvent { kInterrupt, kTerminate, kSuspend, kContinue, kResize };

void install_signals();
void restore_signals();

// True (once) when the signal came since the last call.
bool take_signal(SignalEvent e);

// Any flag set that the console has not taken yet.
bool any_signal_pending();
// The signals that set flags, for blocking them between looking at the
// flags and waiting (ppoll), so none slips in unseen.
void flag_signal_set(sigset_t* set);

// Stops the process as SIGTSTP's default action would, and returns when it
// is continued. Our SIGTSTP handler is put back afterwards.
void stop_self();

}  // namespace vm::platform::tty
