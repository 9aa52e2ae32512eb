#!/usr/bin/env bash
# The real binary in a real terminal: the menu, leaving with Esc, SIGTERM and
# SIGHUP, too many arguments, --help.
source "$(dirname "$0")/lib.bash"

dir="$WORK/empty"; mkdir -p "$dir"
start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown"
[ "$(row_text 2 16 16)" = "╔" ] && [ "$(row_text 2 65 65)" = "╗" ] && pass "menu window at columns 16 to 65" \
    || fail "menu window corners: '$(row_text 2 16 16)' '$(row_text 2 65 65)'"
[ "$(row_text 16 16 16)" = "╚" ] && pass "menu window ends on row 16" || fail "row 16: '$(row_text 16 1 80)'"
[ "$(pane_flag alternate_on)" = "1" ] && pass "alternate screen while running" || fail "not on the alternate screen"
[ -f "$dir/LENDO.DAT" ] && [ "$(stat -c %s "$dir/LENDO.DAT")" = 191 ] && pass "LENDO.DAT created" || fail "LENDO.DAT missing"

# The highlight is yellow on cyan (SGR 46 or its bright form) on the item it
# is on: on item 1 at start, on item 2 after Down.
highlighted() { screen_escapes | sed -n "$1p" | grep -q "46m"; }
wait_highlight() {
    local i
    for ((i = 0; i < 100; i++)); do highlighted "$1" && return 0; sleep 0.05; done
    return 1
}
highlighted 5 && pass "highlight on item 1 at start" || fail "no highlight on row 5: $(screen_escapes | sed -n 5p | cat -v)"
send Down
wait_highlight 7 && pass "Down moves the highlight to Quit To DOS" || fail "no highlight on row 7"
highlighted 5 && fail "item 1 still highlighted" || pass "item 1 no longer highlighted"

send Escape
expect_screen "EXIT=0" "Esc ends with exit code 0"
expect_terminal_given_back "after Esc"

# SIGTERM and SIGHUP (the DOS Ctrl-C) end the run with 255 and give the
# terminal back; the signal goes to the pid of the VOLMARIS started here.
for sig in TERM HUP; do
    send clear Enter
    start_volmaris
    expect_screen "VOLMARIS V1.0" "menu shown for SIG$sig"
    pid=$(volmaris_pid) || fail "no pid for SIG$sig"
    kill -s "$sig" "$pid"
    expect_screen "EXIT=255" "SIG$sig ends with exit code 255"
    wait_ended "$pid" && pass "SIG$sig: the process is gone" || fail "SIG$sig: pid $pid still runs"
    expect_terminal_given_back "after SIG$sig"
done

# Nineteen command-line items: the message on the normal screen, exit code 255.
send clear Enter
start_volmaris "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"
expect_screen "Too many arguments on the command line!" "nineteen items refused"
expect_screen "EXIT=255" "with exit code 255"
expect_terminal_given_back "after the refusal"

# --help prints the usage on the normal screen.
send clear Enter
start_volmaris "--help"
expect_screen "EXIT=0" "--help ends with exit code 0"
expect_screen "Fallbacks: Ctrl-J for Ctrl-Enter" "usage text shown"
finish
