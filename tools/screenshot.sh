#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the window under Xvfb to a PNG, for review.
# Usage: tools/screenshot.sh BUILD_DIR [OUT.png]   (default OUT: BUILD_DIR/kr29-updater.png)
set -euo pipefail
build=${1:?usage: tools/screenshot.sh BUILD_DIR [OUT.png]}
out=${2:-$build/kr29-updater.png}
app="$build/src/app/kr29-updater"
[ -x "$app" ] || { echo "screenshot.sh: $app is missing; build first" >&2; exit 1; }
for tool in Xvfb import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (make deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-shot.XXXXXX")
xvfb_pid=
app_pid=
sim_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/xvfb.sh"
start_xvfb 800x600x24 "$work/xvfb.log"

# Its own port directory and settings, so the picture shows the form as it starts,
# with an emulated device plugged in when the emulator is built.
mkdir -p "$work/ports" "$work/config"
sim="$build/sim/kr29-sim"
if [ -x "$sim" ]; then
  KR29_PORT_DIR="$work/ports" "$sim" >"$work/sim.out" 2>/dev/null &
  sim_pid=$!
  for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
fi
KR29_PORT_DIR="$work/ports" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
  "$app" >"$work/app.log" 2>&1 &
app_pid=$!
sleep "${KR29_SHOT_DELAY:-2}"
kill -0 "$app_pid" 2>/dev/null || { echo "screenshot.sh: kr29-updater ended early:" >&2; cat "$work/app.log" >&2; exit 1; }
import -window root "$out"
echo "$out"
