#!/usr/bin/env bash
# Runs a fuzz target of the catalog reader of the emulated machine's
# signature policy (catalog_fuzz, or trust_list_fuzz for its trust-list
# step) for a few minutes on a corpus kept in the build tree, starting from
# its seeds in tests/fuzz (catalog_seeds, trust_list_seeds). It reports what
# libFuzzer found: executions, speed, new inputs, peak memory; a crash or a
# leak stops it with the input written beside the corpus.
#
# usage: catalog_fuzz.sh <fuzz target> <seeds> <corpus> [seconds]
set -euo pipefail

fuzz=$1
seeds=$2
corpus=$3
seconds=${4:-${TARN_FUZZ_BENCH_SECONDS:-180}}
name=$(basename "$fuzz")
mkdir -p "$corpus" "$corpus.artifacts"

echo "$name: ${seconds} s, corpus $corpus ($(ls "$corpus" | wc -l) inputs), seeds $seeds"
"$fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$corpus.artifacts/" "$corpus" "$seeds" 2>"$corpus.log" || {
  status=$?
  tail -n 40 "$corpus.log"
  echo "$name: stopped with status $status; inputs in $corpus.artifacts" >&2
  exit "$status"
}
grep -E '^stat::|^Done ' "$corpus.log"
echo "$name: corpus now $(ls "$corpus" | wc -l) inputs"
