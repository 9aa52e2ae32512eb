#!/usr/bin/env bash
# One writer per folder: while one VOLMARIS has the loan files open, a second
# one on the same folder is refused with a word on the normal screen and exit
# code 255, and `lendo import` is refused with exit code 2; the files stay
# byte for byte as they were. After the first ends, a new one works.
source "$(dirname "$0")/lib.bash"

dir="$WORK/shared"; mkdir -p "$dir"
printf 'record,borrower,tape,comment\r\n1,Alice,T1,first\r\n' >"$WORK/one.csv"
"$BUILD/lendo" import "$WORK/one.csv" "$dir" >/dev/null && pass "one loan to start with" || fail "lendo import at the start"
printf 'record,borrower,tape,comment\r\n1,Bob,T2,second\r\n' >"$WORK/two.csv"

start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "the first program shows its menu"
first=$(volmaris_pid) || fail "no pid of the first"
sums=$(cd "$dir" && sha256sum LENDO.DAT LENDO.K01)

SESSION=second open_shell second "$dir"
SESSION=second start_volmaris
if SESSION=second wait_for "EXIT=255" 5; then pass "the second program ends with exit code 255"; else fail "second program"; fi
SESSION=second screen_joined | grep -qF "volmaris: LENDO.DAT in $dir is in use by another program (pid $first)" \
    && pass "it says which file, which folder and which process" \
    || { fail "the message"; SESSION=second screen_text | sed 's/^/    | /'; }
[ "$(SESSION=second pane_flag alternate_on)" = "0" ] && pass "the message is on the normal screen" \
    || fail "the second program left the alternate screen on"
SESSION=second expect_terminal_given_back "the second program"

within 20 "lendo import into a folder whose files the first VOLMARIS holds" \
    "$BUILD/lendo" import "$WORK/two.csv" "$dir" >"$WORK/import.out" 2>&1
status=$?
[ "$status" = 2 ] && pass "lendo import refused with exit code 2" || fail "lendo import gave $status: $(cat "$WORK/import.out")"
[ "$(cd "$dir" && sha256sum LENDO.DAT LENDO.K01)" = "$sums" ] && pass "the files byte for byte as they were" \
    || fail "the files changed"

# The first program goes on as if nothing happened, and ends.
send Enter
expect_row 7 19 48 "Alice" "the first program shows the loan"
quit_from_table
expect_screen "EXIT=0" "the first program ends"
wait_ended "$first" && pass "the first program is gone" || fail "pid $first still there"

# Now both work: a new VOLMARIS, then the import.
SESSION=second send clear Enter
SESSION=second start_volmaris
SESSION=second expect_screen "VOLMARIS V1.0" "a new program starts once the first has ended"
SESSION=second send Escape
SESSION=second expect_screen "EXIT=0" "and ends"
"$BUILD/lendo" import "$WORK/two.csv" "$dir" >/dev/null && pass "lendo import works once the folder is free" \
    || fail "lendo import after the end"
finish
