#!/usr/bin/env bash
# Times installations through the protocol double on an emulated machine
# (not elevated, so no catalog is signed; the prompt accepts). It measures;
# it asserts nothing.
#
#   added: what an installation adds to the double's own run: per round, the
#          wall time of `tarn` (prepare + list + the fallback installation)
#          less that of the same run on a machine whose elevation prompt
#          declines (everything but the launch and the serving) and of the
#          double alone (its start and a failed open of the pipe); the median
#          of the rounds and their quartiles.
#          The three runs of a round follow each other, so that a change in
#          the machine's load falls on all three.
#   idle:  the tool's CPU time (user + system of it and its children, from
#          the shell's `time`, in milliseconds) in runs whose connected double
#          is silent for 1 + `wait_s` seconds less that in runs silent for 1
#          second, everything else alike; medians of `idle_runs` runs each,
#          taken in turns, as a share of the `wait_s` seconds. (Compared with
#          some other run, the difference would be that run's other work.)
#
# usage: install_through_double.sh <tarn> <protocol_double> [runs] [wait_s] [idle_runs]
set -euo pipefail

# Absolute: the installer is started in the package directory.
tarn=$(realpath "$1")
double=$(realpath "$2")
runs=${3:-31}
wait_s=${4:-10}
idle_runs=${5:-7}
# In memory where it can be: writing the package on a slow disk costs more,
# and varies more, than the installation that is measured.
work=$(mktemp -d -p "$(if [ -d /dev/shm ] && [ -w /dev/shm ]; then echo /dev/shm; else echo "${TMPDIR:-/tmp}"; fi)")
trap 'rm -rf "$work"' EXIT
args=(-s -v 0x1234 -p 0x5678 -d "$work/pkg")

machine() {  # <name> [prompt answer]: a machine whose installer starts run the double
  mkdir -p "$work/$1"
  printf '{"user": {"elevated": false}, "elevation_prompt": "%s", "programs": {"installer_x64.exe": {"run": "%s"}, "installer_x86.exe": {"run": "%s"}}}\n' \
    "${2:-accept}" "$double" "$double" >"$work/$1/machine.json"
}
script() {  # the double's lines
  mkdir -p "$work/pkg"
  printf '%s\n' "$@" >"$work/pkg/usb_device.inf.script"
}
seconds() {  # wall time of one run of "$@"
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
cpu_ms() {  # user + system milliseconds of one run of "$@" and its children
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$@" >/dev/null 2>&1 || true; } 2>&1 | tail -n 1)
  echo "$t" | awk '{ printf "%d\n", ($1 + $2) * 1000 + 0.5 }'
}
# The q-th quantile (0..1) of the numbers on standard input, nearest rank.
quantile() { sort -g | awk -v q="$1" '{ v[NR] = $1 } END { i = int(q * (NR - 1) + 0.5) + 1; print v[i] }'; }

machine fast
machine declined decline
script connect "status 0" "exit 0"
# The first run sets each machine up, and shows that what is timed is an
# installation that succeeds and one that the prompt stops (-14).
check() {  # <machine> <expected exit code>
  local rc=0
  TARN_EMU_ROOT=$work/$1 "$tarn" "${args[@]}" >"$work/check.log" 2>&1 || rc=$?
  if [ "$rc" -ne "$2" ]; then
    echo "install_through_double: tarn exits with $rc on the $1 machine, not $2" >&2
    cat "$work/check.log" >&2
    exit 1
  fi
}
check fast 0
check declined $((256 - 14))
rounds=$work/rounds
: >"$rounds"
for _ in $(seq "$runs"); do
  full=$(TARN_EMU_ROOT=$work/fast seconds "$tarn" "${args[@]}")
  declined=$(TARN_EMU_ROOT=$work/declined seconds "$tarn" "${args[@]}")
  alone=$(cd "$work/pkg" && TARN_EMU_ROOT=$work/fast seconds "$double" usb_device.inf)
  echo "$full $declined $alone" >>"$rounds"
done
column() { awk -v c="$1" '{ print $c }' "$rounds" | quantile 0.5; }
printf 'medians of %d rounds: tarn %.4f s, tarn with the prompt declined %.4f s, the double alone %.4f s\n' "$runs" "$(column 1)" \
  "$(column 2)" "$(column 3)"
added() { awk '{ print $1 - $2 - $3 }' "$rounds" | quantile "$1"; }
printf 'an installation adds %.4f s to the double'"'"'s own run (quartiles %.4f .. %.4f s)\n' "$(added 0.5)" \
  "$(added 0.25)" "$(added 0.75)"

machine idle
export TARN_EMU_ROOT=$work/idle
# The machine clock runs at real speed: the silence is wait_s real seconds,
# under the tool's ten-second inactivity time-out.
script connect "sleep 1000" "exit 0"
check idle 0
idle=$work/idle.runs
: >"$idle"
for _ in $(seq "$idle_runs"); do
  script connect "sleep $(((1 + wait_s) * 1000))" "exit 0"
  long=$(cpu_ms "$tarn" "${args[@]}")
  script connect "sleep 1000" "exit 0"
  short=$(cpu_ms "$tarn" "${args[@]}")
  echo "$long $short" >>"$idle"
done
long=$(awk '{ print $1 }' "$idle" | quantile 0.5)
short=$(awk '{ print $2 }' "$idle" | quantile 0.5)
printf 'CPU while waiting %d s more for a silent child: %d ms (median %d ms less %d ms, %d runs each: %.3f %% of the wait)\n' \
  "$wait_s" "$((long - short))" "$long" "$short" "$idle_runs" "$(echo "($long - $short) / ($wait_s * 10)" | bc -l)"
