#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows window and its installer under Wine on a virtual X display, against
# the emulator mapped as COM21 of a fresh Wine prefix:
#  - both programs of the zip answer --version with the build's version;
#  - kr29-updater.exe opens its window with its caption (a screenshot is kept as
#    WINDOWS_GUI_BUILD/kr29-updater-wine.png);
#  - window_wine_test.exe drives the window: port list, Alt+C, the caption with
#    serial number and user, a log download and a firmware update from the
#    file fields, both files in a folder with letters beyond ASCII, Exit; the
#    log is the device's byte for byte, the device then holds the image byte
#    for byte and Wine's registry the COM and BAUD values;
#  - the programs and the installer carry an icon, a version resource and
#    their manifest (python3-pefile reads them back);
#  - as uid 65534 with a prefix of its own: an older build installed, then
#    this one over it (same folder, one Uninstall entry); install and
#    uninstall stop while the window runs, while kr29.exe runs, and while a
#    mark is there that they may not open (foreign_mark.exe, as another
#    account's program shows it); the installed window started in its
#    shortcut's working folder, made unwritable for that user, works in
#    Documents\KR29 (window_wine_test.exe filesGoToTheUsersFolder: download and
#    conversion); uninstalling leaves a file of the user's in the folder and
#    removes the Start menu entry and the Uninstall key.
#  - before that, the zip's kr29.exe with the DLLs beside it against a
#    PostgreSQL cluster on 127.0.0.1 (run as the postgres user) with two
#    emulators (tests/windows/pool_test.sh: pool init over TCP, station --pool
#    over TLS with verify-full), and geotagging (tests/windows/geotag_test.sh:
#    the same GPS tags as the Linux kr29, in a folder named beyond ASCII).
# Usage: tools/test-windows.sh WINDOWS_GUI_BUILD NATIVE_BUILD DIST
# KR29_WINEDEBUG sets WINEDEBUG (default -all); KR29_SKIP_INSTALLER=1 stops
# before the installer part.
set -uo pipefail
build=$(cd "${1:?usage: $0 WINDOWS_GUI_BUILD NATIVE_BUILD DIST}" && pwd)
native=$(cd "${2:?}" && pwd)
dist=$(cd "${3:?}" && pwd)
com=21
uid=65534  # the ordinary user the installer part runs as
serial=4711
user=Wine
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=KR29-Updater-$version-win64
qt=$(sed -n 's/^Qt6_DIR:PATH=//p' "$build/CMakeCache.txt")
qt=${qt%/lib/cmake/Qt6}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# Wine reads Unix file names in the locale's character set: without a UTF-8
# locale (a fresh machine or a service sets none) every name beyond ASCII is
# mangled on its way to the Windows programs.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=${KR29_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
# As the ordinary user, Wine's own loader: Debian's wrapper looks for the 32-bit one.
user_wine=/usr/lib/wine/wine64
user_wineserver=/usr/lib/wine/wineserver64  # the wrapper in /usr/bin refuses -p here
uprefix=
work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-winwindow-XXXXXX")
failures=0
xvfb_pid= sim_pid= app_pid=

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  timeout 30 "$wineserver" -k >/dev/null 2>&1
  [ -n "$uprefix" ] && WINEPREFIX=$uprefix timeout 30 setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    "$user_wineserver" -k >/dev/null 2>&1
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect() { grep -qF -- "$2" "$3" || { fail "$1: no \"$2\" in:"; sed 's/^/    /' "$3"; }; }
# A Windows path for a file of the Linux side (Wine's Z: drive).
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
# wait_window CAPTION SECONDS: the X window of that caption appears.
wait_window() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    xwininfo -root -tree 2>/dev/null | grep -qF "\"$1\"" && return 0
    sleep 0.1
  done
  return 1
}
# close_app: asks the started window to close, then waits for its end.
close_app() {
  timeout 60 "$wine" taskkill /im "$1" >/dev/null 2>&1
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=
}

[ -f "$dist/$name.zip" ] && [ -f "$dist/$name-setup.exe" ] || { echo "no $name package in $dist: make windows"; exit 1; }
for tool in Xvfb xwininfo import unzip lnkinfo setpriv makensis; do
  command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing (make deps-windows)"; exit 1; }
done

. "$(dirname "$0")/xvfb.sh"
start_xvfb 1024x768x24 "$work/xvfb.log" || exit 1

