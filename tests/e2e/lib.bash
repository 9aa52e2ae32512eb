# Helpers for the end-to-end tests: VOLMARIS in a tmux pane of exactly 80 x 25.
# Each test script sources this file with the binary as $1 and the build
# folder as $2.
#
# Every process a script starts is its own: the tmux server on a private
# socket, the shells in its panes, and each VOLMARIS, whose pid is written to
# a file as it starts. Processes are ended by those pids (or by ending the
# private tmux server), never by name, on every way out (guard.bash): the
# script's normal end, a failure, its own deadline, and ctest's timeout,
# which kills the script with SIGKILL.
#
# Nothing waits without a limit. Each wait for the screen has its own
# (seconds, a few by default), a command that can wait on a lock runs
# through `within`, and the whole script has a deadline (E2E_DEADLINE
# seconds, inside ctest's timeout): when it passes, the script fails with
# what it was waiting for and ends what it started.
set -u
export TERM=${TERM:-xterm-256color}
BIN=$(readlink -f "$1")
BUILD=$(readlink -f "$2")
E2E_DIR=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
SCRIPT_PID=$$
SOCK="vm-e2e-$$"
SESSION=e2e
WORK=$(mktemp -d /tmp/volmaris-e2e-XXXXXX)
FAILS=0
TMUX_CMD=(tmux -L "$SOCK" -f /dev/null)
BARE_PATH=/usr/bin:/bin
E2E_DEADLINE=${E2E_DEADLINE:-90}
WATCH_PID=

source "$E2E_DIR/guard.bash"

