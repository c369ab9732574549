#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every test: the native build's tests, the same again built with AddressSanitizer
# and UndefinedBehaviorSanitizer, then the Windows build's tests under Wine.
#
# The test runs mostly wait on the emulator and the serial line and leave the
# cores idle, so the sanitizer build and then the Windows cross build run beside
# them in the idle scheduling class (SCHED_IDLE): they get a core only when no
# test wants one, and give it up at once when one wakes. (At nice 19 alone a
# build still delayed the wake-ups of the tests that time the line closely.)
#
# The sanitizer build is the longest of the three and is compiled file by file;
# its debug information is line tables only (-g1), which is what a sanitizer's
# report needs, at a tenth less compile time. Its tests mostly wait longer on
# the emulator than the native ones and use a core less (the Windows build is
# done by then), so one more of them runs at once.
#
# Usage: tools/test.sh   (make test; settings from the Makefile's environment:
#   BUILD SAN_BUILD WIN_BUILD DIST JOBS TEST_JOBS SAN_TEST_JOBS TEST_TIMEOUT CTEST_ARGS)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD:-build}
san=${SAN_BUILD:-build-san}
win=${WIN_BUILD:-build-win}
dist=${DIST:-dist}
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-3}
san_test_jobs=${SAN_TEST_JOBS:-4}
timeout=${TEST_TIMEOUT:-300}
read -r -a ctest_args <<<"${CTEST_ARGS:-}"

step() { echo "== test: $* ($(date +%T))"; }

# What git sees in the work tree before the run: whatever a test leaves there
# (outside the build folders, which .gitignore names) is named at the end.
tree_before=$(git status --porcelain --untracked-files=all 2>/dev/null)

step "native build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
cmake --build "$build" -j"$jobs" || exit 1

# The tests time the serial line closely, and the emulator and the programs
# write small files as they go. Behind gigabytes of a fresh machine's installs
# and of the build still on their way to the disk, such a write waits for
# seconds (the kernel holds back every writer once too much is unwritten), and
# a device's answer comes too late. The disk catches up before the tests.
settle_disk() { step "writing what is pending to the disk"; sync; }
settle_disk

# The sanitizer build, then the Windows build, in the background, each with a
# log of its own; the sanitizer build's exit status goes to a file when it ends.
mkdir -p "$san" "$win"
san_log=$san/background-build.log
san_status=$san/background-build.status
win_log=$win/background-build.log
rm -f "$san_status"
step "sanitizer and Windows builds in the background (logs: $san_log, $win_log)"
# In a process group of its own, so that ending early (a failed step, Ctrl+C)
# can end both builds with it.
setsid chrt --idle 0 nice -n 19 bash -c '
  san=$1 win=$2 native=$3 jobs=$4
  { cmake -S . -B "$san" -DCMAKE_BUILD_TYPE=Debug -DKR29_SANITIZE=ON -DKR29_BENCH=OFF -DCMAKE_UNITY_BUILD=OFF \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 &&
    cmake --build "$san" -j"$jobs"; } >"$san/background-build.log" 2>&1 </dev/null
  echo $? >"$san/background-build.status"
  libpq=$(JOBS=$jobs ./tools/libpq-mingw.sh 2>"$win/background-build.log" </dev/null) &&
  exiv2=$(JOBS=$jobs ./tools/exiv2-mingw.sh 2>>"$win/background-build.log" </dev/null) &&
  cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DKR29_NATIVE_BUILD="$native" -DCMAKE_PREFIX_PATH="$libpq" \
      -DKR29_EXIV2_PREFIX="$exiv2" >>"$win/background-build.log" 2>&1 </dev/null &&
    cmake --build "$win" -j"$jobs" >>"$win/background-build.log" 2>&1 </dev/null' \
  background-builds "$san" "$win" "$root/$build" "$jobs" </dev/null >/dev/null 2>&1 &
background_pid=$!
trap 'kill -- -$background_pid 2>/dev/null' EXIT
status=0

step "native tests"
(cd "$build" && QT_QPA_PLATFORM=offscreen \
  ctest --output-on-failure --timeout "$timeout" -j"$test_jobs" "${ctest_args[@]}") || status=1

step "Debian package"
rm -rf "$dist/deb"; mkdir -p "$dist"
if (cd "$build" && cpack -G DEB -B "$root/$dist/deb" >"$root/$dist/cpack.log" 2>&1); then
  ./tests/package/deb_test.sh "$(ls "$dist"/deb/kr29-updater_*.deb | head -n1)" || status=1
else
  cat "$dist/cpack.log"; echo "test: the Debian package was not built" >&2; status=1
fi

step "waiting for the sanitizer build"
while [ ! -s "$san_status" ] && kill -0 "$background_pid" 2>/dev/null; do sleep 2; done
if [ "$(cat "$san_status" 2>/dev/null)" != 0 ]; then
  tail -n 60 "$san_log"
  echo "test: the sanitizer build failed (whole log: $san_log)" >&2
  exit 1
fi

# The sanitizer run goes in the world users bring rather than the developer's:
# a German desktop (decimal comma, de_DE.UTF-8, which the build made from
# Debian's locale sources into its own folder, so no root is needed and nothing
# depends on the machine's generated locales), a temporary folder whose path
# has a space and non-ASCII letters, and emulators that are bare units (no user
# name, serial number 0, the log memory full). Every test program takes that
# locale at its start, as the programs it starts do. A test that needs the C
# locale, a plain path or the usual unit says so itself.
settle_disk
step "sanitizer tests (de_DE.UTF-8, a temporary folder with a space and umlauts, bare units)"
locales=$root/$san/locale
[ -f "$locales/de_DE.UTF-8/LC_CTYPE" ] ||
  { echo "test: the build made no de_DE.UTF-8 locale (Debian's locales package)" >&2; exit 1; }
world_tmp="$root/$san/tmp/Prüfung Ähre"
rm -rf "$world_tmp"; mkdir -p "$world_tmp"
(cd "$san" && QT_QPA_PLATFORM=offscreen \
  LOCPATH="$locales" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 TMPDIR="$world_tmp" KR29_SIM_PROFILE=bare \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
  ctest --output-on-failure --timeout "$timeout" -j"$san_test_jobs" "${ctest_args[@]}") || status=1

step "waiting for the Windows build"
if ! wait "$background_pid"; then
  tail -n 60 "$win_log"
  echo "test: the Windows build failed (whole log: $win_log)" >&2
  exit 1
fi
trap - EXIT

step "Windows tests under Wine"
./tools/wine-tests.sh "$win" -j"$jobs" "${ctest_args[@]}" || status=1

step "the work tree as the run found it"
left=$(comm -13 <(echo "$tree_before" | sort) <(git status --porcelain --untracked-files=all 2>/dev/null | sort))
if [ -n "$left" ]; then
  echo "test: the run left these in the work tree (git status):" >&2
  echo "$left" >&2
  status=1
fi

step "done: $([ $status -eq 0 ] && echo all passed || echo FAILURES above)"
exit $status
