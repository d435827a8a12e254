#!/usr/bin/env bash
# Times `tarn -x` (a whole process on an emulated Windows 10 machine) against
# the standard tools doing the comparable work, alternating the two, and
# reports the medians and their ratio. It measures; it asserts nothing.
#
#   elevated:     tarn -x ... (payload, INF, catalog, RSA 4096 key, signature)
#                 vs openssl genrsa 4096 + a certificate for it + osslsigncode
#                 sign of the same catalog (unsigned)
#   not elevated: tarn -x ... (payload, INF) vs cp -r of the payload tree
#
# Key generation searches for primes: its time varies from run to run, so
# the default number of runs is odd and not small.
#
# usage: prepare_vs_tools.sh <tarn> [runs]
set -euo pipefail

tarn=$1
runs=${2:-21}
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (run tools/deps)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(-x -s -v 0x1234 -p 0x5678 -n "Test Gadget")

# An unsigned catalog of the same package: signing fails on purpose (no key
# can be made) on an emulated Windows 8.1, where that is only a warning.
mkdir -p "$work/unsigned-machine"
printf '{"windows": {"major": 6, "minor": 3, "build": 9600}, "faults": {"CryptGenKey": 5}}\n' \
  >"$work/unsigned-machine/machine.json"
TARN_EMU_ROOT=$work/unsigned-machine "$tarn" "${args[@]}" -d "$work/unsigned"
catalog=$work/unsigned/usb_device.cat
[ -s "$catalog" ] || { echo "no unsigned catalog was made" >&2; exit 1; }

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Elevated: one machine for all runs (each run replaces the last certificate).
export TARN_EMU_ROOT=$work/machine
TARN_EMU_ELEVATED=1 "$tarn" "${args[@]}" -d "$work/warm"
tarn_ns=()
tools_ns=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/p" "$work/k.pem" "$work/c.pem" "$work/s.cat"
  t0=$(now)
  TARN_EMU_ELEVATED=1 "$tarn" "${args[@]}" -d "$work/p"
  t1=$(now)
  openssl genrsa -out "$work/k.pem" 4096 2>/dev/null
  openssl req -x509 -new -key "$work/k.pem" -subj "/CN=USB\\VID_1234&PID_5678 (bench)" -days 1 \
    -addext extendedKeyUsage=codeSigning -out "$work/c.pem" 2>/dev/null
  osslsigncode sign -certs "$work/c.pem" -key "$work/k.pem" -h sha256 -in "$catalog" -out "$work/s.cat" >/dev/null
  t2=$(now)
  tarn_ns+=($((t1 - t0)))
  tools_ns+=($((t2 - t1)))
done
signed_tarn=$(median "${tarn_ns[@]}")
signed_tools=$(median "${tools_ns[@]}")

# Not elevated: the package without a catalog against a copy of its payload.
TARN_EMU_ELEVATED=0 "$tarn" "${args[@]}" -d "$work/tree"
rm -f "$work/tree/usb_device.inf"
tarn_ns=()
copy_ns=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/x" "$work/c"
  t0=$(now)
  TARN_EMU_ELEVATED=0 "$tarn" "${args[@]}" -d "$work/x"
  t1=$(now)
  cp -r "$work/tree" "$work/c"
  t2=$(now)
  tarn_ns+=($((t1 - t0)))
  copy_ns+=($((t2 - t1)))
done
plain_tarn=$(median "${tarn_ns[@]}")
plain_copy=$(median "${copy_ns[@]}")

awk -v st="$signed_tarn" -v so="$signed_tools" -v pt="$plain_tarn" -v pc="$plain_copy" -v n="$runs" 'BEGIN {
  printf "elevated tarn -x:                       median %8.2f ms of %d runs\n", st / 1e6, n
  printf "openssl genrsa 4096 + osslsigncode sign: median %8.2f ms of %d runs\n", so / 1e6, n
  printf "ratio:                                  %.2f (goal: within 1.3)\n", st / so
  printf "tarn -x without elevation:              median %8.2f ms of %d runs\n", pt / 1e6, n
  printf "cp -r of the payload tree:              median %8.2f ms of %d runs\n", pc / 1e6, n
  printf "ratio:                                  %.2f (goal: within 2)\n", pt / pc
}'
