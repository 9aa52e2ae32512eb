#!/usr/bin/env bash
# A user's whole job in a real terminal: add three loans, change one's
# borrower, delete one, quit; start again and find the two loans in order.
source "$(dirname "$0")/lib.bash"

dir="$WORK/loans"; mkdir -p "$dir"
start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown"
send Enter
expect_screen "Record will be Added" "empty file opens the add form"
send "Mallory" Enter "T-3" Enter "third" Enter
expect_screen "Mallory" "first loan listed"
send IC
expect_screen "Record will be Added" "Ins opens the add form"
send "Alice" Enter "T-1" Enter "first" Enter
sleep 0.3
send IC
expect_screen "Record will be Added" "Ins opens the add form again"
send "Bob" Enter "T-2" Enter Enter
sleep 0.3
expect_screen "Bob" "three loans listed"
# Change Mallory (row 3) to Carol: the bar is on the new loan Bob, so first
# page to the top; then Down twice, Enter, blank the field, type.
send C-PageUp
expect_row 7 19 48 "Alice" "first page"
send Down Down Enter
expect_screen "Record will be Changed" "change form"
send C-Home "Carol" C-j
sleep 0.3
expect_screen "Carol" "borrower changed"
# Delete Bob (row 2).
send C-PageUp
expect_row 7 19 48 "Alice" "first page again"
send Down DC
expect_screen "Press Enter to Delete" "delete form"
send Enter
sleep 0.3
send Escape
sleep 0.2
send Escape
expect_screen "EXIT=0" "quit with exit code 0"

send clear Enter
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown after restart"
send Enter
expect_row 7 19 48 "Alice" "row 1 after restart"
expect_row 8 19 48 "Carol" "row 2 after restart"
expect_row 9 19 48 "" "row 3 empty after restart"
send Escape; sleep 0.2; send Escape
expect_screen "EXIT=0" "quit again"
if [ -x "$BUILD/lendo" ]; then
    if "$BUILD/lendo" check "$dir" >/dev/null; then pass "files pass the integrity check"; else fail "lendo check"; fi
fi
finish
