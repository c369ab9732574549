#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The pool's take (bench/pool_take.cpp) on Windows, measured under Wine, beside
# the Linux build's on the same throwaway PostgreSQL cluster over the same
# transport: TCP on 127.0.0.1 (a Windows station has no Unix socket to its
# server). pool_take.exe runs in a fresh Wine prefix with libpq.dll and
# OpenSSL's DLLs beside it. Skipped without the Windows build or PostgreSQL.
# Usage: bench/wine_pool_take.sh [BUILD_DIR] [WINDOWS_BUILD_DIR] [STATIONS] [TAKES_PER_STATION]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
win=${2:-build-win}
stations=${3:-4}
takes=${4:-1000}
exe=$win/tests/windows/pool_take.exe
# make bench does not build for Windows: without that build there is nothing to time.
[ -f "$exe" ] || { echo "skipped: no $exe (make windows-core builds it)"; exit 0; }
exe=$(cd "$(dirname "$exe")" && pwd)/pool_take.exe
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/initdb" ] || bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -n1)
[ -x "$bin/initdb" ] || { echo "skipped: PostgreSQL's initdb is not installed"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-winpooltake-XXXXXX")
chmod 755 "$work"
as=()
[ "$(id -u)" = 0 ] && as=(runuser -u postgres --)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
trap '"${as[@]}" "$bin/pg_ctl" -D "$work/pg" -w -m fast stop >/dev/null 2>&1 || true
      timeout 30 "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir "$work/pg"
[ ${#as[@]} -gt 0 ] && chown postgres "$work/pg"
chmod 700 "$work/pg"
"${as[@]}" "$bin/initdb" -D "$work/pg" -A trust -U postgres --no-sync >/dev/null
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as[@]}" "$bin/pg_ctl" -D "$work/pg" -w -l "$work/pg/log" \
  -o "-k $work/pg -c listen_addresses=127.0.0.1 -p $port" start >/dev/null
url="host=127.0.0.1 port=$port dbname=postgres user=postgres sslmode=disable"
"$build/src/cli/kr29" pool init "$url" --first 1 >/dev/null

timeout 240 "$wine" wineboot -i >/dev/null 2>&1
timeout 60 "$wineserver" -w
"$wineserver" -p >/dev/null 2>&1 </dev/null
timeout 120 "$wine" cmd /c exit >/dev/null 2>&1 </dev/null

echo "Linux, TCP on 127.0.0.1: $("$build/bench/pool_take" "$url" "$stations" "$takes")"
echo "Windows under Wine, TCP on 127.0.0.1: $("$wine" "$exe" "$url" "$stations" "$takes" | tr -d '\r')"