# A fresh prefix; wineboot makes dosdevices/ itself.
timeout 30 "$wineserver" -k >/dev/null 2>&1
rm -rf "$WINEPREFIX"
started=$(date +%s)
timeout 300 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { echo "wineboot failed:"; cat "$work/wineboot.log"; exit 1; }
timeout 60 "$wineserver" -w
# Windows has Tahoma, the form's font; Debian's Wine has it in fonts-wine but
# does not load it from there, so it goes where Windows keeps its fonts.
cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" ||
  { echo "no Tahoma in /usr/share/wine/fonts (make deps-windows installs fonts-wine)"; exit 1; }
"$wineserver" -p >/dev/null 2>&1 </dev/null
timeout 120 "$wine" cmd /c exit >/dev/null 2>&1 </dev/null
echo "prefix ready in $(( $(date +%s) - started )) s"

# The emulator as COM$com.
"$native/sim/kr29-sim" --port-dir "$work/ports" --com 3 --state-dir "$work/state" --serial "$serial" \
  --username "$user" --restart-ms 1000 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
read -r sim_com sim_pty <"$work/sim.out" || { echo "kr29-sim did not start:"; cat "$work/sim.err"; exit 1; }
ln -sfn "$work/ports/$sim_com" "$WINEPREFIX/dosdevices/com$com"
timeout 60 "$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Sim$com" /d "COM$com" /f >/dev/null 2>&1 ||
  fail "could not add COM$com to the serial-port map"
echo "emulator: $sim_com on $sim_pty as COM$com"

echo "-- the zip: both programs' version"
unzip -q "$dist/$name.zip" -d "$work"
app="$work/$name"
(cd "$app" && timeout 60 "$wine" kr29.exe --version >"$work/cli-version.out" 2>&1 </dev/null)
expect "kr29.exe --version" "kr29 $version" "$work/cli-version.out"
(cd "$app" && timeout 60 "$wine" kr29-updater.exe --version >"$work/app-version.out" 2>&1 </dev/null)
expect "kr29-updater.exe --version" "kr29-updater $version" "$work/app-version.out"

echo "-- the window from the zip: caption, screenshot"
started=$(date +%s%N)
(cd "$app" && exec "$wine" kr29-updater.exe >"$work/app.out" 2>&1 </dev/null) &
app_pid=$!
if wait_window "KR29 Updater V1.0B0907A" 60; then
  elapsed=$(( ($(date +%s%N) - started) / 100000000 ))
  echo "window shown after $((elapsed / 10)).$((elapsed % 10)) s"
  sleep 2  # its first paint
  geometry=$(xwininfo -name "KR29 Updater V1.0B0907A" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}')
  echo "X window of the form: $geometry"
  import -window root -crop "$geometry" +repage "$build/kr29-updater-wine.png" || fail "no screenshot"
else
  fail "kr29-updater.exe showed no window \"KR29 Updater V1.0B0907A\""; cat "$work/app.out"
fi
close_app kr29-updater.exe

echo "-- the window driven: ports, Alt+C, caption, log download, firmware update, Exit"
# Letters no ANSI code page holds all of: the window must hand the core UTF-8.
files="$work/Jürgen 日本"
mkdir -p "$files"
head -c 30000 /dev/urandom | tr V v >"$files/new firmware.bin"
printf 'V2.5B1216W\0' | dd of="$files/new firmware.bin" bs=1 seek=64 conv=notrunc status=none
cp "$build/tests/windows/window_wine_test.exe" "$qt/bin/Qt6Test.dll" "$app/"
started=$(date +%s)
(cd "$app" && KR29_TEST_PORT=$com KR29_TEST_FIRMWARE=$(winpath "$files/new firmware.bin") \
   KR29_TEST_LOG=$(winpath "$files/Fahrt Ü.sbp") \
   KR29_TEST_SERIAL=$serial KR29_TEST_USER=$user \
   timeout 300 "$wine" window_wine_test.exe windowConnectsUpdatesAndSavesItsPort \
     -o "$(winpath "$work/window-test.txt"),txt" \
     >"$work/window-test.out" 2>&1 </dev/null)
