#!/usr/bin/env bash
# The installed program in a real terminal, the whole journey: start in an
# empty folder, add loans, page through 40 of them, change, delete, help on
# each screen, quit, restart; colours, resizing, suspend and resume, a halt,
# and the terminal given back after every way out.
source "$(dirname "$0")/lib.bash"

prefix="$WORK/prefix"
cmake --install "$BUILD" --prefix "$prefix" >/dev/null || { fail "install"; finish; }
[ -x "$prefix/bin/volmaris" ] && [ -x "$prefix/bin/lendo" ] && [ -f "$prefix/share/volmaris/TAPE.HLP" ] \
    && [ -f "$prefix/share/man/man1/volmaris.1" ] && [ -f "$prefix/share/man/man1/lendo.1" ] \
    && pass "installed volmaris, lendo, TAPE.HLP and the manual pages" || fail "install tree: $(find "$prefix" -type f)"
BIN="$prefix/bin/volmaris"
LENDO="$prefix/bin/lendo"
# The pane's PATH names no folder of the install: the program finds its help
# where it was installed.
HELP_DIR=/nonexistent

dir="$WORK/journey"; mkdir -p "$dir"
# 38 loans come in through lendo, two through the form.
{
    echo "record,borrower,tape,comment"
    for i in $(seq 1 40); do
        [ "$i" = 7 ] || [ "$i" = 33 ] || printf '%d,LOAN %02d,T%d,\r\n' "$i" "$i" "$i"
    done
} > "$WORK/loans.csv"

start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "menu shown in an empty folder"

# Colours: the menu window is yellow on blue (SGR 93 on 44), the highlight
# yellow on cyan (93 on 46), the screen around it light grey on black.
esc=$(screen_escapes)
echo "$esc" | sed -n 3p | grep -q "93;44m\|44;93m\|\[44m.*93m\|\[93m.*44m" && pass "window colours" \
    || fail "window colours: $(echo "$esc" | sed -n 3p | cat -v | head -c 200)"
echo "$esc" | sed -n 5p | grep -q "46m" && pass "highlight colour" || fail "highlight colour"

# Help on the menu, and the screen put back.
before=$(screen_text)
send F1
expect_screen "keeps track of the tapes" "F1 on the menu shows its help"
send Escape
expect_same_screen "$before" "menu restored after help"

send Escape
expect_screen "EXIT=0" "quit from the menu"
expect_terminal_given_back "after quitting"

"$LENDO" import "$WORK/loans.csv" "$dir" >/dev/null && pass "38 loans imported" || fail "lendo import"
send clear Enter
start_volmaris
expect_screen "VOLMARIS V1.0" "menu again"
send Enter
expect_screen "LOAN 16" "first page"
expect_row 7 19 48 "LOAN 01" "row 1 is LOAN 01"
send F1
expect_screen "Loan table|loan table" "F1 on the table shows its help"
send Escape
expect_gone "Loan table|loan table" "help closed"
# Two loans through the form.
for n in 07 33; do
    send IC
    expect_screen "Record will be Added" "add form for LOAN $n"
    send "LOAN $n" Enter "T$n" Enter
    send F1
    expect_screen "Loan form|loan form" "F1 on the form shows its help"
    send Escape
    expect_gone "Loan form|loan form" "form help closed"
    send Enter
    expect_gone "$FORM_SHOWN" "add form for LOAN $n closed"
done
# Both were saved: the table, read again from the file, shows them.
send C-PageUp
expect_row 13 19 48 "LOAN 07" "LOAN 07 in its place on the first page"
send PageDown
send PageDown
expect_row 15 19 48 "LOAN 33" "LOAN 33 in its place on the last page"
send C-PageUp
expect_row 7 19 48 "LOAN 01" "Ctrl-PgUp shows the first page"
send PageDown
expect_row 7 19 48 "LOAN 17" "PgDn shows LOAN 17 on row 1"
send PageDown
expect_row 7 19 48 "LOAN 25" "second PgDn shows the last 16"
expect_row 22 19 48 "LOAN 40" "with LOAN 40 on row 16"
send PageUp
expect_row 7 19 48 "LOAN 09" "PgUp shows the 16 before"
# Change the loan on row 1 (LOAN 09) to ZED, delete the loan then on row 1.
send Enter
expect_screen "Record will be Changed" "change form"
send C-Home "ZED" C-j
expect_gone "$FORM_SHOWN" "change form closed"
send C-PageDown
expect_row 22 19 48 "ZED" "ZED listed last"
send C-PageUp
expect_row 7 19 48 "LOAN 01" "back on the first page"
send DC
expect_screen "Press Enter to Delete" "delete form"
send Enter
expect_row 7 19 48 "LOAN 02" "LOAN 01 deleted"

# A terminal smaller than 80 x 25 gets a notice; the screen comes back whole.
before=$(screen_text)
"${TMUX_CMD[@]}" resize-window -t "$SESSION" -x 60 -y 20
expect_screen "80 x 25" "notice in a small terminal"
"${TMUX_CMD[@]}" resize-window -t "$SESSION" -x 80 -y 25
expect_same_screen "$before" "full repaint at 80 x 25"

# Ctrl-Z gives the terminal back; fg takes it again and repaints.
send C-z
expect_screen "Stopped|stopped" "Ctrl-Z suspends"
[ "$(pane_flag alternate_on)" = "0" ] && pass "normal screen while suspended" || fail "alternate screen while suspended"
send 'fg; echo EXIT=$?' Enter
expect_same_screen "$before" "fg repaints the table"

quit_from_table
expect_screen "EXIT=0" "quit"
expect_terminal_given_back "after quitting again"
"$LENDO" check "$dir" >/dev/null && pass "files sound" || fail "lendo check after the journey"
want=$(for i in $(seq 2 40); do
    case $i in
    9) ;;
    7 | 33) printf 'LOAN %02d|T%02d|\n' "$i" "$i" ;;
    *) printf 'LOAN %02d|T%d|\n' "$i" "$i" ;;
    esac
done; echo "ZED|T9|")
expect_saved "$dir" "$want" "39 loans saved: LOAN 01 deleted, LOAN 09 now ZED, LOAN 07 and 33 added"

# Restart: the table starts with LOAN 02.
send clear Enter
start_volmaris
expect_screen "VOLMARIS V1.0" "menu after restart"
send Enter
expect_row 7 19 48 "LOAN 02" "table after restart"
quit_from_table "table after restart"
expect_screen "EXIT=0" "quit after restart"

# A halt: with the key file gone the table cannot be read.
rm "$dir/LENDO.K01"
send clear Enter
start_volmaris
expect_screen "VOLMARIS V1.0" "menu with the key file gone"
send Enter
expect_screen "Program Halt" "halt window"
expect_screen "ERROR CODE:1024" "halt report"
send Enter
expect_screen "EXIT=255" "halt ends with exit code 255"
expect_terminal_given_back "after the halt"
grep -q "ERROR CODE:1024" "$dir/MIRVANE.DMP" && grep -q "^Oper. Sys.:" "$dir/MIRVANE.DMP" \
    && pass "dump file written" || fail "dump file: $(cat "$dir/MIRVANE.DMP" 2>&1 | head -5)"
finish
