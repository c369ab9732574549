#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Qt's base module for x86_64-w64-mingw32 (shared DLLs), made once per machine
# into a cache outside the work tree, and its folder printed on stdout.
#
# From a prebuilt archive when one with a matching checksum is at hand
# (KR29_QT_ARCHIVE, default ../shared/cache/... beside the repository), otherwise built from
# Debian's own qt6-base source package, the same version as the host tools in
# qt6-base-dev-tools that the cross build runs. The source is fetched through a
# private apt configuration: the machine's sources are never changed.
#
# Usage: tools/qt-mingw.sh [--fetch-only DIR | --configure-only DIR]
#   --fetch-only DIR      only fetch and unpack the source into DIR
#   --configure-only DIR  fetch into DIR and run Qt's configure step, no build
# Environment: KR29_QT_CACHE (default ~/.cache/kr29), KR29_QT_ARCHIVE, JOBS.
set -euo pipefail
. "$(dirname "$0")/apt-deb-src.sh"

version=6.4.2
name=qt6-base-$version-mingw64
cache=${KR29_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kr29}
prefix=$cache/$name
root=$(cd "$(dirname "$0")/.." && pwd)
archive=${KR29_QT_ARCHIVE:-$root/../shared/cache/qt6-base-$version-mingw64-shared.tar.xz}
jobs=${JOBS:-$(nproc)}
mode=${1:-}

log() { echo "qt-mingw: $*" >&2; }

# The source package, through an apt configuration of our own in $1/apt: the
# machine's binary sources plus their deb-src twins, a private list folder.
fetch_source() {
  local work=$1 apt=$1/apt dir
  # Unpacked there by an earlier run: taken as it is.
  dir=$(find "$work" -maxdepth 1 -type d -name "qt6-base-$version*" | head -n1)
  if [ -n "$dir" ] && [ -f "$dir/CMakeLists.txt" ]; then echo "$dir"; return 0; fi
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  deb_src_list "$apt/sources.list"
  [ -s "$apt/sources.list" ] || { log "no apt sources found to derive deb-src entries from"; return 1; }
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Get::List-Cleanup=0)
  # Exactly the version of the host tools, which the cross build runs.
  local exact
  exact=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) || true
  case $exact in
    "$version"*) ;;
    *) log "qt6-base-dev-tools $version is not installed (make deps-windows)"; return 1 ;;
  esac
  log "fetching qt6-base $exact source (private apt lists in $apt)"
  apt-get "${opts[@]}" update -qq
  (cd "$work" && apt-get "${opts[@]}" source --only-source -qq "qt6-base=$exact" >&2)
  dir=$(find "$work" -maxdepth 1 -type d -name "qt6-base-$version*" | head -n1)
  [ -n "$dir" ] || { log "the source package did not unpack"; return 1; }
  echo "$dir"
}

# Qt's configure for MinGW: shared, the modules the window does not use off,
# bundled third-party libraries, host tools from Debian's qt6-base-dev-tools.
configure_source() {
  local src=$1 build=$2
  local toolchain=$build/mingw-toolchain.cmake
  mkdir -p "$build"
  cat >"$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
  local off=() f
  for f in sql network dbus opengl dynamicgl printsupport concurrent xml vulkan icu tabletevent \
           system_zlib system_pcre2 system_png system_jpeg system_freetype system_harfbuzz \
           system_doubleconversion; do
    off+=("-DFEATURE_$f=OFF")
  done
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$3" "${off[@]}" >&2
}

case $mode in
  --fetch-only)
    fetch_source "$(mkdir -p "$2" && cd "$2" && pwd)"
    exit 0 ;;
  --configure-only)
    work=$(mkdir -p "$2" && cd "$2" && pwd)
    src=$(fetch_source "$work")
    configure_source "$src" "$work/build" "$work/install"
    exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--fetch-only DIR | --configure-only DIR]" >&2; exit 2 ;;
esac

if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache"
rm -rf "$prefix.new"
staging=$(mktemp -d "$cache/.$name.XXXXXX")
trap 'rm -rf "$staging"' EXIT

# Why a prebuilt archive cannot be used, or nothing when it can.
archive_problem() {
  [ -f "$archive" ] || { echo "no prebuilt archive at $archive"; return; }
  [ -f "$archive.sha256" ] || { echo "$archive has no checksum file $archive.sha256"; return; }
  [ "$(sha256sum <"$archive" | cut -d' ' -f1)" = "$(cut -d' ' -f1 <"$archive.sha256")" ] ||
    echo "$archive does not match its checksum"
}

problem=$(archive_problem)
if [ -z "$problem" ]; then
  log "unpacking $archive"
  tar -xJf "$archive" -C "$staging"
  # The archive holds the prefix itself or one folder with it.
  top=$staging
  if [ ! -d "$top/lib/cmake/Qt6" ]; then
    top=$(dirname "$(dirname "$(dirname "$(find "$staging" -path '*/lib/cmake/Qt6/Qt6Config.cmake' | head -n1)")")")
  fi
  mv "$top" "$prefix.new"
else
  log "$problem: building from source"
  log "building Qt $version for MinGW from source (30-40 min on two cores)"
  src=$(fetch_source "$staging")
  configure_source "$src" "$staging/build" "$prefix.new"
  cmake --build "$staging/build" --parallel "$jobs" >&2
  cmake --install "$staging/build" >&2
fi
[ -f "$prefix.new/lib/cmake/Qt6/Qt6Config.cmake" ] || { log "no Qt6Config.cmake in the result"; exit 1; }
rm -rf "$prefix"
mv "$prefix.new" "$prefix"
echo "$prefix"