status=$?
# QTest's own log; under Windows its plain output may go to the debugger instead.
cat "$work/window-test.txt" 2>/dev/null || cat "$work/window-test.out"
[ "$status" -eq 0 ] || fail "window_wine_test.exe: exit status $status"
echo "window test: $(( $(date +%s) - started )) s"
cmp -s "$files/Fahrt Ü.sbp" "$work/state/log.sbp" || fail "the downloaded log differs from the device's"
cmp -s "$files/new firmware.bin" "$work/state/firmware.bin" || fail "the device's flash differs from the image"
timeout 60 "$wine" reg query 'HKCU\Software\TORVALE\KR29FWUP' >"$work/reg.out" 2>/dev/null
tr -d '\r' <"$work/reg.out" >"$work/reg.txt"
grep -Eq "^ +COM +REG_SZ +$com\$" "$work/reg.txt" || { fail "no COM=$com in the registry:"; cat "$work/reg.txt"; }
grep -Eq '^ +BAUD +REG_SZ +[0-9]+$' "$work/reg.txt" || { fail "no BAUD in the registry:"; cat "$work/reg.txt"; }
rm -f "$app/window_wine_test.exe" "$app/Qt6Test.dll"

echo "-- resources: icon, version resource, manifest"
/usr/bin/python3 "$source_dir/tests/windows/resources_check.py" "$version" "$app/kr29.exe" "$app/kr29-updater.exe" \
  --installer "$dist/$name-setup.exe" >"$work/resources.out" 2>&1 ||
  { fail "resources:"; sed 's/^/    /' "$work/resources.out"; }

echo "-- the pool from the zip's kr29.exe (its DLLs beside it, TCP and TLS)"
# kr29 station takes every port of the serial-port map: the pool test's two
# emulators, not this one (Wine's COM1 answers nothing and is ignored).
timeout 60 "$wine" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Sim$com" /f >/dev/null 2>&1
cat >"$work/wine-run.sh" <<RUN
#!/usr/bin/env bash
export WINEPREFIX="$WINEPREFIX"
export WINEDEBUG=$WINEDEBUG
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES"
exec "$wine" "\$@"
RUN
chmod 755 "$work/wine-run.sh"
timeout 600 bash "$source_dir/tests/windows/pool_test.sh" "$native/sim/kr29-sim" "$app/kr29.exe" "$work/wine-run.sh" \
  $((com + 1)) >"$work/pool.out" 2>&1
status=$?
sed 's/^/    /' "$work/pool.out"
[ "$status" -eq 0 ] || fail "the pool under Wine: exit status $status"
timeout 60 "$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Sim$com" /d "COM$com" /f >/dev/null 2>&1 ||
  fail "could not add COM$com to the serial-port map again"

echo "-- geotagging from the zip's kr29.exe, a folder with letters beyond ASCII"
timeout 300 bash "$source_dir/tests/windows/geotag_test.sh" "$native/src/cli/kr29" "$app/kr29.exe" "$work/wine-run.sh" \
  >"$work/geotag.out" 2>&1
status=$?
sed 's/^/    /' "$work/geotag.out"
[ "$status" -eq 0 ] || fail "geotagging under Wine: exit status $status"

[ -n "${KR29_SKIP_INSTALLER:-}" ] && { echo "$failures failure(s)"; exit $((failures > 0)); }

# The installer and the installed window as an ordinary user: uid 65534 with
# a home and a prefix of its own (Wine refuses a prefix another user owns),
# the emulator's pseudo-terminal opened to it.
echo "-- as an ordinary user (uid $uid): prefix"
uhome=$work/home
uprefix=$uhome/prefix
mkdir -p "$uhome/Documents"
chown -R "$uid:$uid" "$uhome"
chmod 755 "$work"
# The emulator's pty of now: the firmware update above restarted it on a new one.
chmod o+rw "$(readlink -f "$work/ports/$sim_com")"
as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups
         env HOME="$uhome" USER=nobody LOGNAME=nobody WINEPREFIX="$uprefix" WINEDEBUG="$WINEDEBUG"
         WINEDLLOVERRIDES="$WINEDLLOVERRIDES" DISPLAY="$DISPLAY")
started=$(date +%s)
timeout 300 "${as_user[@]}" "$user_wine" wineboot -i >"$work/user-wineboot.log" 2>&1 ||
  { fail "wineboot as uid $uid:"; cat "$work/user-wineboot.log"; }
ln -sfn "$work/ports/$sim_com" "$uprefix/dosdevices/com$com"
chown -h "$uid:$uid" "$uprefix/dosdevices/com$com"
# HARDWARE is volatile: a persistent wineserver keeps the port map's value
# (started once the boot's own server has ended, or it would not be the one).
timeout 60 "${as_user[@]}" "$user_wineserver" -w
"${as_user[@]}" "$user_wineserver" -p >/dev/null 2>&1 </dev/null
timeout 60 "${as_user[@]}" "$user_wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Sim$com" /d "COM$com" /f \
  >/dev/null 2>&1 || fail "could not add COM$com to the user's serial-port map"
