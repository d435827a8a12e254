#!/usr/bin/env bash
# Times the host tool as whole processes on emulated Windows 10 machines and
# reads the CPU time of the tool and the installer while an installation
# waits. It measures; it asserts nothing. One run prints:
#
#   machine: the processor, the CPUs this script may run on (pin it with
#         `taskset -c 2,3 bench/default_run.sh ...`: the figures are then for
#         two cores), and the tool's size
#   run:  median wall time of `tarn` (prepare, list, install WinUSB on the
#         default device; elevated) against `tarn -x` (prepare only), run in
#         pairs on the same machine; the difference is what an installation
#         adds (start of the installer, the exchange, the driver update, the
#         re-enumeration, the end of the installer); and, in the same runs,
#         the installation alone (the tool's log from its start to the end)
#   copy: non-elevated `tarn -x` (the payload written out, the INF made, no
#         catalog) against `cp -r` of the tree it writes, in pairs, the two
#         target trees removed outside the timing, neither printing anywhere
#         (the tool's warning goes to /dev/null); the medians and the median
#         of the pairs' ratios; and the start and end of a process alone,
#         `tarn -h` against `cp --version`
#   cpu:  UpdateDriverForPlugAndPlayDevicesW held at its pause point for
#         `hold_s` seconds: the CPU time (user + system, /proc/<pid>/stat)
#         the tool and the installer use meanwhile. The installer's main
#         thread is the one held; the emulation's pause point polls for its
#         release file, so its figure is the emulation's, and the installer's
#         other threads (the setup-log relay) are given apart.
#
# Key generation searches for primes, so an elevated preparation's time
# varies from run to run: the default number of runs is odd and not small.
#
# usage: default_run.sh <tarn> [runs] [hold_s] [copy_runs]
set -euo pipefail

tarn=$(realpath "$1")
runs=${2:-11}
hold_s=${3:-5}
copy_runs=${4:-31}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ticks=$(getconf CLK_TCK)

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "machine: ${cpu_model:-unknown processor}, $(nproc --all) CPUs; this run on CPUs $(taskset -cp $$ | sed 's/.*: //') ($(nproc) usable)"
# No program interpreter: nothing to bind at start.
if readelf -l "$tarn" 2>/dev/null | grep -q 'Requesting program interpreter'; then linkage="dynamically linked"; else linkage="statically linked"; fi
echo "tool: $(stat -c %s "$tarn") bytes, $linkage ($tarn)"

# The default machine, set up by a first run of its own.
export TARN_EMU_ROOT=$work/machine
(cd "$work" && "$tarn" -x -s >/dev/null)
timed="python3 $(cd "$(dirname "$0")" && pwd)/timed_run.py"
full_ns=()
prepare_ns=()
adds_ns=()
install_ns=()
failed=0
for ((i = 0; i < runs; i++)); do
  # At debug level the tool says when it starts the installation: from that
  # line to its end is the installation alone, free of the preparation's
  # key generation.
  read -r full install rc < <(cd "$work" && $timed "[tarn_install_driver] Using standard mode" "$tarn" -l 0)
  [ "$rc" = 0 ] || failed=$((failed + 1))
  read -r prepare _ _ < <(cd "$work" && $timed "-" "$tarn" -x -l 0)
  full_ns+=("$full")
  prepare_ns+=("$prepare")
  adds_ns+=($((full - prepare)))
  install_ns+=("$install")
done
awk -v f="$(median "${full_ns[@]}")" -v p="$(median "${prepare_ns[@]}")" -v a="$(median "${adds_ns[@]}")" \
    -v i="$(median "${install_ns[@]}")" -v n="$runs" -v bad="$failed" 'BEGIN {
  printf "tarn (default run):       median %8.2f ms of %d runs (%d failed)\n", f / 1e6, n, bad
  printf "tarn -x:                  median %8.2f ms of %d runs\n", p / 1e6, n
  printf "an installation adds:     %8.2f ms (median of the pairs; the preparations differ by their key search)\n", a / 1e6
  printf "the installation alone:   %8.2f ms (median; from the tool starting it to its end)\n", i / 1e6
}'

