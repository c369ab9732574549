#!/usr/bin/env bash
# Packs the Windows build into DIST: KR29-Updater-<version>-win64.zip (the two
# programs, Qt's DLLs and its Windows platform plugin, the MinGW runtime DLLs
# Qt and the window were built against, the README and the licence texts, all
# stripped) and the NSIS installer KR29-Updater-<version>-win64-setup.exe.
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
mkdir -p "$stage/platforms" "$stage/licenses"

cp "$build/src/cli/kr29.exe" "$build/src/app/kr29-updater.exe" "$stage/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "${runtime[@]}" "$stage/"
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll

# Text files with Windows line ends.
text() { sed 's/$/\r/' "$1" >"$2"; }
text "$source_dir/README.md" "$stage/README.txt"
# Qt: LGPL-3 (which builds on GPL-3) and Debian's record of Qt's copyrights.
text /usr/share/common-licenses/LGPL-3 "$stage/licenses/Qt-LGPL-3.txt"
text /usr/share/common-licenses/GPL-3 "$stage/licenses/Qt-GPL-3.txt"
text /usr/share/doc/qt6-base-dev/copyright "$stage/licenses/Qt-copyright.txt"
[ -f "$source_dir/LICENSE" ] && text "$source_dir/LICENSE" "$stage/licenses/KR29-Updater-LICENSE.txt"

rm -f "$dist/$name.zip"
(cd "$build/package" && zip -qr -9 "$dist/$name.zip" "$name")
makensis -V2 -DVERSION="$version" -DSOURCE="$stage" -DOUTFILE="$dist/$name-setup.exe" \
  "$source_dir/packaging/kr29-updater.nsi"
ls -l "$dist/$name.zip" "$dist/$name-setup.exe"
