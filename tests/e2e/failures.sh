#!/usr/bin/env bash
# Failures of the real binary that end the run say what happened where the
# user can still read it: a halt's report and what to do about damaged loan
# files on the normal screen after the end; no terminal at all, a word on
# standard error and exit code 255.
source "$(dirname "$0")/lib.bash"

# No terminal: a new session has no controlling terminal, and standard input
# and output are files.
dir="$WORK/noterm"; mkdir -p "$dir"
: >"$WORK/in.txt"
(cd "$dir" && within 20 "VOLMARIS without a terminal to end" setsid -w "$BIN" <"$WORK/in.txt" \
    >"$WORK/out.txt" 2>"$WORK/err.txt")
status=$?
[ "$status" = 255 ] && pass "no terminal: exit code 255" || fail "no terminal: exit code $status"
grep -q "^volmaris: no terminal" "$WORK/err.txt" && pass "no terminal: said on standard error" \
    || fail "no terminal: standard error reads '$(cat "$WORK/err.txt")'"
[ ! -s "$WORK/out.txt" ] && pass "no terminal: nothing on standard output" || fail "no terminal: output '$(cat -v "$WORK/out.txt")'"
[ -z "$(ls -A "$dir")" ] && pass "no terminal: no file made" || fail "no terminal: files $(ls -A "$dir")"

# A halt: the key file is gone, so the table cannot be read.
dir="$WORK/halt"; mkdir -p "$dir"
printf 'record,borrower,tape,comment\r\n1,Alice,T1,first\r\n' >"$WORK/one.csv"
"$BUILD/lendo" import "$WORK/one.csv" "$dir" >/dev/null || fail "lendo import"
rm "$dir/LENDO.K01"
start_shell "$dir"
start_volmaris
expect_screen "VOLMARIS V1.0" "menu with the key file gone"
send Enter
expect_screen "Program Halt" "halt window"
send Enter
expect_screen "EXIT=255" "the halt ends with exit code 255"
expect_terminal_given_back "after the halt"
after=$(screen_joined)
for line in "volmaris: the program halted:" "FILE SYSTEM ERROR IN SET" "ERROR CODE:1024 \*\* INTERNAL ERROR \*\*" \
    "DOS ERROR :2 FILE NOT FOUND" \
    "volmaris: the loan files are damaged: run \`lendo check\` then \`lendo rebuild\` in $dir" \
    "volmaris: the report was added to $dir/MIRVANE.DMP"; do
    echo "$after" | grep -q -- "$line" && pass "readable after the end: $line" || fail "missing after the end: $line"
done
grep -q "ERROR CODE:1024" "$dir/MIRVANE.DMP" && pass "the dump file holds the report" || fail "dump file"

# The advice is sound: check, rebuild, and the loan is back.
"$BUILD/lendo" check "$dir" >/dev/null 2>&1 && fail "lendo check calls the files sound" || pass "lendo check finds the damage"
"$BUILD/lendo" rebuild "$dir" >/dev/null 2>&1 && pass "lendo rebuild repairs them" || fail "lendo rebuild"
expect_saved "$dir" "Alice|T1|first" "the loan is there after the rebuild"
finish
