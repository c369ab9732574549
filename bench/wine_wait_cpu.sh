#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU cost of waiting on Windows, measured under Wine: kr29.exe info against an
# emulator that answers every request only after 2 s, through a COM port of a
# fresh Wine prefix. Counts kr29.exe's own time and, separately, the wineserver's
# (Wine does part of every serial read there; Windows does it in its kernel).
# Usage: bench/wine_wait_cpu.sh [BUILD_DIR] [WINDOWS_BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
win=${2:-build-win}
sim="$build/sim/kr29-sim"
exe="$win/src/cli/kr29.exe"
# make bench does not build for Windows: without that build there is nothing to time.
[ -f "$exe" ] || { echo "skipped: no $exe (make windows-core builds it)"; exit 0; }
exe=$(cd "$(dirname "$exe")" && pwd)/kr29.exe
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
trap 'kill "$simpid" 2>/dev/null || true; timeout 30 "$wineserver" -k 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

timeout 240 "$wine" wineboot -i >/dev/null 2>&1
timeout 60 "$wineserver" -w
"$wineserver" -p >/dev/null 2>&1 </dev/null
timeout 120 "$wine" cmd /c exit >/dev/null 2>&1 </dev/null

"$sim" --port-dir "$work/ports" --delay-ms 2000 >"$work/sim.out" 2>/dev/null &
simpid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
com=$(cut -d' ' -f1 "$work/sim.out")
ln -sfn "$work/ports/$com" "$WINEPREFIX/dosdevices/com7"

# utime + stime of a process, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
server=$(pgrep -f -n "wineserver" || true)
hz=$(getconf CLK_TCK)
server_before=$( [ -n "$server" ] && ticks "$server" || echo 0)
TIMEFORMAT='%R %U %S'
times=$( { time "$wine" "$exe" --quiet --port COM7 info --op test >/dev/null 2>&1 || true; } 2>&1 )
server_after=$( [ -n "$server" ] && ticks "$server" || echo 0)
read -r real user sys <<<"$(tail -n 1 <<<"$times")"
awk -v r="$real" -v u="$user" -v s="$sys" -v sb="$server_before" -v sa="$server_after" -v hz="$hz" 'BEGIN {
  w = (sa - sb) / hz
  printf "kr29.exe info under Wine, every answer 2 s late: wall %.2f s, kr29.exe user %.3f s + system %.3f s = %.2f%% of wall (target < 5%%); wineserver %.3f s = %.2f%%\n", r, u, s, 100 * (u + s) / r, w, 100 * w / r
}'