# Non-elevated extraction against a copy of the tree it writes. Both target
# trees are removed before each pair, outside the timing.
copy_root=$work/copy
mkdir -p "$copy_root"
(cd "$copy_root" && TARN_EMU_ROOT=$copy_root/machine TARN_EMU_ELEVATED=0 "$tarn" -x -d tree >/dev/null 2>&1)
files=$(find "$copy_root/tree" -type f | wc -l)
bytes=$(find "$copy_root/tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
extract_ns=()
copy_ns=()
ratios=()
# Bash's own clock (microseconds): no process is started to read it.
extract_once() {
  local t0=${EPOCHREALTIME/./}
  TARN_EMU_ROOT=$copy_root/machine TARN_EMU_ELEVATED=0 "$tarn" -x -d "$copy_root/x" >/dev/null 2>&1
  local t1=${EPOCHREALTIME/./}
  e=$(((t1 - t0) * 1000))
}
copy_once() {
  local t0=${EPOCHREALTIME/./}
  cp -r "$copy_root/tree" "$copy_root/c"
  local t1=${EPOCHREALTIME/./}
  c=$(((t1 - t0) * 1000))
}
for ((i = 0; i < copy_runs; i++)); do
  rm -rf "$copy_root/x" "$copy_root/c"
  # Each goes first in every other pair: the second may find the first's
  # writes still going out.
  if ((i % 2 == 0)); then
    extract_once
    copy_once
  else
    copy_once
    extract_once
  fi
  extract_ns+=("$e")
  copy_ns+=("$c")
  ratios+=($(awk -v a="$e" -v b="$c" 'BEGIN { printf "%.4f", a / b }'))
done
# What a process costs before it does anything: the tool's start and end
# (`tarn -h`) against cp's (`cp --version`), in pairs as above.
help_ns=()
version_ns=()
for ((i = 0; i < copy_runs; i++)); do
  t0=${EPOCHREALTIME/./}
  "$tarn" -h >/dev/null 2>&1
  t1=${EPOCHREALTIME/./}
  cp --version >/dev/null
  t2=${EPOCHREALTIME/./}
  help_ns+=($(((t1 - t0) * 1000)))
  version_ns+=($(((t2 - t1) * 1000)))
done
awk -v e="$(median "${extract_ns[@]}")" -v c="$(median "${copy_ns[@]}")" -v r="$(median "${ratios[@]}")" \
    -v h="$(median "${help_ns[@]}")" -v v="$(median "${version_ns[@]}")" \
    -v n="$copy_runs" -v f="$files" -v b="$bytes" 'BEGIN {
  printf "tree written by tarn -x:  %d files, %d bytes\n", f, b
  printf "tarn -x (not elevated):   median %8.2f ms of %d runs\n", e / 1e6, n
  printf "cp -r of the same tree:   median %8.2f ms of %d runs\n", c / 1e6, n
  printf "tarn -x / cp -r:          median of the pairs %.2f (the goal: at most 1.30)\n", r
  printf "start and end alone:      tarn -h %.2f ms, cp --version %.2f ms (medians of %d)\n", h / 1e6, v / 1e6, n
}'

# CPU while the driver update runs: hold it, read both processes' times at
# the start and the end of the hold.
cpu_ticks() {  # <pid> [<tid>]: user + system ticks of a process or a thread
  local stat
  stat=/proc/$1/stat
  [ -n "${2:-}" ] && stat=/proc/$1/task/$2/stat
  # The fields after the command name (which may hold spaces): 14 and 15.
  sed 's/^.*) //' "$stat" | awk '{ print $12 + $13 }'
}
other_threads_ticks() {  # <pid>: ticks of every thread but the main one
  local total=0 tid
  for tid in $(ls "/proc/$1/task"); do
    [ "$tid" = "$1" ] && continue
    total=$((total + $(cpu_ticks "$1" "$tid")))
  done
  echo "$total"
}
held=$work/held
mkdir -p "$held"
python3 - "$TARN_EMU_ROOT/machine.json" "$held" <<'EOF'
import json, sys
path, held = sys.argv[1], sys.argv[2]
with open(path) as f:
    config = json.load(f)
config["pause_points"] = {"UpdateDriverForPlugAndPlayDevicesW": {"arrived": held + "/arrived",
                                                                 "release": held + "/release"}}
with open(path, "w") as f:
    json.dump(config, f, indent=2)
EOF
(cd "$work" && exec "$tarn" >/dev/null 2>&1) &
tool=$!
while [ ! -e "$held/arrived" ]; do sleep 0.01; done
installer=$(pgrep -P "$tool" | head -n 1)
tool_0=$(cpu_ticks "$tool")
installer_0=$(cpu_ticks "$installer" "$installer")
relay_0=$(other_threads_ticks "$installer")
sleep "$hold_s"
tool_1=$(cpu_ticks "$tool")
installer_1=$(cpu_ticks "$installer" "$installer")
relay_1=$(other_threads_ticks "$installer")
touch "$held/release"
wait "$tool" || true
awk -v t=$((tool_1 - tool_0)) -v m=$((installer_1 - installer_0)) -v r=$((relay_1 - relay_0)) \
    -v hz="$ticks" -v s="$hold_s" 'BEGIN {
  printf "CPU during a %d s driver update (resolution %.0f ms):\n", s, 1000 / hz
  printf "  tool:                         %6.2f s (%.2f %% of the wait)\n", t / hz, t * 100 / hz / s
  printf "  installer, other threads:     %6.2f s (%.2f %% of the wait)\n", r / hz, r * 100 / hz / s
  printf "  installer, held main thread:  %6.2f s (the emulation polling its release file)\n", m / hz
}'
