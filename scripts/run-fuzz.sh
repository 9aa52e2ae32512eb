#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed number of seconds on a
# copy of its seed corpus; any crash fails the run.
set -e
dir=$1
secs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
ok=0
bad=0
for bin in "$dir"/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  work=$(mktemp -d)
  if [ -d "$root/tests/fuzz/corpus/$name" ]; then cp -r "$root/tests/fuzz/corpus/$name/." "$work/"; fi
  echo "== $name ($secs s)"
  if ! "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/" "$work" 2>"$work.log"; then
    tail -n 40 "$work.log"; status=1; bad=$((bad + 1))
  else
    grep -E 'stat::number_of_executed_units' "$work.log" || true
    ok=$((ok + 1))
  fi
  rm -rf "$work" "$work.log"
done
echo "== fuzz: $ok passed, $bad failed"
exit $status
