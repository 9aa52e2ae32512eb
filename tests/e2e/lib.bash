# Helpers for the end-to-end tests: VOLMARIS in a tmux pane of exactly 80 x 25.
# Each test script sources this file with the binary as $1 and the build
# folder as $2.
set -u
export TERM=${TERM:-xterm-256color}
BIN=$(readlink -f "$1")
BUILD=$(readlink -f "$2")
SOCK="vm-e2e-$$"
SESSION=e2e
WORK=$(mktemp -d /tmp/volmaris-e2e-XXXXXX)
FAILS=0
TMUX_CMD=(tmux -L "$SOCK" -f /dev/null)

cleanup() {
    "${TMUX_CMD[@]}" kill-server >/dev/null 2>&1 || true
    sleep 0.2
    rm -rf "$WORK" 2>/dev/null || { sleep 1; rm -rf "$WORK"; }
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
pass() { echo "ok: $*"; }

# Starts a shell in a fresh 80 x 25 pane, in folder $1.
start_shell() {
    local dir=$1
    local help_dir=${HELP_DIR:-$BUILD/help}
    "${TMUX_CMD[@]}" kill-server >/dev/null 2>&1 || true
    "${TMUX_CMD[@]}" new-session -d -s "$SESSION" -x 80 -y 25 \
        "cd '$dir' && env -i HOME='$dir' TERM=xterm-256color PATH='$help_dir:/usr/bin:/bin' PS1='$ ' bash --norc --noprofile"
    "${TMUX_CMD[@]}" set-option -g status off >/dev/null
    "${TMUX_CMD[@]}" resize-window -t "$SESSION" -x 80 -y 25 >/dev/null 2>&1 || true
    sleep 0.3
}

send() { "${TMUX_CMD[@]}" send-keys -t "$SESSION" "$@"; }
screen_text() { "${TMUX_CMD[@]}" capture-pane -p -t "$SESSION"; }
screen_escapes() { "${TMUX_CMD[@]}" capture-pane -p -e -t "$SESSION"; }
pane_flag() { "${TMUX_CMD[@]}" display-message -p -t "$SESSION" "#{$1}"; }

# Waits until the pane shows text matching the pattern (grep -E), up to $2 s.
wait_for() {
    local pattern=$1 limit=${2:-5} i
    for ((i = 0; i < limit * 20; i++)); do
        if screen_text | grep -qE -- "$pattern"; then return 0; fi
        sleep 0.05
    done
    return 1
}

# Starts VOLMARIS in the pane's shell and reports its exit code as EXIT=n.
start_volmaris() {
    send "$BIN ${1:-}; echo EXIT=\$?" Enter
}

expect_screen() {
    local pattern=$1 what=$2
    if wait_for "$pattern" "${3:-5}"; then pass "$what"; else fail "$what"; screen_text | sed 's/^/    | /'; fi
}

# Text of one pane row (1-based), columns $2 to $3.
row_text() {
    screen_text | sed -n "$1p" | python3 -c 'import sys; l = sys.stdin.read().rstrip("\n"); print(l[int(sys.argv[1]) - 1:int(sys.argv[2])])' "$2" "$3"
}

# Waits until row $1, columns $2 to $3, reads $4 (trailing blanks removed).
expect_row() {
    local row=$1 from=$2 to=$3 want=$4 what=$5 i got=""
    for ((i = 0; i < 100; i++)); do
        got=$(row_text "$row" "$from" "$to" | sed 's/ *$//')
        [ "$got" = "$want" ] && { pass "$what"; return 0; }
        sleep 0.05
    done
    fail "$what: row $row reads '$got', not '$want'"
    screen_text | sed 's/^/    | /'
    return 1
}

# Waits until the whole pane equals $1.
expect_same_screen() {
    local want=$1 what=$2 i
    for ((i = 0; i < 100; i++)); do
        [ "$(screen_text)" = "$want" ] && { pass "$what"; return 0; }
        sleep 0.05
    done
    fail "$what"
    screen_text | sed 's/^/    | /'
    return 1
}

expect_terminal_given_back() {
    local what=$1
    [ "$(pane_flag alternate_on)" = "0" ] && pass "$what: normal screen" || fail "$what: still on the alternate screen"
    [ "$(pane_flag cursor_flag)" = "1" ] && pass "$what: cursor visible" || fail "$what: cursor hidden"
    [ "$(pane_flag keypad_flag)" = "0" ] && pass "$what: keypad mode reset" || fail "$what: keypad mode left on"
}

finish() {
    if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
    echo "all checks passed"
}
