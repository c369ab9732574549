#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# make demo's script end to end: it succeeds and leaves its files for the user.
# Usage: tests/demo_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/kr29-demo-test-XXXXXX")
trap 'rm -rf "$out"' EXIT
KR29_DEMO_OUT="$out/files" "$(dirname "$0")/../tools/demo.sh" "$build" > "$out/demo.log" 2>&1 || {
  cat "$out/demo.log"
  echo "demo_test: the demo failed" >&2
  exit 1
}
grep -q "The files are kept in $out/files" "$out/demo.log" || { cat "$out/demo.log"; echo "demo_test: no line saying where the files are" >&2; exit 1; }
for name in KR29_demo_firmware.bin demo.sbp demo.NMEA demo.plt demo.gpx demo.kml; do
  [ -s "$out/files/$name" ] || { ls -l "$out/files" >&2 || true; echo "demo_test: $name was not kept" >&2; exit 1; }
done
echo "demo_test: every file kept in the output folder"
