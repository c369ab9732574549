#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kr29.exe under Wine against kr29-sim: the emulator's pseudo-terminal becomes
# COMn of the Wine prefix (a dosdevices link and a value in the serial-port map),
# then ports, info, download, track-download, selftest, update and convert run
# against it, and what they bring home is compared byte for byte with the
# emulator's state folder. Then the ways a user gets it wrong, and GPX and KML
# with no GPSBabel and with GPSBabel where its installer puts it.
# Usage: end_to_end_test.sh KR29_SIM NATIVE_KR29 KR29_EXE GPSBABEL_EXE WINE_RUN COM_NUMBER
set -uo pipefail
sim=$1 native_kr29=$2 kr29_exe=$3 gpsbabel_exe=$4 wine_run=$5 com=$6
port="COM$com"
prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$wine_run")
work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-wine-XXXXXX")
failures=0
sim_pid=

cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$prefix/dosdevices/com$com"
  timeout 60 "$wine_run" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Sim$com" /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# expect WHAT PATTERN FILE: the file holds the fixed text
expect() { grep -qF -- "$2" "$3" || { fail "$1: no \"$2\" in the output:"; sed 's/^/    /' "$3"; }; }
# run NAME EXPECTED_STATUS ARGS...: kr29.exe under Wine in $work, output in $work/NAME.out
run() {
  local name=$1 want=$2
  shift 2
  (cd "$work" && timeout 120 "$wine_run" "$kr29_exe" "$@" >"$work/$name.out" 2>&1 </dev/null)
  local got=$?
  [ "$got" -eq "$want" ] || { fail "$name: exit status $got, expected $want:"; sed 's/^/    /' "$work/$name.out"; }
}
same() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"; }

[ -n "$prefix" ] && [ -d "$prefix/dosdevices" ] || { echo "no booted Wine prefix ($prefix): run through tools/wine-tests.sh"; exit 1; }

# The emulator, and its port as COMn of the prefix. The link goes through the
# emulator's port folder, so it follows the device when it restarts on a new pty.
"$sim" --port-dir "$work/ports" --com 3 --state-dir "$work/state" --points 3000 --serial 4711 \
  --username Wine --restart-ms 1000 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
read -r sim_com sim_pty <"$work/sim.out" || { echo "kr29-sim did not start:"; cat "$work/sim.err"; exit 1; }
echo "emulator: $sim_com on $sim_pty, COM$com of the Wine prefix"
ln -sfn "$work/ports/$sim_com" "$prefix/dosdevices/com$com"
timeout 60 "$wine_run" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Sim$com" /d "$port" /f >/dev/null 2>&1 ||
  fail "could not add $port to the serial-port map"

echo "-- ports, info"
run ports 0 ports
expect ports "$port" "$work/ports.out"
run info 0 --port "$port" info
expect info "Serial:     000004711" "$work/info.out"
expect info "Username:   Wine" "$work/info.out"
expect info "Log points: 3000" "$work/info.out"

echo "-- download and track-download, compared with the device's memory"
run download 0 --port "$port" download -o "Fahrt Ü.sbp"
same "$work/Fahrt Ü.sbp" "$work/state/log.sbp" "download"
run track 0 --port "$port" track-download
same "$work/KR29_TRK_64KB.bin" "$work/state/track.bin" "track-download"

echo "-- selftest"
run selftest 0 --port "$port" selftest
expect selftest "Battery" "$work/selftest.out"

echo "-- update (restart into the boot loader, YMODEM), compared with the device's flash"
head -c 20000 /dev/urandom | tr V v >"$work/new firmware.bin"
printf 'V2.5B1216W\0' | dd of="$work/new firmware.bin" bs=1 seek=64 conv=notrunc status=none
run update 0 --port "$port" --yes update "new firmware.bin"
expect update "V2.5B1216W" "$work/update.out"
same "$work/new firmware.bin" "$work/state/firmware.bin" "update"
# The device starts its new firmware: its port is away for a moment.
sleep 0.5
for _ in $(seq 100); do [ -e "$work/ports/$sim_com" ] && break; sleep 0.1; done
run info-after 0 --port "$port" info
expect info-after "V2.5B1216W" "$work/info-after.out"

echo "-- convert: our NMEA and PLT equal the Linux build's; GPSBabel gets each name whole"
mkdir -p "$work/native"
cp "$work/Fahrt Ü.sbp" "$work/native/"
(cd "$work/native" && "$native_kr29" convert "Fahrt Ü.sbp" --gpsbabel /nonexistent >/dev/null 2>&1)
export KR29_FAKE_GPSBABEL_LOG="$work/gpsbabel.log"
WINEPATH=$(dirname "$gpsbabel_exe") run convert 0 convert "Fahrt Ü.sbp"
same "$work/Fahrt Ü.NMEA" "$work/native/Fahrt Ü.NMEA" "convert (NMEA)"
same "$work/Fahrt Ü.plt" "$work/native/Fahrt Ü.plt" "convert (PLT)"
expect convert-arguments "Fahrt Ü.NMEA" "$work/gpsbabel.log"
expect convert-arguments "Fahrt Ü.gpx" "$work/gpsbabel.log"
expect convert-arguments "Fahrt Ü.kml" "$work/gpsbabel.log"
[ -s "$work/Fahrt Ü.gpx" ] && [ -s "$work/Fahrt Ü.kml" ] || fail "convert: no GPX or KML file"

