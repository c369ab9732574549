#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU cost of waiting: user+system time of `kr29 info` against an emulator that
# answers every request only after 2 s, as a share of the wall time.
# Usage: bench/wait_cpu.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
sim="$build/sim/kr29-sim"
cli="$build/src/cli/kr29"
work=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

export KR29_PORT_DIR="$work/ports"
mkdir -p "$KR29_PORT_DIR"
"$sim" --delay-ms 2000 >"$work/sim.out" 2>/dev/null &
simpid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(cut -d' ' -f1 "$work/sim.out")

TIMEFORMAT='%R %U %S'
# The Test operation waits long enough (2500) for a 2 s answer; whether a query then
# still fits its wait does not matter here: the waiting is what is measured.
times=$( { time "$cli" --quiet --port "$port" info --op test >/dev/null 2>&1 || true; } 2>&1 )
read -r real user sys <<<"$(tail -n 1 <<<"$times")"
awk -v r="$real" -v u="$user" -v s="$sys" 'BEGIN {
  printf "kr29 info, every answer 2 s late: wall %.2f s, user %.3f s, system %.3f s, CPU %.2f%% of wall (target < 5%%)\n", r, u, s, 100 * (u + s) / r
}'
