#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# PostgreSQL's client library libpq for x86_64-w64-mingw32 (libpq.dll) with
# OpenSSL's DLLs for TLS, made once per machine into a cache outside the work
# tree, and its folder printed on stdout.
#
# From a prebuilt archive when one with a matching checksum is at hand
# (KR29_LIBPQ_ARCHIVE, default ../shared/cache/... beside the repository),
# otherwise built from Debian's own postgresql-15 and openssl source packages,
# fetched through a private apt configuration: the machine's sources are never
# changed. Each successful build leaves an archive of its result (and its
# checksum) in the cache folder, which can be copied to where the default
# archive is looked for.
#
# The folder holds bin/ (libpq.dll, libssl-3-x64.dll, libcrypto-3-x64.dll),
# lib/ (import libraries, pkgconfig/libpq.pc), include/ (libpq-fe.h and what it
# includes, OpenSSL's headers), share/licenses/ (PostgreSQL's and OpenSSL's
# licence texts) and VERSIONS (the Debian source versions it was built from).
#
# Usage: tools/libpq-mingw.sh [--fetch-only DIR]
#   --fetch-only DIR  only fetch and unpack both sources into DIR
# Environment: KR29_LIBPQ_CACHE (default ~/.cache/kr29), KR29_LIBPQ_ARCHIVE, JOBS.
set -euo pipefail
. "$(dirname "$0")/apt-deb-src.sh"

name=libpq-15-openssl-3-mingw64
cache=${KR29_LIBPQ_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kr29}
prefix=$cache/$name
root=$(cd "$(dirname "$0")/.." && pwd)
archive=${KR29_LIBPQ_ARCHIVE:-$root/../shared/cache/$name-shared.tar.xz}
jobs=${JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
mode=${1:-}

log() { echo "libpq-mingw: $*" >&2; }

# The apt options of a private configuration in $1: the machine's binary
# sources turned into deb-src lines, lists and cache folders of its own.
private_apt() {
  local apt=$1 f
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  if [ ! -s "$apt/sources.list" ]; then
    deb_src_list "$apt/sources.list"
  fi
  [ -s "$apt/sources.list" ] || { log "no apt sources found to derive deb-src entries from"; return 1; }
  apt_opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
            -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Get::List-Cleanup=0)
}

# fetch_source WORK PACKAGE FOLDER_GLOB: the newest source of PACKAGE that the
# machine's sources offer, unpacked (Debian's patches applied) into WORK; its
# folder on stdout. A folder unpacked there by an earlier run is taken as it is.
fetch_source() {
  local work=$1 package=$2 glob=$3 dir
  dir=$(find "$work" -maxdepth 1 -type d -name "$glob" | head -n1)
  if [ -n "$dir" ] && [ -f "$dir/.unpacked" ]; then echo "$dir"; return 0; fi
  private_apt "$work/apt"
  if [ ! -f "$work/apt/.updated" ]; then
    log "reading the source lists (private apt lists in $work/apt)"
    apt-get "${apt_opts[@]}" update -qq >&2
    touch "$work/apt/.updated"
  fi
  # Newest first; a version the lists name but the mirror no longer holds
  # (a security update that moved on, say) gives way to the next.
  local versions version
  versions=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$package" 2>/dev/null |
             sed -n 's/^Version: //p' | sort -u | sort -rV)
  [ -n "$versions" ] || { log "no source of $package in the lists"; return 1; }
  for version in $versions; do
    log "fetching the $package $version source"
    (cd "$work" && apt-get "${apt_opts[@]}" source --only-source -qq "$package=$version" >&2) && break
    rm -rf "$work/${package}_${version%-*}"* "$work/$glob"
    version=
  done
  [ -n "$version" ] || { log "no version of the $package source could be fetched"; return 1; }
  dir=$(find "$work" -maxdepth 1 -type d -name "$glob" | head -n1)
  [ -n "$dir" ] || { log "the $package source did not unpack"; return 1; }
  touch "$dir/.unpacked"
  echo "$dir"
}

# Debian's version of the unpacked source in $1.
source_version() { dpkg-parsechangelog -l "$1/debian/changelog" -S Version; }

# Where the DLLs look for configuration on Windows (OpenSSL's openssl.cnf,
# libpq's pg_service.conf when PGSYSCONFDIR is unset): folders only an
# administrator may make. A folder of this machine or one in the root of a
# drive (C:\usr\local, say) may be made by any user, and a file planted there
# would be read by every program of every user.
openssl_windows_prefix="C:/Program Files/OpenSSL"
postgresql_windows_etc="C:/Program Files/PostgreSQL/etc"

