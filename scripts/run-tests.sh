#!/usr/bin/env bash
# make test: the release tests, the sanitizer tests and the short fuzz runs,
# each step run even when one before it failed, then one line for the whole
# run: "N passed, N failed". Exits non-zero when anything failed; a step that
# stops before it can report its count (a build error, say) counts as one
# failure.
set -u
make=${1:-make}
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for step in test-release test-asan fuzz-smoke; do
    $make --no-print-directory "$step" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    if [ "$step" = fuzz-smoke ]; then
        line=$(grep -E '^== fuzz: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
        p=$(echo "$line" | sed -E 's/^== fuzz: ([0-9]+) passed, ([0-9]+) failed.*/\1/')
        f=$(echo "$line" | sed -E 's/^== fuzz: ([0-9]+) passed, ([0-9]+) failed.*/\2/')
    else
        # ctest: "100% tests passed, 0 tests failed out of 250"
        line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
        f=$(echo "$line" | sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/')
        t=$(echo "$line" | sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/')
        p=$([ -n "$line" ] && echo $((t - f)))
    fi
    if [ -z "$line" ]; then
        echo "== $step did not run to its end"
        failed=$((failed + 1))
        continue
    fi
    passed=$((passed + p))
    failed=$((failed + f))
    if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
        echo "== $step failed"
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
