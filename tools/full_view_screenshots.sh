#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Pictures of the window's full view under Xvfb, for review: kr29-updater
# started with --full beside an emulated device, then each tab as the full
# view's window test leaves it (connected, downloaded, converted, tested).
# Usage: tools/full_view_screenshots.sh BUILD_DIR [OUT_DIR]   (default OUT_DIR: BUILD_DIR/screenshots)
# Fails when kr29-updater --full opens no larger than the default face; ends
# with 77 (skipped) when Xvfb, ImageMagick's import or xwininfo is missing.
set -euo pipefail
build=${1:?usage: tools/full_view_screenshots.sh BUILD_DIR [OUT_DIR]}
out=${2:-$build/screenshots}
app="$build/src/app/kr29-updater"
sim="$build/sim/kr29-sim"
tabs_test="$build/tests/gui/gui_full_view_device"
for f in "$app" "$sim" "$tabs_test"; do
  [ -x "$f" ] || { echo "full_view_screenshots.sh: $f is missing; build first" >&2; exit 1; }
done
for tool in Xvfb import xwininfo; do
  command -v "$tool" >/dev/null || { echo "full_view_screenshots.sh: $tool is missing (make deps)" >&2; exit 77; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-full-view.XXXXXX")
xvfb_pid= app_pid= sim_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A screen the full view fits on.
. "$(dirname "$0")/xvfb.sh"
start_xvfb 1280x1024x24 "$work/xvfb.log"

# The program as a person starts it, with its own ports and settings.
mkdir -p "$work/ports" "$work/config"
KR29_PORT_DIR="$work/ports" "$sim" >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
KR29_PORT_DIR="$work/ports" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
  "$app" --full >"$work/app.log" 2>&1 &
app_pid=$!
title="KR29 Updater V1.0B0907A"
info=
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || { echo "full_view_screenshots.sh: kr29-updater ended early:" >&2; cat "$work/app.log" "$work/xvfb.log" >&2; exit 1; }
  info=$(xwininfo -name "$title" 2>/dev/null) && break
  sleep 0.1
done
[ -n "$info" ] || { echo "full_view_screenshots.sh: no window \"$title\" within 30 s" >&2; exit 1; }
id=$(awk '/Window id:/ { print $4 }' <<<"$info")
width=$(awk '/Width:/ { print $2 }' <<<"$info")
height=$(awk '/Height:/ { print $2 }' <<<"$info")
if [ "$width" -le 500 ] || [ "$height" -le 448 ]; then
  echo "full_view_screenshots.sh: kr29-updater --full opened ${width}x${height}, not in its full view" >&2
  exit 1
fi
# Time to paint once mapped.
sleep "${KR29_SHOT_DELAY:-1}"
import -window "$id" "$out/kr29-updater-full-view.png"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

# Each tab with something to show, on the real X11 platform this time.
if ! QT_QPA_PLATFORM=xcb KR29_SCREENSHOT_DIR="$out" "$tabs_test" >"$work/tabs.log" 2>&1; then
  echo "full_view_screenshots.sh: the full view's window test failed:" >&2
  cat "$work/tabs.log" >&2
  exit 1
fi
echo "kr29-updater --full: ${width}x${height}"
ls -1 "$out"/*.png