# OpenSSL as shared DLLs: only the libraries and headers, no programs, tests,
# engines or legacy provider module. Built for the Windows prefix above and
# installed through a staging folder into DEST. Each run starts the build afresh.
build_openssl() {
  local src=$1 dest=$2 build=$3 stage=$3/stage
  log "building OpenSSL $(source_version "$src") for MinGW"
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" &&
   "$src/Configure" mingw64 shared no-tests no-engine no-module no-legacy \
     --cross-compile-prefix=$triple- CC=gcc-posix \
     --prefix="$openssl_windows_prefix" --libdir=lib >&2 &&
   make -j"$jobs" build_libs >&2 &&
   make DESTDIR="$stage/" install_dev >&2) || return 1
  mkdir -p "$dest"
  cp -a "$stage/$openssl_windows_prefix/." "$dest/"
  # Its pkg-config files name the Windows prefix: of no use here.
  rm -rf "$dest/lib/pkgconfig"
}

# libpq alone from PostgreSQL's tree: configure for the cross target in a
# folder of its own, then the library and what it needs (the port and common
# code, generated headers), its headers and the server's type headers it
# includes (postgres_ext.h, pg_config_ext.h). The port code's server objects
# include the backend's generated headers (utils/errcodes.h and others), which
# only the backend's own make would make first.
build_libpq() {
  local src=$1 dest=$2 build=$3
  log "building libpq $(source_version "$src") for MinGW"
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" &&
   "$src/configure" --build="$(gcc -dumpmachine)" --host=$triple CC=$triple-gcc-posix \
     --prefix="$dest" --sysconfdir="$postgresql_windows_etc" \
     --with-ssl=openssl --without-readline --without-zlib --without-icu \
     --with-includes="$dest/include" --with-libraries="$dest/lib" >&2 &&
   make -C src/backend generated-headers >&2 &&
   make -C src/interfaces/libpq -j"$jobs" >&2 &&
   make -C src/interfaces/libpq install >&2 &&
   make -C src/include install >&2)
}

case $mode in
  --fetch-only)
    work=$(mkdir -p "$2" && cd "$2" && pwd)
    fetch_source "$work" postgresql-15 'postgresql-15-15*'
    fetch_source "$work" openssl 'openssl-3*'
    exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--fetch-only DIR]" >&2; exit 2 ;;
esac

complete() { [ -f "$1/bin/libpq.dll" ] && [ -f "$1/include/libpq-fe.h" ] && [ -f "$1/VERSIONS" ]; }

if complete "$prefix"; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache"
rm -rf "$prefix.new"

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
  staging=$(mktemp -d "$cache/.$name.XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  tar -xJf "$archive" -C "$staging"
  mv "$staging/$name" "$prefix.new"
else
  log "$problem: building from source"
  # The sources and their builds stay in a work folder that a later run
  # (after a failure, say) takes up again.
  work=$cache/.$name.work
  mkdir -p "$work"
  started=$(date +%s)
  pg=$(fetch_source "$work" postgresql-15 'postgresql-15-15*')
  ssl=$(fetch_source "$work" openssl 'openssl-3*')
  # Built where it finally lies: libpq.pc names its prefix.
  build_openssl "$ssl" "$prefix.new" "$work/build-openssl"
  build_libpq "$pg" "$prefix.new" "$work/build-libpq"
  mkdir -p "$prefix.new/share/licenses"
  cp "$pg/COPYRIGHT" "$prefix.new/share/licenses/PostgreSQL-COPYRIGHT.txt"
  cp "$ssl/LICENSE.txt" "$prefix.new/share/licenses/OpenSSL-LICENSE.txt"
  printf 'postgresql-15 %s\nopenssl %s\n' "$(source_version "$pg")" "$(source_version "$ssl")" >"$prefix.new/VERSIONS"
  # Only what a program that uses libpq links and ships: no static OpenSSL
  # libraries, no second libpq.dll (unstripped, beside its import library).
  rm -f "$prefix.new"/lib/libcrypto.a "$prefix.new"/lib/libssl.a "$prefix.new"/lib/libpq.dll
  $triple-strip --strip-unneeded "$prefix.new"/bin/*.dll
  log "built in $(( $(date +%s) - started )) s"
fi
complete "$prefix.new" || { log "no libpq.dll, libpq-fe.h or VERSIONS in the result"; exit 1; }
# The prefix's own path in libpq.pc, wherever the archive was made.
sed -i "s|^prefix=.*|prefix=$prefix|" "$prefix.new/lib/pkgconfig/libpq.pc"
rm -rf "$prefix"
mv "$prefix.new" "$prefix"
sed -i "s|$prefix.new|$prefix|g" "$prefix/lib/pkgconfig/"*.pc
if [ -n "$problem" ]; then
  # An archive of the result, to be copied where later clean machines look.
  tar -cJf "$cache/$name-shared.tar.xz" -C "$cache" "$name"
  (cd "$cache" && sha256sum "$name-shared.tar.xz" >"$name-shared.tar.xz.sha256")
  rm -rf "$work"
  log "archive: $cache/$name-shared.tar.xz ($(du -h "$cache/$name-shared.tar.xz" | cut -f1))"
fi
echo "$prefix"
