#!/usr/bin/env bash
# The help file of an installed program: started by its path from an empty
# folder whose PATH names no folder of the install, VOLMARIS finds TAPE.HLP
# in share/volmaris beside its bin folder, or beside itself; a TAPE.HLP in
# the current folder still comes first.
source "$(dirname "$0")/lib.bash"

help_file="$BUILD/help/TAPE.HLP"
[ -f "$help_file" ] || { fail "no compiled help file in $BUILD/help"; finish; }

# A help file of the folder's own, told apart by its text.
cat >"$WORK/own.txt" <<'EOF'
layout plane

topic HELP1
size 40 5
colour 30
frame 3F Own help
text
 THIS FOLDER HAS ITS OWN HELP
end
EOF
"$BUILD/helpc" "$WORK/own.txt" -o "$WORK/OWN.HLP" >/dev/null || fail "helpc"

# F1 on the menu of a VOLMARIS started as $1 in folder $2 shows text $3.
help_on_menu() {
    local prog=$1 dir=$2 want=$3 what=$4
    start_shell "$dir" "$BARE_PATH"
    start_volmaris "" "$prog"
    expect_screen "VOLMARIS V1.0" "$what: menu shown"
    send F1
    expect_screen "$want" "$what: F1 shows $want"
    send Escape
    expect_gone "$want" "$what: help closed"
    send Escape
    expect_screen "EXIT=0" "$what: quit"
}

for layout in share beside; do
    prefix="$WORK/prefix-$layout"
    mkdir -p "$prefix/bin"
    cp "$BIN" "$prefix/bin/volmaris"
    if [ "$layout" = share ]; then
        mkdir -p "$prefix/share/volmaris"
        cp "$help_file" "$prefix/share/volmaris/TAPE.HLP"
    else
        cp "$help_file" "$prefix/bin/TAPE.HLP"
    fi
    dir="$WORK/empty-$layout"; mkdir -p "$dir"
    help_on_menu "$prefix/bin/volmaris" "$dir" "keeps track of the tapes" "help in $layout"
    [ -z "$(ls -A "$dir" | grep -v '^LENDO\.')" ] && pass "help in $layout: nothing else in the folder" \
        || fail "help in $layout: $(ls -A "$dir")"

    own="$WORK/own-$layout"; mkdir -p "$own"
    cp "$WORK/OWN.HLP" "$own/TAPE.HLP"
    help_on_menu "$prefix/bin/volmaris" "$own" "THIS FOLDER HAS ITS OWN HELP" "own help before $layout"
done

# Without any of them: the program says so.
prefix="$WORK/prefix-none"; mkdir -p "$prefix/bin"; cp "$BIN" "$prefix/bin/volmaris"
dir="$WORK/empty-none"; mkdir -p "$dir"
start_shell "$dir" "$BARE_PATH"
start_volmaris "" "$prefix/bin/volmaris"
expect_screen "VOLMARIS V1.0" "no help anywhere: menu shown"
send F1
expect_screen "No help is available" "no help anywhere: the message"
send Enter
expect_gone "No help is available" "no help anywhere: message closed"
send Escape
expect_screen "EXIT=0" "no help anywhere: quit"
finish
