#!/usr/bin/env bash
# Checks that every include in src/ points down the layers or stays in its
# own layer: app -> runtime -> screen and data -> help -> platform. Screen and
# data never include each other. lendo includes only the data layer and the
# platform, the help compiler only the help layer and the platform. Exits non-zero and names each offending line.
set -u
cd "$(dirname "$0")/.."

# The layers each layer may include besides itself.
declare -A allowed=(
    [platform]=""
    [help]="platform"
    [data]="platform"
    [screen]="help platform"
    [runtime]="screen data help platform"
    [app]="runtime screen data help platform"
)
# The layers each tool may include.
declare -A tool_allowed=(
    [lendo]="data platform"
    [helpc]="help platform"
)

# The layers the tests of each folder may include, their own among them;
# tools stands for the tools' test support (lendo and helpc link the data and
# the help layer and the platform). The program's tests may include anything.
declare -A test_allowed=(
    [platform]="platform"
    [help]="help platform"
    [screen]="screen help platform"
    [data]="data platform"
    [runtime]="runtime screen data help platform"
    [app]="app runtime screen data help platform tools"
    [tools]="tools data help platform"
    [interpose]="data platform"
)

bad=0
# check DIR OWN ALLOWED...: every include "x/..." in DIR names OWN or one of
# ALLOWED; an include "support/x/..." (the tests' support) is held to x.
check() {
    local dir=$1 own=$2
    shift 2
    local line file rest num inc ok a
    while IFS= read -r line; do
        file=${line%%:*}
        rest=${line#*:}
        num=${rest%%:*}
        inc=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"(support\/)?([a-z_]+)\/.*/\1\2/p' <<<"${rest#*:}")
        [ -n "$inc" ] || continue
        inc=${inc#support/}
        [ "$inc" = "$own" ] && continue
        ok=0
        for a in "$@"; do [ "$inc" = "$a" ] && ok=1; done
        if [ $ok = 0 ]; then
            echo "layering: $file:$num: $own includes $inc/"
            bad=1
        fi
    done < <(grep -rn '#[[:space:]]*include[[:space:]]*"' "$dir" --include='*.h' --include='*.cpp')
}

for layer in "${!allowed[@]}"; do
    [ -d "src/$layer" ] || continue
    # shellcheck disable=SC2086
    check "src/$layer" "$layer" ${allowed[$layer]}
done
for tool in "${!tool_allowed[@]}"; do
    [ -d "tools/$tool" ] || continue
    # shellcheck disable=SC2086
    check "tools/$tool" "$tool" ${tool_allowed[$tool]}
done
for layer in "${!test_allowed[@]}"; do
    for dir in "tests/$layer" "tests/support/$layer"; do
        [ -d "$dir" ] || continue
        # shellcheck disable=SC2086
        check "$dir" "$layer" ${test_allowed[$layer]}
    done
done
# Every support piece serves a layer.
for d in tests/support/*/; do
    layer=$(basename "$d")
    [ -n "${test_allowed[$layer]+x}" ] || { echo "layering: $d: support for no layer"; bad=1; }
done
for f in tests/support/*.h tests/support/*.cpp; do
    [ -e "$f" ] || continue
    echo "layering: $f: support outside every layer's piece"
    bad=1
done
# The entry point may include anything; nothing else lives at the top of src/.
for f in src/*.cpp src/*.h; do
    [ -e "$f" ] || continue
    [ "$f" = src/main.cpp ] || { echo "layering: $f: a file outside every layer"; bad=1; }
done
if [ $bad = 0 ]; then echo "layering: every include points down"; fi
exit $bad
