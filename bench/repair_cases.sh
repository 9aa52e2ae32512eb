#!/usr/bin/env bash
# Memory and time of lendo check and lendo rebuild on the damaged folders
# the repair is built for: a sparse data file of 20,000,001 slots holding 10
# loans, a key of 70,000 loans beside a data file of 3,000, and the first
# block and first 4 KiB of a 3,000-loan data file zeroed. Prints, for each,
# the peak resident memory (RSS) and the wall time of each command, and the
# folder's size on disk after the rebuild.
#   bench/repair_cases.sh [build/release/lendo]
set -euo pipefail
lendo=${1:-build/release/lendo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

loans() {  # loans N FILE: a CSV of N loans with distinct borrowers
  python3 - "$1" > "$2" <<'PY'
import sys
n = int(sys.argv[1])
print("borrower,tape,comment")
for i in range(n):
    print(f"Borrower {(i * 7919) % n:06d},T{i},comment {i}")
PY
}

measure() {  # measure NAME COMMAND DIR
  local out
  out=$( { /usr/bin/time -f '%M %e' "$lendo" "$2" "$3" > /dev/null 2> "$work/err"; } 2>&1 || true)
  out=$(tail -n 1 "$work/err")
  printf '%-44s %-8s RSS %6d KiB  %6s s\n' "$1" "$2" "${out%% *}" "${out##* }"
}

case_dir() { mkdir -p "$work/$1"; echo "$work/$1"; }

# Sparse: 10 loans, the header counting 20,000,001 slots, the file that long.
d=$(case_dir sparse)
loans 10 "$work/10.csv"; "$lendo" import "$work/10.csv" "$d" > /dev/null
python3 - "$d/LENDO.DAT" <<'PY'
import struct, sys, os
p = sys.argv[1]
with open(p, "r+b") as f:
    f.seek(5); f.write(struct.pack("<I", 20000001))
    f.truncate(191 + 20000001 * 75)
PY
for c in check rebuild check; do measure "sparse, 20,000,001 slots, 10 loans" $c "$d"; done
echo "  folder on disk after the rebuild: $(du -sk "$d" | cut -f1) KiB"

# Foreign key: 70,000 loans' key beside a 3,000-loan data file.
d=$(case_dir foreign); big=$(case_dir big)
loans 3000 "$work/3000.csv"; loans 70000 "$work/70000.csv"
"$lendo" import "$work/3000.csv" "$d" > /dev/null
"$lendo" import "$work/70000.csv" "$big" > /dev/null
cp "$big/LENDO.K01" "$d/LENDO.K01"
for c in check rebuild check; do measure "foreign 70,000-loan key, 3,000 loans" $c "$d"; done

for zero in 512 4096; do
  d=$(case_dir "zero$zero")
  "$lendo" import "$work/3000.csv" "$d" > /dev/null
  python3 - "$d/LENDO.DAT" "$zero" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.write(bytes(int(sys.argv[2])))
PY
  for c in check rebuild check; do measure "first $zero bytes zeroed, 3,000 loans" $c "$d"; done
done
