#!/usr/bin/env bash
# The real binary in a real terminal: the menu, leaving with Esc, SIGTERM.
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

# The highlight is yellow on cyan (SGR 33;46 or the bright forms) on the item it is on.
line5=$(screen_escapes | sed -n 5p)
send Down; sleep 0.3
line7=$(screen_escapes | sed -n 7p)
echo "$line7" | grep -q "46m" && pass "Down moves the highlight to Quit To DOS" || fail "no highlight on row 7: $line7"
echo "$line5" | grep -q "46m" && pass "highlight on item 1 at start" || fail "no highlight on row 5: $line5"

send Escape
expect_screen "EXIT=0" "Esc ends with exit code 0"
expect_terminal_given_back "after Esc"

# SIGTERM ends the run with 255 and gives the terminal back.
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown again"
pkill -TERM -f "^$BIN" || true
expect_screen "EXIT=255" "SIGTERM ends with exit code 255"
expect_terminal_given_back "after SIGTERM"

# SIGHUP likewise.
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown a third time"
pkill -HUP -f "^$BIN" || true
expect_screen "EXIT=255" "SIGHUP ends with exit code 255"
expect_terminal_given_back "after SIGHUP"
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
expect_screen "Terminal fallbacks" "usage text shown"
finish
