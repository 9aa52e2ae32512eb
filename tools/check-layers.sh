#!/usr/bin/env bash
# Checks that every include in src/ points down the layers or stays in its
# own layer: app -> runtime -> screen and data -> help -> platform. Screen and
# data never include each other. Exits non-zero and names each offending line.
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

bad=0
for layer in "${!allowed[@]}"; do
    [ -d "src/$layer" ] || continue
    while IFS= read -r line; do
        file=${line%%:*}
        rest=${line#*:}
        num=${rest%%:*}
        inc=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z_]+)\/.*/\1/p' <<<"${rest#*:}")
        [ -n "$inc" ] || continue
        [ "$inc" = "$layer" ] && continue
        ok=0
        for a in ${allowed[$layer]}; do [ "$inc" = "$a" ] && ok=1; done
        if [ $ok = 0 ]; then
            echo "layering: $file:$num: $layer includes $inc/"
            bad=1
        fi
    done < <(grep -rn '#[[:space:]]*include[[:space:]]*"' "src/$layer" --include='*.h' --include='*.cpp')
done
# The entry point may include anything; nothing else lives at the top of src/.
for f in src/*.cpp src/*.h; do
    [ -e "$f" ] || continue
    [ "$f" = src/main.cpp ] || { echo "layering: $f: a file outside every layer"; bad=1; }
done
if [ $bad = 0 ]; then echo "layering: every include points down"; fi
exit $bad
