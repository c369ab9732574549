#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kr29.exe geotag under Wine on a folder with a name beyond ASCII gives the
# photos the same GPS tags as the Linux kr29 on copies of them; the photo
# outside the track, the read-only photo and the text file are left as they
# were, and no temporary file stays.
# Usage: geotag_test.sh NATIVE_KR29 KR29_EXE WINE_RUN
set -uo pipefail
native_kr29=$1 kr29_exe=$2 wine_run=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-wine-geotag-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A log from 2024-06-01 08:00:00 UTC, a record a second for an hour.
python3 - "$work/trip.sbp" <<'PY'
import struct, sys, datetime
start = datetime.datetime(2024, 6, 1, 8, 0, 0)
out = bytearray()
for i in range(3600):
    t = start + datetime.timedelta(seconds=i)
    packed = t.second | t.minute << 6 | t.hour << 12 | t.day << 17 | ((t.year - 2000) * 12 + t.month) << 22
    out += struct.pack('<BBHIIiiiHHhBB', 5, 8, 0, packed, 0, 473700000 + i * 31, 85400000 + i * 47,
                       45000 + i * 3, 500, 9000, 0, 0, 0)
open(sys.argv[1], 'wb').write(out)
PY
for side in linux windows; do
  folder="$work/$side/Fotos vom Ägäis-Urlaub"
  mkdir -p "$folder"
  convert -size 64x48 gradient:orange-navy "$folder/mittag.jpg"
  cp "$folder/mittag.jpg" "$folder/abend.jpg"
  cp "$folder/mittag.jpg" "$folder/später.jpg"
  exiv2 -M"set Exif.Photo.DateTimeOriginal Ascii 2024:06:01 10:20:33" -M"set Exif.Photo.SubSecTimeOriginal Ascii 25" \
    "$folder/mittag.jpg"
  exiv2 -M"set Exif.Photo.DateTimeOriginal Ascii 2024:06:01 12:40:00" \
    -M"set Exif.Photo.OffsetTimeOriginal Ascii +04:00" "$folder/abend.jpg"
  exiv2 -M"set Exif.Photo.DateTimeOriginal Ascii 2024:06:01 23:00:00" "$folder/später.jpg"
  echo "keine Fotos" >"$folder/notiz.txt"
  # Read-only (for Wine: the read-only attribute), taken on the track.
  cp "$folder/mittag.jpg" "$folder/gesperrt.jpg"
  chmod a-w "$folder/gesperrt.jpg"
done
cp -p "$work/windows/Fotos vom Ägäis-Urlaub/später.jpg" "$work/später-vorher.jpg"
cp -p "$work/windows/Fotos vom Ägäis-Urlaub/gesperrt.jpg" "$work/gesperrt-vorher.jpg"

(cd "$work/linux" && "$native_kr29" geotag --camera-zone +02:00 --log ../trip.sbp "Fotos vom Ägäis-Urlaub" \
  >"$work/linux.out" 2>&1)
[ $? -eq 1 ] || { fail "kr29 on Linux: exit status not 1 (the text file)"; cat "$work/linux.out"; }
grep -q "gesperrt.jpg  .*read-only" "$work/linux.out" || { fail "kr29 on Linux: the read-only photo not failed"; cat "$work/linux.out"; }
(cd "$work/windows" && timeout 120 "$wine_run" "$kr29_exe" geotag --camera-zone +02:00 --log ../trip.sbp \
  "Fotos vom Ägäis-Urlaub" >"$work/windows.out" 2>&1 </dev/null)
[ $? -eq 1 ] || { fail "kr29.exe: exit status not 1 (the text file)"; cat "$work/windows.out"; }
grep -q "5 photos: 2 tagged, 1 without a position, 0 with one already, 2 failed" "$work/windows.out" ||
  { fail "kr29.exe: not the summary expected"; cat "$work/windows.out"; }
grep -q "gesperrt.jpg  .*read-only" "$work/windows.out" || { fail "kr29.exe: the read-only photo not failed"; cat "$work/windows.out"; }

for photo in mittag.jpg abend.jpg später.jpg; do
  exiv2 -pa -g GPSInfo "$work/linux/Fotos vom Ägäis-Urlaub/$photo" >"$work/$photo.linux" 2>/dev/null
  exiv2 -pa -g GPSInfo "$work/windows/Fotos vom Ägäis-Urlaub/$photo" >"$work/$photo.windows" 2>/dev/null
  cmp -s "$work/$photo.linux" "$work/$photo.windows" || {
    fail "$photo: the GPS tags differ"
    diff "$work/$photo.linux" "$work/$photo.windows"
  }
done
[ -s "$work/mittag.jpg.windows" ] && [ -s "$work/abend.jpg.windows" ] || fail "kr29.exe wrote no GPS tags"
cmp -s "$work/später-vorher.jpg" "$work/windows/Fotos vom Ägäis-Urlaub/später.jpg" || fail "später.jpg was changed"
cmp -s "$work/gesperrt-vorher.jpg" "$work/windows/Fotos vom Ägäis-Urlaub/gesperrt.jpg" || fail "gesperrt.jpg was changed"
left=$(find "$work/linux" "$work/windows" -name '*.part')
[ -z "$left" ] || fail "temporary files left: $left"
[ "$failures" -eq 0 ] && echo "geotag under Wine: the same tags as on Linux"
exit $((failures > 0))
