#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Exiv2 for x86_64-w64-mingw32, as static libraries (kr29.exe links its
# runtime statically and ships no DLL), with the expat it needs: made once per
# machine into a cache outside the work tree, and its folder printed on stdout.
#
# From a prebuilt archive when one with a matching checksum is at hand
# (KR29_EXIV2_ARCHIVE, default ../shared/cache/... beside the repository);
# otherwise built from Debian's own exiv2 and expat source packages (the
# versions of the machine's libexiv2-dev and expat), fetched through a private
# apt configuration: the machine's sources are never changed. zlib is Debian's
# libz-mingw-w64-dev. An archive of the result is left in the cache.
#
# Environment: KR29_EXIV2_CACHE (default ~/.cache/kr29), KR29_EXIV2_ARCHIVE, JOBS.
set -euo pipefail
. "$(dirname "$0")/apt-deb-src.sh"

exiv2_version=0.27.6
expat_version=2.5.0
name=exiv2-$exiv2_version-mingw64-static
cache=${KR29_EXIV2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kr29}
prefix=$cache/$name
root=$(cd "$(dirname "$0")/.." && pwd)
archive=${KR29_EXIV2_ARCHIVE:-$root/../shared/cache/$name.tar.xz}
jobs=${JOBS:-$(nproc)}

log() { echo "exiv2-mingw: $*" >&2; }

# Complete once this file is there.
done_mark=$prefix/kr29-exiv2-complete
if [ -f "$done_mark" ]; then
  echo "$prefix"
  exit 0
fi
if [ ! -f /usr/x86_64-w64-mingw32/lib/libz.a ]; then
  log "no zlib for MinGW: install libz-mingw-w64-dev (make deps-windows)"
  exit 1
fi
mkdir -p "$cache"
staging=$(mktemp -d "$cache/.$name.XXXXXX")
trap 'rm -rf "$staging"' EXIT

# Why a prebuilt archive cannot be used, or nothing when it can.
archive_problem() {
  [ -f "$archive" ] || { echo "no prebuilt archive at $archive"; return; }
  [ -f "$archive.sha256" ] || { echo "$archive has no checksum file $archive.sha256"; return; }
  [ "$(sha256sum <"$archive" | cut -d' ' -f1)" = "$(cut -d' ' -f1 <"$archive.sha256")" ] ||
    echo "$archive does not match its checksum"
}

# The machine's apt sources as deb-src lines, in a private configuration in $1.
apt_options() {
  local apt=$1
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  deb_src_list "$apt/sources.list"
  [ -s "$apt/sources.list" ] || { log "no apt sources found to derive deb-src entries from"; return 1; }
}

# apt-get source PACKAGE=VERSION into $1; the unpacked folder on stdout.
fetch_source() {
  local work=$1 package=$2 upstream=$3 exact=$4 apt=$1/apt
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Get::List-Cleanup=0)
  # The installed version first; where a mirror lacks it (a security update's
  # source), another of the same upstream version that the lists offer.
  local version
  for version in "$exact" $(apt-cache "${opts[@]}" showsrc "$package" 2>/dev/null |
                            sed -n "s/^Version: \($upstream.*\)/\1/p"); do
    log "fetching $package $version source"
    if (cd "$work" && apt-get "${opts[@]}" source --only-source -qq "$package=$version" >&2); then
      find "$work" -maxdepth 1 -type d -name "$package-$upstream*" | head -n1
      return 0
    fi
  done
  return 1
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@" >&2
}

rm -rf "$prefix"
problem=$(archive_problem)
if [ -z "$problem" ]; then
  log "unpacking $archive"
  mkdir -p "$prefix"
  tar -xJf "$archive" -C "$prefix"
else
  log "$problem: building from source (a few minutes)"
  apt_options "$staging/apt"
  apt-get -o Dir::Etc::SourceList="$staging/apt/sources.list" -o Dir::Etc::SourceParts="$staging/apt/sources.list.d" \
    -o Dir::State::Lists="$staging/apt/lists" -o Dir::Cache="$staging/apt/cache" -o APT::Get::List-Cleanup=0 \
    update -qq
  expat_exact=$(apt-cache policy expat | sed -n 's/^ *Candidate: //p')
  exiv2_exact=$(dpkg-query -W -f='${Version}' libexiv2-dev)
  expat_src=$(fetch_source "$staging" expat "$expat_version" "$expat_exact")
  exiv2_src=$(fetch_source "$staging" exiv2 "$exiv2_version" "$exiv2_exact")
  [ -n "$expat_src" ] && [ -n "$exiv2_src" ] || { log "the source packages did not unpack"; exit 1; }
  expat_cmake=$expat_src
  [ -f "$expat_cmake/CMakeLists.txt" ] || expat_cmake=$expat_src/expat
  cross_cmake -S "$expat_cmake" -B "$staging/expat-build" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
    -DEXPAT_DTD=OFF
  cmake --build "$staging/expat-build" --parallel "$jobs" >&2
  cmake --install "$staging/expat-build" >&2
  cross_cmake -S "$exiv2_src" -B "$staging/exiv2-build" -DEXIV2_ENABLE_XMP=ON -DEXIV2_ENABLE_PNG=ON \
    -DEXIV2_ENABLE_NLS=OFF -DEXIV2_ENABLE_WEBREADY=OFF -DEXIV2_ENABLE_CURL=OFF -DEXIV2_ENABLE_VIDEO=OFF \
    -DEXIV2_ENABLE_BMFF=OFF -DEXIV2_ENABLE_WIN_UNICODE=OFF -DEXIV2_BUILD_SAMPLES=OFF \
    -DEXIV2_BUILD_EXIV2_COMMAND=OFF -DEXIV2_BUILD_UNIT_TESTS=OFF -DEXIV2_BUILD_DOC=OFF \
    -DEXIV2_ENABLE_DYNAMIC_RUNTIME=OFF -DEXIV2_TEAM_WARNINGS_AS_ERRORS=OFF \
    -DEXPAT_INCLUDE_DIR="$prefix/include" -DEXPAT_LIBRARY="$prefix/lib/libexpat.a" \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a
  cmake --build "$staging/exiv2-build" --parallel "$jobs" >&2
  cmake --install "$staging/exiv2-build" >&2
  # The licences go with the programs (tools/package-windows.sh).
  mkdir -p "$prefix/share/licenses"
  cp "$exiv2_src/COPYING" "$prefix/share/licenses/exiv2-COPYING"
  cp "$expat_cmake/COPYING" "$prefix/share/licenses/expat-COPYING"
  (cd "$prefix" && tar -cJf "$cache/$name.tar.xz" . && sha256sum <"$cache/$name.tar.xz" >"$cache/$name.tar.xz.sha256")
  log "archive of the result: $cache/$name.tar.xz"
fi
[ -f "$prefix/lib/libexiv2.a" ] || { log "no libexiv2.a in the result"; exit 1; }
touch "$done_mark"
echo "$prefix"
