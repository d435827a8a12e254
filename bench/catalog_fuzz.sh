#!/usr/bin/env bash
# Runs the catalog fuzz target (the reader of the emulated machine's
# signature policy) for a few minutes on a corpus kept in the build tree,
# starting from the seeds in tests/fuzz/catalog_seeds. It reports what
# libFuzzer found: executions, speed, new inputs, peak memory; a crash or a
# leak stops it with the input written beside the corpus.
#
# usage: catalog_fuzz.sh <catalog_fuzz> <seeds> <corpus> [seconds]
set -euo pipefail

fuzz=$1
seeds=$2
corpus=$3
seconds=${4:-${TARN_FUZZ_BENCH_SECONDS:-180}}
mkdir -p "$corpus" "$corpus.artifacts"

echo "catalog_fuzz: ${seconds} s, corpus $corpus ($(ls "$corpus" | wc -l) inputs), seeds $seeds"
"$fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$corpus.artifacts/" "$corpus" "$seeds" 2>"$corpus.log" || {
  status=$?
  tail -n 40 "$corpus.log"
  echo "catalog_fuzz: stopped with status $status; inputs in $corpus.artifacts" >&2
  exit "$status"
}
grep -E '^stat::|^Done ' "$corpus.log"
echo "catalog_fuzz: corpus now $(ls "$corpus" | wc -l) inputs"