echo "-- bad input"
run com0 2 --port COM0 info
expect com0 "Not a port name: COM0" "$work/com0.out"
run com256 2 --port COM256 info
expect com256 "Not a port name: COM256" "$work/com256.out"
run absent 3 --port COM$((com + 1)) info
expect absent "COM$((com + 1)): no such port" "$work/absent.out"
expect absent "kr29 --port COM$((com + 1)) doctor" "$work/absent.out"
KR29_FAKE_GPSBABEL_EXIT=3 WINEPATH=$(dirname "$gpsbabel_exe") run gpsbabel-fails 1 convert --writer gpsbabel "Fahrt Ü.sbp"
# The failure's own words: the progress line names GPSBabel as well.
expect gpsbabel-fails "GPSBabel did not generate" "$work/gpsbabel-fails.out"
expect gpsbabel-fails "exit status 3" "$work/gpsbabel-fails.out"
# By default a GPSBabel that fails leaves the file to our own writer, and says so.
KR29_FAKE_GPSBABEL_EXIT=3 WINEPATH=$(dirname "$gpsbabel_exe") run gpsbabel-fails-auto 0 convert "Fahrt Ü.sbp"
expect gpsbabel-fails-auto "Fahrt Ü.gpx written by kr29 instead" "$work/gpsbabel-fails-auto.out"
expect gpsbabel-fails-auto "Fahrt Ü.kml written by kr29 instead" "$work/gpsbabel-fails-auto.out"
WINEPATH= run gpsbabel-missing 1 convert --writer gpsbabel "Fahrt Ü.sbp"
expect gpsbabel-missing "gpsbabel" "$work/gpsbabel-missing.out"

echo "-- convert with no gpsbabel.exe anywhere: GPX and KML of our own, as the Linux build writes them"
rm -f "$work/Fahrt Ü.gpx" "$work/Fahrt Ü.kml"
WINEPATH= run no-gpsbabel 0 convert "Fahrt Ü.sbp"
expect no-gpsbabel "GPX and KML written by kr29 (GPSBabel not found)" "$work/no-gpsbabel.out"
expect no-gpsbabel "files generated" "$work/no-gpsbabel.out"
same "$work/Fahrt Ü.gpx" "$work/native/Fahrt Ü.gpx" "convert without GPSBabel (GPX)"
same "$work/Fahrt Ü.kml" "$work/native/Fahrt Ü.kml" "convert without GPSBabel (KML)"
xmllint --noout "$work/Fahrt Ü.gpx" "$work/Fahrt Ü.kml" || fail "convert without GPSBabel: GPX or KML not well-formed"

echo "-- GPSBabel where its installer puts it: %ProgramFiles%\\GPSBabel, and the folder its Uninstall entry names"
installed="$prefix/drive_c/Program Files/GPSBabel"
mkdir -p "$installed" && cp "$gpsbabel_exe" "$installed/gpsbabel.exe"
: >"$work/gpsbabel.log"
WINEPATH= run program-files 0 convert "Fahrt Ü.sbp"
expect program-files "GPSBabel writing" "$work/program-files.out"
expect program-files-arguments "Fahrt Ü.gpx" "$work/gpsbabel.log"
rm -rf "$installed"
mkdir -p "$work/Babel Place" && cp "$gpsbabel_exe" "$work/Babel Place/gpsbabel.exe"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\GPSBabel_is1'
timeout 60 "$wine_run" reg add "$uninstall" /v DisplayName /d "GPSBabel 1.8.0" /f >/dev/null 2>&1
timeout 60 "$wine_run" reg add "$uninstall" /v InstallLocation /d "Z:${work//\//\\}\\Babel Place" /f >/dev/null 2>&1
: >"$work/gpsbabel.log"
WINEPATH= run uninstall-entry 0 convert "Fahrt Ü.sbp"
expect uninstall-entry "GPSBabel writing" "$work/uninstall-entry.out"
expect uninstall-entry-arguments "Fahrt Ü.kml" "$work/gpsbabel.log"
timeout 60 "$wine_run" reg delete "$uninstall" /f >/dev/null 2>&1

echo "-- a file given as the port is refused, and left as it was"
printf 'my notes\r\n' >"$work/note.txt"
cp "$work/note.txt" "$work/note.before"
run not-serial 2 --port "Z:${work//\//\\}\\note.txt" info
expect not-serial "not a serial port" "$work/not-serial.out"
same "$work/note.txt" "$work/note.before" "a file given as the port"
# Opening these fails as "access denied", which must not read as a port in use.
cp "$work/note.txt" "$work/read only.txt" && chmod 444 "$work/read only.txt"
run read-only 2 --port "Z:${work//\//\\}\\read only.txt" info
expect read-only "not a serial port" "$work/read-only.out"
mkdir -p "$work/a folder"
run folder 2 --port "Z:${work//\//\\}\\a folder" info
expect folder "not a serial port" "$work/folder.out"
# The same file named with forward slashes, as Windows also reads a path.
run forward-slashes 2 --port "Z:$work/note.txt" info
expect forward-slashes "not a serial port" "$work/forward-slashes.out"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
