#!/usr/bin/env bash
# Times the whole default run (the host tool and the real installer program
# on an emulated Windows 10 machine, elevated) and reads the CPU time of both
# processes while the driver update runs. It measures; it asserts nothing.
#
#   run:  median wall time of `tarn` (prepare, list, install WinUSB on the
#         default device) against `tarn -x` (prepare only), alternating the
#         two on the same machine; the difference is what an installation
#         adds (start of the installer, the exchange, the driver update, the
#         re-enumeration, the one-second end of the installer)
#   cpu:  UpdateDriverForPlugAndPlayDevicesW held at its pause point for
#         `hold_s` seconds: the CPU time (user + system, /proc/<pid>/stat)
#         the tool and the installer use meanwhile. The installer's main
#         thread is the one held; the emulation's pause point polls for its
#         release file, so its figure is the emulation's, and the installer's
#         other threads (the setup-log relay) are given apart.
#
# Key generation searches for primes, so a preparation's time varies from
# run to run: the default number of runs is odd and not small.
#
# usage: default_run.sh <tarn> [runs] [hold_s]
set -euo pipefail

tarn=$1
runs=${2:-11}
hold_s=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ticks=$(getconf CLK_TCK)

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The default machine, set up by a first run of its own.
export TARN_EMU_ROOT=$work/machine
(cd "$work" && "$tarn" -x -s >/dev/null)
full_ns=()
prepare_ns=()
failed=0
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  (cd "$work" && "$tarn" >/dev/null 2>&1) || failed=$((failed + 1))
  t1=$(now)
  (cd "$work" && "$tarn" -x >/dev/null 2>&1) || true
  t2=$(now)
  full_ns+=($((t1 - t0)))
  prepare_ns+=($((t2 - t1)))
done
full=$(median "${full_ns[@]}")
prepare=$(median "${prepare_ns[@]}")
awk -v f="$full" -v p="$prepare" -v n="$runs" -v bad="$failed" 'BEGIN {
  printf "tarn (default run):       median %8.2f ms of %d runs (%d failed)\n", f / 1e6, n, bad
  printf "tarn -x:                  median %8.2f ms of %d runs\n", p / 1e6, n
  printf "an installation adds:     %8.2f ms\n", (f - p) / 1e6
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