echo "user prefix ready in $(( $(date +%s) - started )) s"

echo "-- an older build, then this one: same folder, one Uninstall entry"
makensis -V1 -DVERSION=0.9 -DVERSION4=0.9.0.0 -DSOURCE="$build/package/$name" -DLISTS="$build/package/nsis" \
  -DICON="$build/src/app/kr29-updater-resources/kr29-updater.ico" -DOUTFILE="$work/old-setup.exe" \
  "$source_dir/packaging/kr29-updater.nsi" >"$work/old-makensis.log" 2>&1 || fail "no older installer"
cp "$dist/$name-setup.exe" "$work/setup.exe"
chmod a+r "$work/old-setup.exe" "$work/setup.exe"
target="$uprefix/drive_c/Program Files/KR29 Updater"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
timeout 300 "${as_user[@]}" "$user_wine" "$(winpath "$work/old-setup.exe")" /S </dev/null >"$work/old-setup.out" 2>&1 ||
  fail "the older installer failed"
timeout 300 "${as_user[@]}" "$user_wine" "$(winpath "$work/setup.exe")" /S </dev/null >"$work/setup.out" 2>&1 ||
  fail "the installer failed over the older version"
[ -f "$target/kr29.exe" ] && [ -f "$target/styles/qwindowsvistastyle.dll" ] || fail "nothing installed into $target"
timeout 60 "${as_user[@]}" "$user_wine" reg query "$uninstall_key" >"$work/uninstall-keys.out" 2>&1
[ "$(grep -c 'KR29' "$work/uninstall-keys.out")" -eq 1 ] ||
  { fail "not one Uninstall entry:"; cat "$work/uninstall-keys.out"; }
timeout 60 "${as_user[@]}" "$user_wine" reg query "$uninstall_key\\KR29 Updater" >"$work/uninstall-key.out" 2>&1
expect "the entry's version" "$version" "$work/uninstall-key.out"
expect "the entry's folder" 'C:\Program Files\KR29 Updater' "$work/uninstall-key.out"

# expect_stopped WHAT: the installer and the uninstaller both stop (exit
# status 2) and leave the installed files.
expect_stopped() {
  local status
  timeout 120 "${as_user[@]}" "$user_wine" "$(winpath "$work/setup.exe")" /S </dev/null >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "the installer went on while $1 (exit status $status)"
  # _?= runs the uninstaller in place, so its own exit status comes back. It
  # must stand unquoted at the end of the command line: given in pieces, Wine
  # joins them with blanks and quotes none.
  timeout 120 "${as_user[@]}" "$user_wine" 'C:\Program Files\KR29 Updater\Uninstall.exe' /S \
    '_?=C:\Program' 'Files\KR29' 'Updater' </dev/null >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "the uninstaller went on while $1 (exit status $status)"
  [ -f "$target/kr29-updater.exe" ] && [ -f "$target/kr29.exe" ] || fail "the uninstaller removed files while $1"
}
# wait_for TEXT FILE SECONDS: TEXT appears in FILE while the started program
# ($app_pid) runs. Wine's console draws on a terminal with escape sequences
# between the letters and for the blanks: TEXT is looked for without them.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$2" 2>/dev/null | tr -d '\r\n' | grep -qF -- "$1" &&
      kill -0 "$app_pid" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# end_started: waits a little for the started program, then ends it.
end_started() {
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; app_pid=
}

echo "-- install and uninstall stop while the window runs"
(cd "$target" && exec "${as_user[@]}" "$user_wine" kr29-updater.exe >"$work/running-app.out" 2>&1 </dev/null) &
app_pid=$!
if wait_window "KR29 Updater V1.0B0907A" 60; then
  expect_stopped "the window ran"
else
  fail "the installed window did not start"
fi
timeout 60 "${as_user[@]}" "$user_wine" taskkill /im kr29-updater.exe >/dev/null 2>&1
end_started

echo "-- install and uninstall stop while kr29.exe runs"
# kr29.exe clear asks before it clears, on a terminal (script(1) gives it one)
# waiting for the answer, which comes through a FIFO once the check is done.
mkfifo "$work/answer"
(cd "$target" && exec "${as_user[@]}" script -qfec "$user_wine kr29.exe --port COM$com clear" /dev/null \
   <"$work/answer" >"$work/running-cli.out" 2>&1) &
