#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Take a number and write the unit's row: four stations at once against a
# throwaway PostgreSQL cluster on a Unix socket (initdb into a temporary
# folder; as the postgres user when run as root). Skipped without PostgreSQL.
# Usage: bench/pool_take.sh [BUILD_DIR] [STATIONS] [TAKES_PER_STATION]
set -euo pipefail
build=${1:-build}
stations=${2:-4}
takes=${3:-1000}
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/initdb" ] || bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -1)
if [ ! -x "$bin/initdb" ]; then
  echo "skipped: PostgreSQL's initdb is not installed"
  exit 0
fi
work=$(mktemp -d)
chmod 755 "$work"
as=()
if [ "$(id -u)" = 0 ]; then
  as=(runuser -u postgres --)
fi
mkdir "$work/pg"
[ ${#as[@]} -gt 0 ] && chown postgres "$work/pg"
chmod 700 "$work/pg"
trap '"${as[@]}" "$bin/pg_ctl" -D "$work/pg" -w -m fast stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"${as[@]}" "$bin/initdb" -D "$work/pg" -A trust -U postgres --no-sync >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$work/pg" -w -l "$work/pg/log" -o "-k $work/pg -c listen_addresses=''" start >/dev/null
url="host=$work/pg dbname=postgres user=postgres"
"$build/src/cli/kr29" pool init "$url" --first 1 >/dev/null
"$build/bench/pool_take" "$url" "$stations" "$takes"
