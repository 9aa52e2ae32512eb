#!/usr/bin/env bash
# A user's whole job in a real terminal: add three loans, change one's
# borrower, delete one, quit; start again and find the two loans in order.
# What counts is what was saved: the table, which is read again from the file
# once the form has closed, and the files as lendo reads them after the end
# (the program holds them locked while it runs).
source "$(dirname "$0")/lib.bash"

dir="$WORK/loans"; mkdir -p "$dir"
start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown"
send Enter
expect_screen "Record will be Added" "empty file opens the add form"
send "Mallory" Enter "T-3" Enter "third" Enter
expect_gone "$FORM_SHOWN" "add form closed"
expect_row 7 19 48 "Mallory" "first loan in the table"
send IC
expect_screen "Record will be Added" "Ins opens the add form"
send "Alice" Enter "T-1" Enter "first" Enter
expect_gone "$FORM_SHOWN" "second add form closed"
expect_row 7 19 48 "Alice" "Alice listed first"
send IC
expect_screen "Record will be Added" "Ins opens the add form again"
send "Bob" Enter "T-2" Enter Enter
expect_gone "$FORM_SHOWN" "third add form closed"
expect_row 8 19 48 "Bob" "Bob listed second"
expect_row 9 19 48 "Mallory" "Mallory listed third"

# Change Mallory (row 3) to Carol: the bar is on the new loan Bob, so first
# page to the top; then Down twice, Enter, blank the field, type.
send C-PageUp
expect_row 7 19 48 "Alice" "first page"
send Down Down Enter
expect_screen "Record will be Changed" "change form"
send C-Home "Carol" C-j
expect_gone "$FORM_SHOWN" "change form closed"
expect_row 9 19 48 "Carol" "borrower changed in the table"

# Delete Bob (row 2).
send C-PageUp
expect_row 7 19 48 "Alice" "first page again"
send Down DC
expect_screen "Press Enter to Delete" "delete form"
send Enter
expect_gone "$FORM_SHOWN" "delete form closed"
expect_row 8 19 48 "Carol" "Carol moved up to row 2"
expect_row 9 19 48 "" "row 3 blank after the delete"
quit_from_table
expect_screen "EXIT=0" "quit with exit code 0"
expect_saved "$dir" "Alice|T-1|first
Carol|T-3|third" "the add, change and delete saved"

send clear Enter
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown after restart"
send Enter
expect_row 7 19 48 "Alice" "row 1 after restart"
expect_row 8 19 48 "Carol" "row 2 after restart"
expect_row 9 19 48 "" "row 3 empty after restart"
quit_from_table "table after restart"
expect_screen "EXIT=0" "quit again"
if "$BUILD/lendo" check "$dir" >/dev/null; then pass "files pass the integrity check"; else fail "lendo check"; fi
finish
