#!/usr/bin/env bash
# The terminal as people use it: a paste of several lines (tmux's
# paste-buffer -p, a bracketed paste) into each field of the add form saves
# nothing and opens nothing; Ctrl-L after another program wrote on the
# terminal gives the screen back exactly; a window of 80 x 24 shows the size
# notice and asks the terminal for 80 x 25; a window of 70 x 20 grown to
# 80 x 25 and quit leaves the shell's screen as it was; with ESCDELAY=200 a
# Down arrow split by 60 ms is read as Down.
source "$(dirname "$0")/lib.bash"

resize_to() { "${TMUX_CMD[@]}" resize-window -t "$SESSION" -x "$1" -y "$2" >/dev/null; }

# ---- a paste of four lines into each field of the add form
dir="$WORK/paste"; mkdir -p "$dir"
start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown"
send Enter
expect_screen "Record will be Added" "the empty table opens the add form"
"${TMUX_CMD[@]}" set-buffer -b lines "$(printf 'Jane Doe\nT777\nreturned late\nthanks\n')"
paste_lines() { "${TMUX_CMD[@]}" paste-buffer -p -b lines -t "$SESSION"; }

paste_lines
expect_row 11 15 44 "Jane DoeT777returned latethank" "borrower: the paste typed without its line breaks, cut to 30"
expect_row 12 15 24 "" "borrower: the tape field is not reached"
expect_screen "Record will be Added" "borrower: the form is still open"
send Enter
paste_lines
expect_row 12 15 24 "Jane DoeT7" "tape: the paste typed, cut to 10"
expect_row 13 15 44 "" "tape: the comment field is not reached"
expect_screen "Record will be Added" "tape: the form is still open"
send Enter
paste_lines
expect_row 13 15 44 "Jane DoeT777returned latethank" "comment: the paste typed, cut to 30"
expect_screen "Record will be Added" "comment: the form is still open, nothing saved"
# Up takes back the comment's typing and goes back to the tape, Up again
# to the borrower, which Esc leaves without saving; the empty table goes
# back to the menu.
send Up
expect_row 13 15 44 "" "Up takes back the comment"
send Up
expect_screen "Record will be Added" "Up goes back to the borrower"
send Escape
expect_gone "Record will be Added" "Esc leaves the form"
expect_screen "$MENU_SHOWN" "back at the menu"
send Escape
expect_screen "EXIT=0" "quit"
expect_saved "$dir" "" "no loan was saved by the pastes"

# ---- ESCDELAY=200 and a Down arrow whose bytes a slow link splits by 60 ms
dir="$WORK/escdelay"; mkdir -p "$dir"
send clear Enter
start_volmaris "" "env ESCDELAY=200 $BIN"
expect_screen "VOLMARIS V1.0" "menu shown with ESCDELAY=200"
send Enter
expect_screen "Record will be Added" "ESCDELAY: the add form"
send -l "Bob"
expect_row 11 15 44 "Bob" "ESCDELAY: the borrower typed"
send Escape
sleep 0.06  # the link's gap inside the arrow's bytes, not a wait for the screen
send -l "[B"
send -l "T1"
expect_row 12 15 24 "T1" "ESCDELAY=200: the split arrow is Down, the tape field is reached"
expect_row 11 15 44 "Bob" "ESCDELAY=200: the borrower is kept, nothing typed into it"
send Up
expect_screen "Record will be Added" "ESCDELAY: back in the borrower field"
send Escape
expect_gone "Record will be Added" "ESCDELAY: the form left"
send Escape
expect_screen "EXIT=0" "quit after ESCDELAY"

# ---- Ctrl-L after another program wrote on the terminal
send clear Enter
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown for Ctrl-L"
expect_screen "$MENU_SHOWN" "menu drawn"
before=$(screen_text)
tty=$(pane_flag pane_tty)
printf '\033[12;20HBroadcast message from root: GARBAGE\033[20;1HMORE GARBAGE' >"$tty"
expect_screen "GARBAGE" "text written on the pane's terminal shows"
send C-l
expect_same_screen "$before" "Ctrl-L gives the exact screen back"
send Escape
expect_screen "EXIT=0" "quit after Ctrl-L"

# ---- a window of 80 x 24: the notice, and the terminal asked for 80 x 25
send clear Enter
resize_to 80 24
out="$WORK/pane-output"
"${TMUX_CMD[@]}" pipe-pane -O -t "$SESSION" "cat >'$out'"
start_volmaris
expect_screen "VOLMARIS needs a window of 80 x 25;" "80 x 24: the size notice"
expect_screen "this one is 80 x 24\." "the notice says the size there is"
expect_screen "keys other than Ctrl-C" "the notice says keys are ignored"
send Enter  # thrown away, not the menu's Enter
found=""
for ((i = 0; i < 100; i++)); do
    grep -q $'\033\\[8;25;80t' "$out" 2>/dev/null && { found=1; break; }
    sleep 0.05
done
[ -n "$found" ] && pass "the terminal is asked for 80 x 25 (CSI 8;25;80 t)" || fail "no resize request sent"
[ "$(grep -o $'\033\\[8;' "$out" | wc -l)" = 1 ] && pass "asked once" || fail "asked more than once"
"${TMUX_CMD[@]}" pipe-pane -t "$SESSION"
resize_to 80 25
expect_screen "VOLMARIS V1.0" "grown to 80 x 25: the menu"
expect_gone "Record will be Added" "the Enter typed while the notice was up did nothing"
send Escape
expect_screen "EXIT=0" "quit after 80 x 24"

# ---- 70 x 20 grown to 80 x 25, then quit: nothing of the screen is left
resize_to 70 20
send clear Enter
send "echo MARK-BEFORE" Enter
expect_screen "^MARK-BEFORE" "the shell's line before the run"
start_volmaris
expect_screen "this one is 70 x 20\." "70 x 20: the size notice"
resize_to 80 25
expect_screen "VOLMARIS V1.0" "grown to 80 x 25: the menu"
send Escape
expect_screen "EXIT=0" "quit after growing"
expect_terminal_given_back "after growing"
if screen_text | grep -qE '[║╔╗╚╝═]|VOLMARIS V1.0|View Or Edit'; then
    fail "rows of the program's screen are left on the shell's screen"
    screen_text | sed 's/^/    | /'
else
    pass "nothing of the program's screen is left"
fi
screen_text | grep -q "^MARK-BEFORE" && pass "the shell's lines are there" || fail "the shell's lines are gone"
finish
