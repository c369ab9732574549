#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian package on this machine, runs the installed programs,
# validates the desktop entry, removes the package and checks that none of its
# files is left. Needs root (make test runs as root on a fresh machine); a
# kr29-updater package installed before is left alone and the test skipped.
# Usage: tests/package/deb_test.sh PACKAGE.deb
set -uo pipefail
deb=$(realpath "${1:?usage: $0 PACKAGE.deb}")
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
failures=0
fail() { echo "deb-test: FAIL: $*" >&2; failures=$((failures + 1)); }

if [ "$(id -u)" -ne 0 ]; then
  echo "deb-test: SKIPPED: installing a package needs root"
  exit 0
fi
if dpkg -s "$name" >/dev/null 2>&1; then
  echo "deb-test: SKIPPED: $name is already installed here; it is not touched"
  exit 0
fi

# apt-get, so that a dependency missing here is installed with it.
install_log=$(mktemp "${TMPDIR:-/tmp}/kr29-deb-install-XXXXXX.log")
trap 'rm -f "$install_log"' EXIT
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$install_log" 2>&1; then
  cat "$install_log" >&2
  fail "the package did not install"
  exit 1
fi
mapfile -t files < <(dpkg -L "$name")

for program in /usr/bin/kr29 /usr/bin/kr29-updater /usr/bin/kr29-sim; do
  [ -x "$program" ] || fail "$program is not installed"
done
out=$(/usr/bin/kr29 --version 2>&1) || fail "kr29 --version failed: $out"
[[ $out == *"$version"* ]] || fail "kr29 --version says '$out', the package is $version"
out=$(QT_QPA_PLATFORM=offscreen /usr/bin/kr29-updater --version 2>&1) || fail "kr29-updater --version failed: $out"
[[ $out == *"$version"* ]] || fail "kr29-updater --version says '$out', the package is $version"
/usr/bin/kr29-sim --help >/dev/null 2>&1 || fail "kr29-sim --help failed"
missing=$(ldd /usr/bin/kr29 /usr/bin/kr29-updater /usr/bin/kr29-sim | grep 'not found')
[ -z "$missing" ] || fail "libraries not found: $missing"
desktop=/usr/share/applications/kr29-updater.desktop
if [ -f "$desktop" ]; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
else
  fail "$desktop is not installed"
fi
[ -f /usr/share/icons/hicolor/scalable/apps/kr29-updater.svg ] || fail "the window's icon is not installed"
[ -f /usr/share/doc/kr29-updater/README.md ] || fail "the README is not installed"
# Every guide the README links to is installed beside it.
for doc in $(grep -o '](docs/[^)#]*' /usr/share/doc/kr29-updater/README.md | cut -c3- | sort -u); do
  [ -e "/usr/share/doc/kr29-updater/$doc" ] || fail "the README links to $doc, which is not installed"
done
grep -q "^License: BSD-2-clause" /usr/share/doc/kr29-updater/copyright && grep -q "^License: GPL-3.0+" /usr/share/doc/kr29-updater/copyright || fail "no copyright file with the licences"

dpkg --purge "$name" >/dev/null || fail "the package did not remove"
for f in "${files[@]}"; do
  # Folders shared with other packages stay; the package's own files must not.
  if [ -e "$f" ] && [ ! -d "$f" ]; then fail "left behind: $f"; fi
done
[ ! -e /usr/share/doc/kr29-updater ] || fail "left behind: /usr/share/doc/kr29-updater"

if [ $failures -eq 0 ]; then
  echo "deb-test: $name $version installed, ran and removed cleanly (${#files[@]} paths)"
fi
[ $failures -eq 0 ]
