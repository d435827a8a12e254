#!/usr/bin/env bash
# Times a whole default run of the tool (prepare, sign, install through the
# installer program) against `tarn -x` (prepare and sign only) on the same
# emulated Windows 10 machine, alternating the two, and reports the medians
# and what the installation adds. Then holds the installation call of one run
# for a few seconds and reports the CPU time that the tool and the installer
# program use meanwhile (both only wait: the tool for the pipe, the installer
# for the call, its relay polling the setup log). It measures; it asserts
# nothing.
#
# usage: install_vs_extract.sh <tarn> [runs] [hold-seconds]
set -euo pipefail

tarn=$1
runs=${2:-11}
hold=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

export TARN_EMU_ROOT=$work/machine
"$tarn" -s  # sets the machine up and installs once
full_ns=()
extract_ns=()
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  "$tarn" -s
  t1=$(now)
  "$tarn" -s -x
  t2=$(now)
  full_ns+=($((t1 - t0)))
  extract_ns+=($((t2 - t1)))
done
full=$(median "${full_ns[@]}")
extract=$(median "${extract_ns[@]}")

# CPU time (user + system, in clock ticks) of a process and its threads.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# One more run on a machine of its own, its installation call held until
# a file exists.
export TARN_EMU_ROOT=$work/held
"$tarn" -s -x -d "$work/setup"  # writes the default machine's configuration
python3 - "$TARN_EMU_ROOT/machine.json" "$work" <<'PY'
import json, sys
path, work = sys.argv[1:3]
with open(path) as f:
    config = json.load(f)
config["pause_points"] = {"UpdateDriverForPlugAndPlayDevicesW":
                          {"arrived": work + "/arrived", "release": work + "/release"}}
with open(path, "w") as f:
    json.dump(config, f, indent=2)
PY
"$tarn" -s &
tool=$!
for ((i = 0; i < 3000 && ! -e "$work/arrived"; i++)); do sleep 0.01; done
installer=$(pgrep -P "$tool" | head -n 1 || true)
tool_before=$(ticks "$tool")
installer_before=$(ticks "${installer:-0}")
sleep "$hold"
tool_after=$(ticks "$tool")
installer_after=$(ticks "${installer:-0}")
touch "$work/release"
wait "$tool" || true
hz=$(getconf CLK_TCK)

awk -v f="$full" -v x="$extract" -v n="$runs" -v hold="$hold" -v hz="$hz" \
    -v tb="$tool_before" -v ta="$tool_after" -v ib="$installer_before" -v ia="$installer_after" \
    -v found="${installer:+yes}" 'BEGIN {
  printf "tarn (whole default run):  median %8.2f ms of %d runs\n", f / 1e6, n
  printf "tarn -x (package only):    median %8.2f ms of %d runs\n", x / 1e6, n
  printf "the installation adds:            %8.2f ms (ratio %.2f)\n", (f - x) / 1e6, f / x
  printf "while the installation call is held for %d s:\n", hold
  printf "  tool CPU time:      %6.1f ms (%.2f %% of the wait)\n", (ta - tb) * 1000 / hz, (ta - tb) * 100 / (hold * hz)
  if (found == "yes")
    printf "  installer CPU time: %6.1f ms (%.2f %% of the wait)\n", (ia - ib) * 1000 / hz, (ia - ib) * 100 / (hold * hz)
  else
    printf "  installer process not found\n"
}'
