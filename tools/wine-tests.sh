#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the Windows build's tests under Wine: a fresh prefix inside the build
# folder (no user's prefix is touched), one persistent wineserver for the run
# (the serial-port map the tests add to lives only as long as it), and every
# Wine step under a time limit.
# Usage: tools/wine-tests.sh WINDOWS_BUILD_DIR [ctest arguments...]
set -uo pipefail
build=$(cd "${1:?usage: $0 WINDOWS_BUILD_DIR}" && pwd)
shift
# Wine reads Unix file names in the locale's character set: without a UTF-8
# locale (a fresh machine or a service sets none) every name beyond ASCII is
# mangled on its way to the Windows programs.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)

stop_server() { timeout 30 "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_server EXIT

# A prefix from an earlier run may hold ports and files of its tests: start anew.
stop_server
rm -rf "$WINEPREFIX"
# wineboot creates dosdevices/ itself; making it first leaves a broken prefix.
started=$(date +%s)
if ! timeout 240 "$wine" wineboot -i >"$build/wineboot.log" 2>&1; then
  echo "wine-tests: the Wine prefix could not be set up (see $build/wineboot.log)" >&2
  exit 1
fi
timeout 60 "$wineserver" -w
echo "wine-tests: prefix ready in $(( $(date +%s) - started )) s"
"$wineserver" -p >/dev/null 2>&1 </dev/null
# The first program starts Wine's services, which outlive it. Started here with
# no output of their own, they cannot hold ctest's output pipe open after a test.
timeout 120 "$wine" cmd /c exit >/dev/null 2>&1 </dev/null
status=0
# Each test runs once: a test that fails only sometimes is a fault to find.
(cd "$build" && ctest --output-on-failure --timeout 300 "$@") || status=$?
exit $status
