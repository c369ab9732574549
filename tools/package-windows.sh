#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Packs the Windows build into DIST: KR29-Updater-<version>-win64.zip (the two
# programs, Qt's DLLs, its Windows platform plugin and its native style, the
# MinGW runtime DLLs Qt and the window were built against, libpq's and
# OpenSSL's DLLs for the pool, the README and the licence notices, all stripped) and the NSIS installer
# KR29-Updater-<version>-win64-setup.exe, which installs and removes exactly
# that file list.
# Usage: tools/package-windows.sh WINDOWS_GUI_BUILD DIST
set -euo pipefail
build=$(cd "${1:?usage: $0 WINDOWS_GUI_BUILD DIST}" && pwd)
dist=${2:?usage: $0 WINDOWS_GUI_BUILD DIST}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
qt=$(sed -n 's/^Qt6_DIR:PATH=//p' "$build/CMakeCache.txt")
qt=${qt%/lib/cmake/Qt6}
[ -n "$version" ] && [ -d "$qt/bin" ] || { echo "package-windows: $build is no configured window build" >&2; exit 1; }
# libpq.dll and the OpenSSL DLLs beside it (tools/libpq-mingw.sh's folder).
libpq_dll=$(sed -n 's/^KR29_LIBPQ_DLL:FILEPATH=//p' "$build/CMakeCache.txt")
libpq=$(dirname "$(dirname "$libpq_dll")")
[ -f "$libpq_dll" ] && [ -f "$libpq/VERSIONS" ] ||
  { echo "package-windows: $build was configured without libpq for MinGW (tools/libpq-mingw.sh)" >&2; exit 1; }
# The runtime DLLs where the compiler that built the programs keeps them.
runtime_dll() {
  local path
  path=$(x86_64-w64-mingw32-g++-posix -print-file-name="$1")
  # An unknown name comes back as it went in.
  [ -f "$path" ] || { echo "package-windows: the MinGW compiler has no $1" >&2; exit 1; }
  echo "$path"
}
runtime=()
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do runtime+=("$(runtime_dll "$dll")"); done

name=KR29-Updater-$version-win64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/licenses"