app_pid=$!
exec 3>"$work/answer"
if wait_for "[y/N]" "$work/running-cli.out" 120; then
  expect_stopped "kr29.exe ran"
  printf 'n\r' >&3
else
  fail "kr29.exe clear did not wait for its answer:"; sed 's/^/    /' "$work/running-cli.out"
fi
exec 3>&-
end_started

echo "-- install and uninstall stop while a mark is there they may not open"
# As another account's program shows its mark to an installer elevated with
# an administrator's credentials: ERROR_ACCESS_DENIED is no leave to go on.
cp "$build/tests/windows/foreign_mark.exe" "$work/"
chmod a+r "$work/foreign_mark.exe"
mkfifo "$work/hold"
(exec "${as_user[@]}" "$user_wine" "$(winpath "$work/foreign_mark.exe")" <"$work/hold" >"$work/foreign.out" 2>&1) &
app_pid=$!
exec 4>"$work/hold"
if wait_for "held" "$work/foreign.out" 120; then
  expect_stopped "a mark was there that they may not open"
else
  fail "foreign_mark.exe holds no mark:"; sed 's/^/    /' "$work/foreign.out"
fi
exec 4>&-
end_started

echo "-- the installed window from its shortcut's folder, which the user cannot write"
lnk="$uprefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KR29 Updater/KR29 Updater.lnk"
lnkinfo "$lnk" >"$work/lnk.txt" 2>&1 || fail "no Start menu entry to read"
start_in=$(sed -n 's/^[[:space:]]*Working directory[[:space:]]*:[[:space:]]*//p' "$work/lnk.txt" | tr -d '\r')
[ "$start_in" = 'C:\Program Files\KR29 Updater' ] || { fail "the shortcut starts in \"$start_in\""; cat "$work/lnk.txt"; }
grep -q 'Icon location' "$work/lnk.txt" || fail "the shortcut has no icon"
start_dir="$uprefix/drive_c/${start_in#C:\\}"
start_dir=${start_dir//\\//}
cp "$build/tests/windows/window_wine_test.exe" "$qt/bin/Qt6Test.dll" "$target/"
chmod -R a-w "$target"
(cd "$start_dir" && timeout 300 "${as_user[@]}" KR29_TEST_PORT=$com \
   KR29_TEST_WORK_FOLDER='C:\users\nobody\Documents\KR29' "$user_wine" window_wine_test.exe filesGoToTheUsersFolder -o 'C:\users\nobody\work-folder-test.txt,txt' \
   >"$work/work-folder-test.out" 2>&1 </dev/null)
status=$?
cat "$uprefix/drive_c/users/nobody/work-folder-test.txt" 2>/dev/null || cat "$work/work-folder-test.out"
[ "$status" -eq 0 ] || fail "the window as an ordinary user: exit status $status"
ls "$uhome/Documents/KR29/"*.sbp >/dev/null 2>&1 || ls "$uprefix/drive_c/users/nobody/Documents/KR29/"*.sbp \
  >/dev/null 2>&1 || fail "no downloaded log in the user's Documents\\KR29"
chmod -R u+w "$target"
rm -f "$target/window_wine_test.exe" "$target/Qt6Test.dll"

echo "-- uninstall with a file of the user's in the install folder"
"${as_user[@]}" sh -c 'printf "mine\r\n" >"$1"' sh "$target/my notes.txt"
timeout 120 "${as_user[@]}" "$user_wine" 'C:\Program Files\KR29 Updater\Uninstall.exe' /S </dev/null \
  >"$work/uninstall.out" 2>&1
# The uninstaller runs on from a copy of itself: wait for the programs to go.
for _ in $(seq 600); do [ -e "$target/kr29.exe" ] || break; sleep 0.1; done
for _ in $(seq 100); do [ -e "$target/Uninstall.exe" ] || break; sleep 0.1; done
[ -f "$target/my notes.txt" ] || fail "the uninstaller removed the user's file"
left=$(cd "$target" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./my notes.txt " ] || fail "left in the install folder: $left"
[ ! -e "$lnk" ] || fail "the Start menu entry is still there"
timeout 60 "${as_user[@]}" "$user_wine" reg query "$uninstall_key\\KR29 Updater" >/dev/null 2>&1 &&
  fail "the Uninstall key is still there"
timeout 30 "${as_user[@]}" "$user_wineserver" -k >/dev/null 2>&1

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
