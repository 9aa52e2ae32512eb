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

bad=0
# check DIR OWN ALLOWED...: every include "x/..." in DIR names OWN or one of ALLOWED.
check() {
    local dir=$1 own=$2
    shift 2
    local line file rest num inc ok a
    while IFS= read -r line; do
        file=${line%%:*}
        rest=${line#*:}
        num=${rest%%:*}
        inc=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z_]+)\/.*/\1/p' <<<"${rest#*:}")
        [ -n "$inc" ] || continue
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
# The entry point may include anything; nothing else lives at the top of src/.
for f in src/*.cpp src/*.h; do
    [ -e "$f" ] || continue
    [ "$f" = src/main.cpp ] || { echo "layering: $f: a file outside every layer"; bad=1; }
done
if [ $bad = 0 ]; then echo "layering: every include points down"; fi
exit $bad