# What the script waits for now, for the message of its deadline.
# With nothing, it waits for nothing of its own.
waiting() {
    if [ $# -gt 0 ] && [ -n "$*" ]; then printf '%s\n' "$*" >"$WORK/waiting" 2>/dev/null; else rm -f "$WORK/waiting"; fi
    return 0
}

cleanup() {
    [ -n "$WATCH_PID" ] && kill -TERM "$WATCH_PID" 2>/dev/null
    end_started "$WORK" "$SOCK"
    rm -rf "$WORK" 2>/dev/null || { sleep 1; rm -rf "$WORK"; }
}
trap cleanup EXIT
trap 'exit 124' TERM

# The processes below $1, but for those below $2 (and $2 itself).
descendants() {
    ps -eo pid=,ppid= | awk -v root="$1" -v skip="$2" '
        { parent[$1] = $2 }
        END {
            for (p in parent) {
                q = p
                while (q in parent && q != root && q != skip && q > 1) q = parent[q]
                if (q == root && p != root) print p
            }
        }'
}

# The script's deadline: past it, the script is told to end (its TERM trap
# runs the cleanup once the command it waits on has gone, so that command,
# and everything else below the script, is ended by pid too).
deadline_watch() {
    local end=$((SECONDS + E2E_DEADLINE)) me=$BASHPID pid pids running
    while kill -0 "$SCRIPT_PID" 2>/dev/null; do
        if [ "$SECONDS" -ge "$end" ]; then
            pids=$(descendants "$SCRIPT_PID" "$me")
            running=$(for pid in $pids; do ps -o args= -p "$pid"; done | paste -sd ';' | cut -c1-300)
            echo "FAIL: the script did not end within its deadline of $E2E_DEADLINE s;" \
                "it was waiting for: $(cat "$WORK/waiting" 2>/dev/null || echo "a command of its own to end")" \
                "(running: ${running:-nothing})" >&2
            kill -TERM "$SCRIPT_PID" 2>/dev/null
            for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
            return
        fi
        sleep 0.5 </dev/null >/dev/null 2>&1
    done
}
deadline_watch &
WATCH_PID=$!
# The guard, outside the script's process tree, ends what the script started
# if the script is killed outright.
setsid -f bash "$E2E_DIR/guard.bash" watch "$SCRIPT_PID" "$WORK" "$SOCK" </dev/null >/dev/null 2>&1

# Runs a command that could wait for ever (on a lock, a FIFO, a station's
# mark) with its own limit: within SECONDS WHAT COMMAND... Past the limit the
# command is ended and the check fails, saying what it waited for; the
# command's own status otherwise.
within() {
    local limit=$1 what=$2 status
    shift 2
    waiting "$what (at most $limit s)"
    timeout --kill-after=2 "$limit" "$@"
    status=$?
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        echo "FAIL: $what: no end after $limit s" >&2
        FAILS=$((FAILS + 1))
    fi
    waiting
    return "$status"
}

fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
pass() { echo "ok: $*"; }

send() { "${TMUX_CMD[@]}" send-keys -t "$SESSION" "$@"; }
screen_text() { "${TMUX_CMD[@]}" capture-pane -p -t "$SESSION"; }
# The pane's lines with the ones the terminal wrapped joined again.
screen_joined() { "${TMUX_CMD[@]}" capture-pane -p -J -t "$SESSION"; }
screen_escapes() { "${TMUX_CMD[@]}" capture-pane -p -e -t "$SESSION"; }
pane_flag() { "${TMUX_CMD[@]}" display-message -p -t "$SESSION" "#{$1}"; }

# Waits until the pane shows text matching the pattern (grep -E), up to $2 s.
wait_for() {
    local pattern=$1 limit=${2:-5} i
    waiting "the screen of session $SESSION to show '$pattern' (at most $limit s)"
    for ((i = 0; i < limit * 20; i++)); do
        if screen_text | grep -qE -- "$pattern"; then waiting; return 0; fi
        sleep 0.05
    done
    waiting
    return 1
}

# Waits until the pane no longer shows text matching the pattern.
wait_gone() {
    local pattern=$1 limit=${2:-5} i
    waiting "'$pattern' to leave the screen of session $SESSION (at most $limit s)"
    for ((i = 0; i < limit * 20; i++)); do
        if ! screen_text | grep -qE -- "$pattern"; then waiting; return 0; fi
        sleep 0.05
    done
    waiting
    return 1
}

# A shell in a new 80 x 25 session named $1 in folder $2, with PATH $3 (the
# help folder and the system's by default). The first session of a script
# starts the private tmux server afresh.
open_shell() {
    local name=$1 dir=$2 path=${3:-${HELP_DIR:-$BUILD/help}:$BARE_PATH}
    "${TMUX_CMD[@]}" new-session -d -s "$name" -x 80 -y 25 \
        "cd '$dir' && env -i HOME='$dir' TERM=xterm-256color PATH='$path' PS1='$ ' bash --norc --noprofile"
    "${TMUX_CMD[@]}" set-option -g status off >/dev/null
    # The server stays up between sessions; the script ends it at the end.
    "${TMUX_CMD[@]}" set-option -g exit-empty off >/dev/null
    "${TMUX_CMD[@]}" resize-window -t "$name" -x 80 -y 25 >/dev/null 2>&1 || true
    # The server's pid, for ending it by pid on every way out.
    if [ ! -s "$WORK/tmux.pid" ]; then
        "${TMUX_CMD[@]}" display-message -p '#{pid}' >"$WORK/tmux.pid" 2>/dev/null
        readlink "/proc/$(cat "$WORK/tmux.pid")/exe" >"$WORK/tmux.exe" 2>/dev/null
    fi
    SESSION=$name wait_for '^\$' 5 || fail "no shell prompt in session $name"
}

# Starts a shell in a fresh 80 x 25 pane, in folder $1 (PATH $2, optional),
# ending the session of that name this script opened before, if any.
start_shell() {
    local i
    if "${TMUX_CMD[@]}" has-session -t "=$SESSION" 2>/dev/null; then
        "${TMUX_CMD[@]}" kill-session -t "=$SESSION"
        for ((i = 0; i < 100; i++)); do
            "${TMUX_CMD[@]}" has-session -t "=$SESSION" 2>/dev/null || break
            sleep 0.05
        done
    fi
    open_shell "$SESSION" "$@"
}

# The file where the VOLMARIS started in a session writes its pid.
pid_file() { echo "$WORK/volmaris-$SESSION.pid"; }

# Starts VOLMARIS (or the program $2) in the pane's shell and reports its
# exit code as EXIT=n. The program writes its pid to pid_file as it starts:
# a small shell records its own pid, then becomes the program.
start_volmaris() {
    local prog=${2:-$BIN}
    rm -f "$(pid_file)"
    readlink -f "$prog" >"$(pid_file).exe"
    send "sh -c 'echo \$\$ >\"\$0\"; exec \"\$@\"' $(pid_file) $prog ${1:-}; echo EXIT=\$?" Enter
}

# The pid of the VOLMARIS started last in this session (waits for it).
volmaris_pid() {
    local f i
    f=$(pid_file)
    waiting "the pid of the VOLMARIS started in session $SESSION"
    for ((i = 0; i < 100; i++)); do
        [ -s "$f" ] && { cat "$f"; waiting; return 0; }
        sleep 0.05
    done
    waiting
    return 1
}

# Waits until the process $1 has ended.
wait_ended() {
    local pid=$1 i
    waiting "process $pid to end"
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || { waiting; return 0; }
        sleep 0.05
    done
    waiting
    return 1
}

expect_screen() {
    local pattern=$1 what=$2
    if wait_for "$pattern" "${3:-5}"; then pass "$what"; else fail "$what"; screen_text | sed 's/^/    | /'; fi
}

expect_gone() {
    local pattern=$1 what=$2
    if wait_gone "$pattern" "${3:-5}"; then pass "$what"; else fail "$what"; screen_text | sed 's/^/    | /'; fi
}

# Text of one pane row (1-based), columns $2 to $3.
row_text() {
    screen_text | sed -n "$1p" | python3 -c 'import sys; l = sys.stdin.read().rstrip("\n"); print(l[int(sys.argv[1]) - 1:int(sys.argv[2])])' "$2" "$3"
}

# Waits until row $1, columns $2 to $3, reads $4 (trailing blanks removed).
expect_row() {
    local row=$1 from=$2 to=$3 want=$4 what=$5 i got=""
    waiting "row $row of session $SESSION to read '$want'"
    for ((i = 0; i < 100; i++)); do
        got=$(row_text "$row" "$from" "$to" | sed 's/ *$//')
        [ "$got" = "$want" ] && { pass "$what"; waiting; return 0; }
        sleep 0.05
    done
    fail "$what: row $row reads '$got', not '$want'"
    screen_text | sed 's/^/    | /'
    waiting
    return 1
}

# Waits until the whole pane equals $1.
expect_same_screen() {
    local want=$1 what=$2 i
    waiting "the screen of session $SESSION to be as before ($what)"
    for ((i = 0; i < 100; i++)); do
        [ "$(screen_text)" = "$want" ] && { pass "$what"; waiting; return 0; }
        sleep 0.05
    done
    fail "$what"
    screen_text | sed 's/^/    | /'
    waiting
    return 1
}

expect_terminal_given_back() {
    local what=$1
    [ "$(pane_flag alternate_on)" = "0" ] && pass "$what: normal screen" || fail "$what: still on the alternate screen"
    [ "$(pane_flag cursor_flag)" = "1" ] && pass "$what: cursor visible" || fail "$what: cursor hidden"
    [ "$(pane_flag keypad_flag)" = "0" ] && pass "$what: keypad mode reset" || fail "$what: keypad mode left on"
}

# Screens the program shows: waiting for one of them after a key makes sure
# the key has been taken, so an Esc is never read together with the next key
# as Alt with it.
MENU_SHOWN="View Or Edit Loaned Tapes"
TABLE_SHOWN="VOLMARIS - View Edit Screen"
FORM_SHOWN="Record will be (Added|Changed)|Press Enter to Delete"

# Leaves the loan table with Esc and waits for the menu, then quits with Esc.
quit_from_table() {
    send Escape
    expect_gone "$TABLE_SHOWN" "${1:-table} closed"
    send Escape
}

# The loans in a folder as lendo exports them: "borrower|tape|comment" lines
# in borrower order, blanks at the ends removed.
saved_loans() {
    within 20 "lendo export of the loans in $1" "$BUILD/lendo" export "$1" | tail -n +2 | tr -d '\r' | python3 -c '
import csv, sys
for row in csv.reader(sys.stdin):
    print("|".join(f.strip() for f in row[1:4]))'
}

# Checks the loans saved in folder $1 against the lines of $2.
expect_saved() {
    local got
    got=$(saved_loans "$1")
    [ "$got" = "$2" ] && pass "$3" || { fail "$3"; echo "$got" | sed 's/^/    saved | /'; }
}

finish() {
    if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
    echo "all checks passed"
}
