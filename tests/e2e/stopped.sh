#!/usr/bin/env bash
# A stopped VOLMARIS ended by the shell's kill: it ends at once when it is
# continued, with exit code 255, and the shell's terminal is as it was. Once
# stopped with Ctrl-Z (the terminal given back first), once with SIGSTOP
# from outside (the shell takes the terminal back itself).
source "$(dirname "$0")/lib.bash"

dir="$WORK/stopped"; mkdir -p "$dir"
start_shell "$dir"

for how in ctrl-z sigstop; do
    send clear Enter
    send "stty -a >'$WORK/before-$how'; echo SAVED-\$?" Enter
    expect_screen "SAVED-0" "$how: the shell's terminal modes noted"
    start_volmaris
    expect_screen "VOLMARIS V1.0" "$how: menu shown"
    pid=$(volmaris_pid) || fail "$how: no pid"
    if [ "$how" = ctrl-z ]; then
        send C-z
    else
        kill -STOP "$pid"
    fi
    expect_screen "Stopped|stopped" "$how: stopped"
    # kill sends SIGTERM and, to a stopped job, SIGCONT; the shell reports
    # the job's exit status once the process is gone.
    send "kill %1; while kill -0 $pid 2>/dev/null; do sleep 0.05; done; echo GONE" Enter
    expect_screen "Exit 255 " "$how: ended with exit code 255 once continued"
    expect_screen "^GONE" "$how: gone"
    wait_ended "$pid" && pass "$how: the process is gone" || { fail "$how: pid $pid still there"; kill -KILL "$pid"; }
    send "stty -a >'$WORK/after-$how'; echo NOTED-\$?" Enter
    expect_screen "NOTED-0" "$how: the terminal modes noted again"
    if cmp -s "$WORK/before-$how" "$WORK/after-$how"; then
        pass "$how: stty -a the same as before"
    else
        fail "$how: stty -a differs"
        diff "$WORK/before-$how" "$WORK/after-$how" | sed 's/^/    /'
    fi
    expect_terminal_given_back "$how"
    # The shell still reads lines as a shell does.
    send "echo STILL-\$((6 * 7))" Enter
    expect_screen "STILL-42" "$how: the shell works on"
done
finish
