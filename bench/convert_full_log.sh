#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A full log (262144 records, 8 MiB) through `kr29 convert` with the real
# GPSBabel: wall and CPU time in all, the records per second of our own
# part: the whole command (start, reading the SBP file, writing the NMEA and PLT
# files) with a GPSBabel that is not there, so that none is started (its wall
# time and, for a machine that is busy with other work, its CPU time), and the
# whole command with our own GPX and KML (--writer builtin).
# Usage: bench/convert_full_log.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
sim="$build/sim/kr29-sim"
cli=$(realpath "$build/src/cli/kr29")
command -v gpsbabel >/dev/null || { echo "convert_full_log: gpsbabel is not installed" >&2; exit 1; }
work=$(mktemp -d)
simpid=""
trap '[ -n "$simpid" ] && kill "$simpid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The emulator writes its generated log into the state directory at start.
export KR29_PORT_DIR="$work/ports"
mkdir -p "$KR29_PORT_DIR"
"$sim" --points 262144 --capacity 8388608 --state-dir "$work/state" >"$work/sim.out" 2>/dev/null &
simpid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; simpid=""
cp "$work/state/log.sbp" "$work/full.sbp"

TIMEFORMAT='%R %U %S'
run() {  # prints "wall user system" of one conversion in $work
  local times
  times=$( { time (cd "$work" && "$cli" --quiet convert "$@" full.sbp >/dev/null 2>&1 || true); } 2>&1 )
  tail -n 1 <<<"$times"
}
read -r ownReal ownUser ownSys <<<"$(run --writer gpsbabel --gpsbabel "$work/no-gpsbabel")"
[ -s "$work/full.NMEA" ] && [ -s "$work/full.plt" ] || { echo "convert_full_log: the NMEA and PLT files were not written" >&2; exit 1; }
read -r builtinReal _ _ <<<"$(run --writer builtin)"
[ -s "$work/full.gpx" ] && [ -s "$work/full.kml" ] || { echo "convert_full_log: our GPX and KML were not written" >&2; exit 1; }
read -r real user sys <<<"$(run --writer gpsbabel)"
awk -v r="$real" -v u="$user" -v s="$sys" -v o="$ownReal" -v oc="$(awk -v u="$ownUser" -v s="$ownSys" 'BEGIN { print u + s }')" -v b="$builtinReal" 'BEGIN {
  printf "kr29 convert of 262144 records with GPSBabel: wall %.2f s, CPU %.2f s (GPX and KML side by side)\n", r, u + s
  printf "our part alone (kr29 convert without GPSBabel): %.2f s, %.0f records/s (target < 0.3 s, 1000000 records/s)\n", o, 262144 / o
  # On a shared machine the wall time is mostly other work; the CPU time is not.
  printf "our part alone, CPU time: %.2f s, %.0f records per CPU second\n", oc, 262144 / (oc > 0 ? oc : 0.01)
  printf "all four files by kr29 (--writer builtin): %.2f s (target < 1.0 s)\n", b
}'
