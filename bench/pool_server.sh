# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the pool benchmarks (not run by itself): a throwaway PostgreSQL
# cluster on a Unix socket, initdb into a temporary folder (as the postgres
# user when run as root), stopped and removed at exit. Sets bin (PostgreSQL's
# programs), work (the temporary folder) and url; exits 0 with a "skipped"
# line where PostgreSQL is not installed.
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
"${as[@]}" "$bin/initdb" -D "$work/pg" -A trust -U postgres --no-sync --locale=C >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$work/pg" -w -l "$work/pg/log" -o "-k $work/pg -c listen_addresses=''" start >/dev/null
url="host=$work/pg dbname=postgres user=postgres"
