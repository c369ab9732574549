#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# make gui: the window with an emulated KR29 attached as a COM port.
# Usage: tools/gui.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tools/gui.sh BUILD_DIR}
sim="$build/sim/kr29-sim"
app="$build/src/app/kr29-updater"
for f in "$sim" "$app"; do
  [ -x "$f" ] || { echo "gui.sh: $f is missing; build first" >&2; exit 1; }
done

# A port directory of our own, so the emulator's link does not mix with real ports.
KR29_PORT_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kr29-gui-ports.XXXXXX")
export KR29_PORT_DIR
sim_out="$KR29_PORT_DIR.sim"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$KR29_PORT_DIR" "$sim_out"
}
trap cleanup EXIT INT TERM

"$sim" >"$sim_out" &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$sim_out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "gui.sh: kr29-sim did not start" >&2; exit 1; }
  sleep 0.1
done
read -r com device <"$sim_out" || true
echo "gui.sh: emulator on $com ($device), port directory $KR29_PORT_DIR"
echo "gui.sh: the connection group lies under the firmware panel: Alt+C connects, Alt+E exits; F2 shows every function"
"$app"
