#!/usr/bin/env bash
# Times installations through the protocol double on an emulated machine
# (not elevated, so no catalog is signed; the prompt accepts). It measures;
# it asserts nothing.
#
#   added: median wall time of `tarn` (prepare + list + the fallback
#          installation) less that of `tarn -x` (prepare only) and of the
#          double's own run (its start and a failed open of the pipe)
#   idle:  the tool's CPU time (user + system, /usr/bin/time) while the
#          double stays silent for `wait_s` seconds, as a share of the wait
#
# usage: install_through_double.sh <tarn> <protocol_double> [runs] [wait_s]
set -euo pipefail

tarn=$1
double=$2
runs=${3:-11}
wait_s=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(-s -v 0x1234 -p 0x5678 -d "$work/pkg")

machine() {  # <name>: a machine whose installer starts run the double
  mkdir -p "$work/$1"
  printf '{"user": {"elevated": false}, "programs": {"installer_x64.exe": {"run": "%s"}, "installer_x86.exe": {"run": "%s"}}}\n' \
    "$double" "$double" >"$work/$1/machine.json"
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
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

machine fast
script connect "status 0" "exit 0"
export TARN_EMU_ROOT=$work/fast
full=$(for _ in $(seq "$runs"); do seconds "$tarn" "${args[@]}"; done | median)
prepare=$(for _ in $(seq "$runs"); do seconds "$tarn" -x "${args[@]}"; done | median)
alone=$(cd "$work/pkg" && for _ in $(seq "$runs"); do seconds "$double" usb_device.inf; done | median)
printf 'tarn (prepare + install): %.4f s, tarn -x: %.4f s, the double alone: %.4f s\n' "$full" "$prepare" "$alone"
printf 'an installation adds %.4f s to the double'"'"'s own run\n' "$(echo "$full - $prepare - $alone" | bc -l)"

machine idle
script connect "sleep $((wait_s * 1000))" "exit 0"
export TARN_EMU_ROOT=$work/idle
# The machine clock runs at real speed: the silence is wait_s real seconds,
# under the tool's ten-second inactivity time-out.
cpu=$( (/usr/bin/time -f '%U %S' "$tarn" "${args[@]}" 2>&1 >/dev/null || true) | tail -n 1)
base=$( (/usr/bin/time -f '%U %S' "$tarn" -x "${args[@]}" 2>&1 >/dev/null || true) | tail -n 1)
waiting=$(echo "$cpu" | awk '{ print $1 + $2 }')
preparing=$(echo "$base" | awk '{ print $1 + $2 }')
printf 'CPU while waiting %d s for a silent child: %.3f s (%.3f %% of the wait)\n' "$wait_s" \
  "$(echo "$waiting - $preparing" | bc -l)" "$(echo "($waiting - $preparing) * 100 / $wait_s" | bc -l)"