cp "$build/src/cli/kr29.exe" "$build/src/app/kr29-updater.exe" "$stage/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
# The native look; without it Qt falls back to its classic Windows style.
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "${runtime[@]}" "$stage/"
cp "$libpq"/bin/*.dll "$stage/"
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll "$stage"/styles/*.dll

# Text files with Windows line ends.
text() { sed 's/$/\r/' "$1" >"$2"; }
text "$source_dir/README.md" "$stage/README.txt"
# The guides the README links to (docs/NAME.md).
mkdir -p "$stage/docs"
for f in "$source_dir"/docs/*.md; do text "$f" "$stage/docs/$(basename "$f")"; done
# What ships and under which licence (NOTICE.txt), then the texts: Qt's LGPL-3
# (which builds on GPL-3) and Debian's record of Qt's copyrights, the GCC
# runtime's GPL-3 and exception, winpthreads' MIT, Leaflet's BSD-2.
for f in "$source_dir"/packaging/licenses/*.txt; do text "$f" "$stage/licenses/$(basename "$f")"; done
text /usr/share/common-licenses/LGPL-3 "$stage/licenses/Qt-LGPL-3.txt"
text /usr/share/common-licenses/GPL-3 "$stage/licenses/Qt-GPL-3.txt"
text /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.txt"
text /usr/share/doc/qt6-base-dev/copyright "$stage/licenses/Qt-copyright.txt"
text "$source_dir/LICENSE" "$stage/licenses/KR29-Updater-LICENSE.txt"
# Exiv2, expat and zlib, linked in statically (no DLL of theirs).
exiv2=$("$source_dir/tools/exiv2-mingw.sh")
text "$exiv2/share/licenses/exiv2-COPYING" "$stage/licenses/Exiv2-GPL-2.txt"
text "$exiv2/share/licenses/expat-COPYING" "$stage/licenses/expat-MIT.txt"
text /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licenses/zlib-copyright.txt"
# libpq's PostgreSQL licence and OpenSSL's Apache-2.0, and the versions and
# options they were built from, added to the notice.
text "$libpq/share/licenses/PostgreSQL-COPYRIGHT.txt" "$stage/licenses/PostgreSQL-COPYRIGHT.txt"
text "$libpq/share/licenses/OpenSSL-LICENSE.txt" "$stage/licenses/OpenSSL-Apache-2.0.txt"
postgresql_version=$(sed -n 's/^postgresql-15 //p' "$libpq/VERSIONS")
openssl_version=$(sed -n 's/^openssl //p' "$libpq/VERSIONS")
cat >>"$stage/licenses/NOTICE.txt" <<NOTICE

libpq, PostgreSQL's client library (libpq.dll; used by kr29.exe's pool)
  Licence: the PostgreSQL Licence (PostgreSQL-COPYRIGHT.txt).
  Source: Debian's source package postgresql-15 $postgresql_version, kept at
    https://snapshot.debian.org/package/postgresql-15/${postgresql_version//+/%2B}/
  (or "apt-get source postgresql-15=$postgresql_version"), unmodified.
  Built for x86_64-w64-mingw32 with Debian's MinGW-w64 posix-thread compilers:
    configure --host=x86_64-w64-mingw32 --with-ssl=openssl --without-readline
    --without-zlib --without-icu --sysconfdir="C:/Program Files/PostgreSQL/etc"
  then src/interfaces/libpq alone.

OpenSSL (libssl-3-x64.dll, libcrypto-3-x64.dll; used by libpq.dll for TLS)
  Licence: Apache License 2.0 (OpenSSL-Apache-2.0.txt).
  Source: Debian's source package openssl $openssl_version, kept at
    https://snapshot.debian.org/package/openssl/${openssl_version//+/%2B}/
  (or "apt-get source openssl=$openssl_version"), unmodified.
  Built for x86_64-w64-mingw32 with Debian's MinGW-w64 posix-thread compilers:
    Configure mingw64 shared no-tests no-engine no-module no-legacy
    --prefix="C:/Program Files/OpenSSL"
NOTICE
sed -i 's/\r\?$/\r/' "$stage/licenses/NOTICE.txt"

rm -f "$dist/$name.zip"
(cd "$build/package" && zip -qr -9 "$dist/$name.zip" "$name")
# The installer's file lists, made from the stage: what it installs is exactly
# what its uninstaller removes, folders last and only when empty.
lists=$build/package/nsis
mkdir -p "$lists"
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$lists/files.txt"
(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) >"$lists/folders.txt"
win() { sed 's|/|\\|g'; }
{
  echo 'SetOutPath "$INSTDIR"'
  LC_ALL=C sort "$lists/folders.txt" | win | while IFS= read -r d; do echo "CreateDirectory \"\$INSTDIR\\$d\""; done
  win <"$lists/files.txt" | while IFS= read -r f; do echo "File \"/oname=$f\" \"\${SOURCE}\\$f\""; done
} >"$lists/install.nsh"
{
  win <"$lists/files.txt" | while IFS= read -r f; do echo "Delete \"\$INSTDIR\\$f\""; done
  win <"$lists/folders.txt" | while IFS= read -r d; do echo "RMDir \"\$INSTDIR\\$d\""; done
} >"$lists/uninstall.nsh"
icon=$build/src/app/kr29-updater-resources/kr29-updater.ico
version4=$(echo "$version.0.0.0" | cut -d. -f1-4)  # the version resource's a.b.c.d
makensis -V2 -DVERSION="$version" -DVERSION4="$version4" -DSOURCE="$stage" -DOUTFILE="$dist/$name-setup.exe" \
  -DLISTS="$lists" -DICON="$icon" "$source_dir/packaging/kr29-updater.nsi"
ls -l "$dist/$name.zip" "$dist/$name-setup.exe"
