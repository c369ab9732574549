#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job against the emulated KR29, from the command line:
#   1. start kr29-sim on a COM port of its own (a temporary port directory)
#   2. update its firmware with a generated sample image carrying a version label
#   3. show the version the device runs afterwards
#   4. download its log and compare it with the device's log.sbp
#   5. convert the log to NMEA, PLT, GPX and KML
# What it makes (firmware image, log, NMEA, PLT, GPX, KML) stays in demo-output/
# of the checkout, which git ignores, or in $KR29_DEMO_OUT; the next run starts it afresh.
# Usage: tools/demo.sh [BUILD_DIR]     (make demo builds first and calls this)
set -euo pipefail

build=${1:-build}
sim="$build/sim/kr29-sim"
kr29="$build/src/cli/kr29"
for program in "$sim" "$kr29"; do
  [ -x "$program" ] || { echo "demo: $program is missing; build first (make build)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-demo-XXXXXX")  # ports and device state
out=${KR29_DEMO_OUT:-"$(cd "$(dirname "$0")/.." && pwd)/demo-output"}
rm -rf "$out"
mkdir -p "$out"
export KR29_PORT_DIR="$work/ports"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# Waits until the emulator's COMn link is there (it goes away while the device restarts).
wait_for_port() {
  for _ in $(seq 1 100); do
    [ -e "$KR29_PORT_DIR/$port" ] && return 0
    sleep 0.1
  done
  echo "demo: $port did not come back" >&2
  return 1
}

step "Starting the emulated KR29 (state in $work/state)"
mkdir -p "$KR29_PORT_DIR"
"$sim" --state-dir "$work/state" > "$work/sim.out" 2> "$work/sim.log" &
sim_pid=$!
for _ in $(seq 1 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
read -r port device < "$work/sim.out" || { echo "demo: kr29-sim did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
echo "$port is $device"
"$kr29" --port "$port" info

step "Making a sample firmware image"
label="V2.0B$(date +%m%d)D"
image="$out/KR29_demo_firmware.bin"
{
  printf 'KR29 demo firmware %s\0' "$label"
  seq 1 12000  # filler, about 60 KB
} > "$image"
echo "$image: $(wc -c < "$image") bytes, version label $label"

step "Updating the firmware (the device restarts into its boot loader: about 20 s)"
"$kr29" --port "$port" update "$image"

step "The device after the update"
wait_for_port
"$kr29" --port "$port" info
if cmp -s "$image" "$work/state/firmware.bin"; then
  echo "The device holds the image byte for byte."
else
  echo "demo: the device's firmware.bin differs from the image" >&2
  exit 1
fi

step "Downloading the log"
"$kr29" --port "$port" --yes download -o "$out/demo.sbp"
if cmp -s "$out/demo.sbp" "$work/state/log.sbp"; then
  echo "The SBP file equals the device's log byte for byte."
else
  echo "demo: the downloaded log differs from the device's log.sbp" >&2
  exit 1
fi

step "Converting the log (NMEA and PLT; GPX and KML through GPSBabel)"
kr29_path=$(realpath "$kr29")  # the conversion writes into the current directory
(cd "$out" && "$kr29_path" convert demo.sbp)

step "The files are kept in $out"
ls -l "$out"
