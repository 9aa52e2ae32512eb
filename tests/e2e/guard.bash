# What an e2e script started, ended by pid however the script ends.
#
# Sourced by lib.bash, it gives end_started, which the script runs at its own
# end. Run on its own as `guard.bash watch SCRIPT_PID WORK SOCKET`, it is the
# script's guard: a process outside the script's process tree, which waits
# for the script to go and then ends what the script started. That covers the
# ways out the script cannot act on itself: ctest's timeout kills the script
# and every process below it with SIGKILL (no trap runs), and so may a user.
# The tmux server (a daemon, not below the script) and the VOLMARIS processes
# in its panes would otherwise be left running.
#
# What the script started is noted in WORK: each VOLMARIS's pid in
# volmaris-SESSION.pid with its program in volmaris-SESSION.pid.exe, the tmux
# server's pid in tmux.pid. A pid is only ever signalled while it is still
# that program (its /proc exe, and for tmux the private socket on its command
# line), so a pid the system has given to another process is left alone.

# Whether process $1 is still the program $2 (and, with $3, has $3 on its
# command line).
still_started() {
    local pid=$1 exe=$2 mark=${3:-}
    [ -n "$pid" ] && [ -n "$exe" ] || return 1
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$exe" ] || return 1
    [ -z "$mark" ] || tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$mark"
}

# end_started WORK SOCKET: ends every VOLMARIS noted in WORK (SIGTERM, and
# SIGCONT for one that is stopped), then the tmux server on the private
# socket (through the socket, then by its pid); whatever is still running
# after 2 s gets SIGKILL.
end_started() {
    local work=$1 sock=$2 f pid exe entry i alive
    local started=()
    for f in "$work"/volmaris-*.pid; do
        [ -s "$f" ] || continue
        pid=$(cat "$f" 2>/dev/null)
        exe=$(cat "$f.exe" 2>/dev/null)
        if still_started "$pid" "$exe"; then
            kill -TERM "$pid" 2>/dev/null
            kill -CONT "$pid" 2>/dev/null
            started+=("$pid|$exe|")
        fi
    done
    if [ -s "$work/tmux.pid" ]; then
        pid=$(cat "$work/tmux.pid" 2>/dev/null)
        exe=$(cat "$work/tmux.exe" 2>/dev/null)
        tmux -L "$sock" -f /dev/null kill-server >/dev/null 2>&1
        if still_started "$pid" "$exe" "$sock"; then
            kill -TERM "$pid" 2>/dev/null
            started+=("$pid|$exe|$sock")
        fi
    fi
    for ((i = 0; i < 40; i++)); do
        alive=0
        for entry in "${started[@]}"; do
            IFS='|' read -r pid exe mark <<<"$entry"
            still_started "$pid" "$exe" "$mark" && alive=1
        done
        [ "$alive" = 0 ] && return 0
        sleep 0.05
    done
    for entry in "${started[@]}"; do
        IFS='|' read -r pid exe mark <<<"$entry"
        still_started "$pid" "$exe" "$mark" && kill -KILL "$pid" 2>/dev/null
    done
    return 0
}

# The start time of process $1 (field 22 of /proc/PID/stat), to tell it from
# a later process given the same pid.
process_start() { sed -E 's/^.*\) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }

if [ "${1:-}" = watch ]; then
    script=$2 work=$3 sock=$4
    born=$(process_start "$script")
    [ -n "$born" ] || born=gone
    while [ "$(process_start "$script")" = "$born" ]; do sleep 0.2; done
    end_started "$work" "$sock"
    rm -rf "$work"
    exit 0
fi
