#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Firmware transfer against the line's pace: `kr29 update --json` of a
# 131072-byte image against the emulator's boot loader on a line paced at 46080
# bytes per second (a UART at 460800 baud). The gauge's lines, timed as they
# come, give the transfer alone: from the second 1 KiB block (1 %) to the last
# (100 %) 126 blocks go, whose 129024 data bytes take 2.8 s of line time. Their
# time over that is the pace ratio (1.00: every data byte moves at the line's
# rate; each block's head, number, CRC and ACK alone add 0.6 %). The restart
# before and the wait for the device after the transfer are not in it.
# Usage: bench/firmware_update_pace.sh [BUILD_DIR] [RUNS]
set -euo pipefail
# Times with a point, whatever the user's locale ($EPOCHREALTIME takes its radix).
export LC_ALL=C
build=${1:-build}
runs=${2:-3}
sim="$build/sim/kr29-sim"
cli="$build/src/cli/kr29"
rate=46080
work=$(mktemp -d)
simpid=""
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT

export KR29_PORT_DIR="$work/ports"
mkdir -p "$KR29_PORT_DIR"
head -c 131072 /dev/urandom >"$work/big.bin"

# One update on a freshly started boot loader (after an update the device
# restarts into its firmware); prints the seconds from the gauge's 1 % to its 100 %.
transfer() {
  "$sim" --bootloader --line-rate "$rate" --state-dir "$work/state" >"$work/sim.out" 2>/dev/null &
  simpid=$!
  for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
  local port
  port=$(cut -d' ' -f1 "$work/sim.out")
  # Random bytes carry no version label: --force, as a bare image needs.
  "$cli" --port "$port" update --json --force "$1" 2>/dev/null |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/lines.txt"
  kill "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  simpid=""
  : >"$work/sim.out"
  awk '/"type":"gauge","percent":1}/ { if (!a) a = $1 } /"type":"gauge","percent":100}/ { b = $1 }
       END { if (!a || !b) exit 1; printf "%.4f", b - a }' "$work/lines.txt" ||
    { echo "firmware_update_pace: no transfer in the update of $1" >&2; exit 1; }
}

line=$(awk -v r="$rate" 'BEGIN { printf "%.6f", 126 * 1024 / r }')
target=1.03
worst=0
best=""
for run in $(seq "$runs"); do
  took=$(transfer "$work/big.bin")
  ratio=$(awk -v t="$took" -v l="$line" 'BEGIN { printf "%.3f", t / l }')
  echo "run $run: 126 blocks of 1 KiB in $took s: pace ratio $ratio"
  worst=$(awk -v a="$ratio" -v w="$worst" 'BEGIN { print (a > w ? a : w) }')
  best=$(awk -v a="$took" -v b="${best:-1e9}" 'BEGIN { print (a < b ? a : b) }')
done
awk -v b="$best" -v r="$rate" -v l="$line" -v w="$worst" -v t="$target" -v n="$runs" 'BEGIN {
  printf "kr29 update at %d B/s: 126 blocks of 1 KiB in %.3f s (best of runs) for %.3f s of line time: pace ratio %.3f, %.2f ms lost per block\n", r, b, l, b / l, 1000 * (b - l) / 126
  printf "worst of %d runs: pace ratio %.3f: %s (target <= %.2f in every run)\n", n, w, (w <= t ? "within the target" : "OVER THE TARGET"), t
}'
