#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# 1000 JPEG photos (1024x768, taken along a two-hour log) geotagged by
# `kr29 geotag` and, on copies of the same photos in the same run, by exiftool
# from the GPX that `kr29 convert` writes of the log: the photos per second of
# each, the CPU time per photo, and kr29's throughput as a multiple of
# exiftool's (target: at least 10).
# Usage: bench/geotag_photos.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
cli=$(realpath "$build/src/cli/kr29")
photos=${PHOTOS:-1000}
for tool in exiftool exiv2 convert python3; do
  command -v "$tool" >/dev/null || { echo "geotag_photos: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A log from 2024-06-01 08:00:00 UTC, a record a second for two hours.
python3 - "$work/trip.sbp" <<'PY'
import struct, sys, datetime
start = datetime.datetime(2024, 6, 1, 8, 0, 0)
out = bytearray()
for i in range(7200):
    t = start + datetime.timedelta(seconds=i)
    year, month = t.year - 2000, t.month
    if month == 12:
        year, month = year + 1, 0
    packed = t.second | t.minute << 6 | t.hour << 12 | t.day << 17 | (year * 12 + month) << 22
    out += struct.pack('<BBHIIiiiHHhBB', 5, 8, 0, packed, 0, 473700000 + i * 31, 85400000 + i * 47,
                       45000 + i, 500, 9000, 0, 0, 0)
open(sys.argv[1], 'wb').write(out)
PY
(cd "$work" && "$cli" --quiet convert --writer builtin trip.sbp >/dev/null)

# Ten photos of different times (UTC+2 camera), each copied to make the set.
mkdir -p "$work/ours" "$work/exiftool"
convert -size 1024x768 plasma:fractal -quality 90 "$work/base.jpg"
for k in $(seq 0 9); do
  cp "$work/base.jpg" "$work/p$k.jpg"
  exiv2 -M"set Exif.Photo.DateTimeOriginal Ascii $(printf '2024:06:01 1%d:%02d:17' $((k / 6)) $(((k % 6) * 9 + 3)))" \
    "$work/p$k.jpg"
done
for i in $(seq 1 "$photos"); do
  cp "$work/p$((i % 10)).jpg" "$work/ours/photo$i.jpg"
  cp "$work/p$((i % 10)).jpg" "$work/exiftool/photo$i.jpg"
done
sync

TIMEFORMAT='%R %U %S'
timed() {  # prints "wall user system" of the command
  local times
  times=$( { time ("$@" >/dev/null 2>&1); } 2>&1 )
  tail -n 1 <<<"$times"
}
read -r ourReal ourUser ourSys <<<"$(timed "$cli" --quiet geotag --camera-zone +02:00 --log "$work/trip.sbp" "$work/ours")"
read -r exReal exUser exSys <<<"$(timed exiftool -q -q -overwrite_original -api GeoMaxIntSecs=300 -api GeoMaxExtSecs=0 \
  -geotag "$work/trip.gpx" '-geotime<${DateTimeOriginal}+02:00' "$work/exiftool")"
tagged=$(exiftool -q -q -T -GPSLatitude "$work/ours" | grep -vc '^-$' || true)
[ "$tagged" -eq "$photos" ] || { echo "geotag_photos: kr29 tagged $tagged of $photos photos" >&2; exit 1; }
awk -v n="$photos" -v r="$ourReal" -v u="$ourUser" -v s="$ourSys" -v er="$exReal" -v eu="$exUser" -v es="$exSys" 'BEGIN {
  printf "kr29 geotag: %d photos in %.2f s wall, %.0f photos/s, CPU %.2f ms per photo\n", n, r, n / r, (u + s) * 1000 / n
  printf "exiftool -geotag: %d photos in %.2f s wall, %.0f photos/s, CPU %.2f ms per photo\n", n, er, n / er, (eu + es) * 1000 / n
  printf "kr29 throughput: %.1f times exiftool'\''s (target: at least 10)\n", er / r
}'
