#!/usr/bin/env bash
# Times extraction of the payload (extract_once, a whole process) against
# `cp -r` of the tree it writes, alternating the two, and reports the medians
# and their ratio; then the peak memory of one extraction next to the size of
# the executable (the payload is written from where it lies, so the two
# should stay within 2 MiB). It measures; it asserts nothing.
#
# usage: extract_vs_copy.sh <extract_once> [runs]
set -euo pipefail

exe=$1
runs=${2:-31}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARN_EMU_ROOT=$work/machine  # a fresh emulated machine, set up by the first run

"$exe" "$work/tree"  # warms the machine and the page cache, and gives cp its tree
files=$(find "$work/tree" -type f | wc -l)
bytes=$(find "$work/tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

now() { date +%s%N; }
extract_ns=()
copy_ns=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/x" "$work/c"
  t0=$(now)
  "$exe" "$work/x"
  t1=$(now)
  cp -r "$work/tree" "$work/c"
  t2=$(now)
  extract_ns+=($((t1 - t0)))
  copy_ns+=($((t2 - t1)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
extract_median=$(median "${extract_ns[@]}")
copy_median=$(median "${copy_ns[@]}")

rm -rf "$work/x"
peak_kib=$(/usr/bin/time -f '%M' "$exe" "$work/x" 2>&1 >/dev/null | tail -n 1)
exe_bytes=$(stat -c '%s' "$exe")

awk -v e="$extract_median" -v c="$copy_median" -v n="$runs" -v f="$files" -v b="$bytes" \
    -v peak="$peak_kib" -v size="$exe_bytes" 'BEGIN {
  printf "payload: %d files, %d bytes\n", f, b
  printf "extraction (extract_once): median %.2f ms of %d runs\n", e / 1e6, n
  printf "copy (cp -r):              median %.2f ms of %d runs\n", c / 1e6, n
  printf "ratio extraction / copy:   %.2f (goal: at most 1.5)\n", e / c
  printf "peak memory of one extraction: %.2f MiB; executable: %.2f MiB; difference %.2f MiB (goal: at most 2)\n",
         peak / 1024, size / 1048576, peak / 1024 - size / 1048576
}'
