#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Firmware transfer against the line's pace: `kr29 update` of a 131072-byte
# image and of a 1024-byte one against the emulator's boot loader on a line paced
# at 46080 bytes per second (a UART at 460800 baud). The difference of the two
# wall times is the time the 127 extra 1 KiB blocks took; divided by the line
# time of their 130048 data bytes it gives the pace ratio (1.00: every data byte
# moves at the line's rate; each block's head, number and CRC alone add 0.5 %).
# Usage: bench/firmware_update_pace.sh [BUILD_DIR] [RUNS]
set -euo pipefail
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
head -c 1024 /dev/urandom >"$work/small.bin"

# One update on a freshly started boot loader (after an update the device
# restarts into its firmware); prints its wall time in seconds.
seconds() {
  "$sim" --bootloader --line-rate "$rate" --state-dir "$work/state" >"$work/sim.out" 2>/dev/null &
  simpid=$!
  for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
  local port start end
  port=$(cut -d' ' -f1 "$work/sim.out")
  start=$(date +%s.%N)
  # Random bytes carry no version label: --force, as a bare image needs.
  "$cli" --quiet --port "$port" update --force "$1" >/dev/null 2>&1 || { echo "firmware_update_pace: update of $1 failed" >&2; exit 1; }
  end=$(date +%s.%N)
  kill "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  simpid=""
  : >"$work/sim.out"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}

# Each run: a small and a big update, and the pace ratio of their difference.
line=$(awk -v r="$rate" 'BEGIN { printf "%.6f", 130048 / r }')
target=1.03
worst=0
best_small="" best_big=""
for run in $(seq "$runs"); do
  small=$(seconds "$work/small.bin")
  big=$(seconds "$work/big.bin")
  ratio=$(awk -v s="$small" -v b="$big" -v l="$line" 'BEGIN { printf "%.3f", (b - s) / l }')
  echo "run $run: 1024 bytes $small s, 131072 bytes $big s: pace ratio $ratio"
  worst=$(awk -v a="$ratio" -v w="$worst" 'BEGIN { print (a > w ? a : w) }')
  best_small=$(awk -v a="$small" -v b="${best_small:-1e9}" 'BEGIN { print (a < b ? a : b) }')
  best_big=$(awk -v a="$big" -v b="${best_big:-1e9}" 'BEGIN { print (a < b ? a : b) }')
done
awk -v s="$best_small" -v b="$best_big" -v r="$rate" -v l="$line" -v w="$worst" -v t="$target" -v n="$runs" 'BEGIN {
  printf "kr29 update at %d B/s: 1024 bytes %.3f s, 131072 bytes %.3f s (best of runs)\n", r, s, b
  printf "the extra 127 blocks: %.3f s for %.3f s of line time: pace ratio %.3f (best), %.2f ms lost per 1 KiB block\n", b - s, l, (b - s) / l, 1000 * ((b - s) - l) / 127
  printf "worst of %d runs: pace ratio %.3f: %s (target <= %.2f in every run)\n", n, w, (w <= t ? "within the target" : "OVER THE TARGET"), t
}'
