#!/usr/bin/env bash
# A tape number typed on the numeric keypad in a real terminal: tmux sends
# the keypad keys as the application keypad's sequences, VOLMARIS types
# their digits, and the number is what the loan file holds afterwards.
source "$(dirname "$0")/lib.bash"

dir="$WORK/keypad"; mkdir -p "$dir"
start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown"
[ "$(pane_flag keypad_flag)" = "1" ] && pass "application keypad mode is on" || fail "keypad mode not on"
send Enter
expect_screen "Record will be Added" "empty file opens the add form"
send "Keypad" Enter
# Tape 17.09 on the keypad, completed with keypad Enter.
send KP1 KP7 KP. KP0 KP9 KPEnter
send Enter
# The form has closed and the table shows the saved loan.
expect_row 7 19 48 "Keypad" "the loan is listed"
expect_row 7 52 61 "17.09" "the table shows the tape typed on the keypad"
send Escape
sleep 0.2
send Escape
expect_screen "EXIT=0" "quit with exit code 0"
expect_terminal_given_back "after the keypad run"

if [ -x "$BUILD/lendo" ]; then
    saved=$("$BUILD/lendo" export --format csv "$dir" | sed -n 2p | tr -d "\r")
    [ "$saved" = "1,Keypad,17.09," ] && pass "the loan file holds tape 17.09" || fail "saved row is '$saved'"
else
    fail "lendo not built"
fi
finish
