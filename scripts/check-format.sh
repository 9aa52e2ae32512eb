#!/usr/bin/env bash
# Checks that every C++ file the repository tracks is laid out as
# .clang-format says (clang-format 14, which ensure-deps.sh installs). Names
# each file that differs and exits non-zero; `scripts/check-format.sh --fix`
# rewrites them in place instead.
set -u
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$fmt" ]; then
    echo "check-format: clang-format-14 is not installed (apt-get install clang-format-14)" >&2
    exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests tools bench -name '*.cpp' -o -name '*.h')
fi
if [ "${1:-}" = "--fix" ]; then
    "$fmt" -i "${files[@]}"
    exit 0
fi
# One run over every file; each file that differs is named once.
out=$("$fmt" --dry-run --Werror "${files[@]}" 2>&1)
status=$?
if [ $status -ne 0 ]; then
    printf '%s\n' "$out" | grep -oE '^[^:]+\.(cpp|h):' | sort -u | while read -r f; do
        echo "check-format: ${f%:} is not laid out as .clang-format says (scripts/check-format.sh --fix)"
    done
    exit 1
fi
exit 0
