#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kr29.exe's pool under Wine: a throwaway PostgreSQL cluster on the loopback
# address (TCP, TLS with a certificate made for the test), kr29.exe pool init
# over plain TCP, then kr29.exe station --pool with sslmode=verify-full against
# two emulators as COMn and COMn+1 of the Wine prefix: each device gets a
# number of its own from --first on and each number has its row, written over
# TLS. A certificate from another authority is refused.
# The cluster runs as the postgres user when this runs as root, else as the
# user who runs it (tools/test-windows.sh runs it as an ordinary user).
# Exit status 77 (skipped) without PostgreSQL's server programs.
# Usage: pool_test.sh KR29_SIM KR29_EXE WINE_RUN COM_NUMBER
set -uo pipefail
sim=$1 kr29_exe=$2 wine_run=$3 com=$4
prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$wine_run")
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/initdb" ] || bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -n1)
[ -x "$bin/initdb" ] || { echo "skipped: PostgreSQL's initdb is not installed (Debian: postgresql)"; exit 77; }
[ -n "$prefix" ] && [ -d "$prefix/dosdevices" ] || { echo "no booted Wine prefix ($prefix)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-winpool-XXXXXX")
chmod 755 "$work"
as=()
[ "$(id -u)" = 0 ] && as=(runuser -u postgres --)
failures=0
sim_pids=()
pg=$work/pg
ports=("COM$com" "COM$((com + 1))")

cleanup() {
  local pid n
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for n in "$com" "$((com + 1))"; do
    rm -f "$prefix/dosdevices/com$n"
    timeout 60 "$wine_run" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Pool$n" /f >/dev/null 2>&1
  done
  "${as[@]}" "$bin/pg_ctl" -D "$pg/data" -w -m fast stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect() { grep -qF -- "$2" "$3" || { fail "$1: no \"$2\" in:"; sed 's/^/    /' "$3"; }; }
# run NAME EXPECTED_STATUS ARGS...: kr29.exe in $work, output in $work/NAME.out
run() {
  local name=$1 want=$2
  shift 2
  (cd "$work" && timeout 180 "$wine_run" "$kr29_exe" "$@" >"$work/$name.out" 2>&1 </dev/null)
  local got=$?
  [ "$got" -eq "$want" ] || { fail "$name: exit status $got, expected $want:"; sed 's/^/    /' "$work/$name.out"; }
}
# A path of the Linux side as Windows sees it, as a value of a libpq
# connection string: quoted (it may hold blanks), forward slashes (a backslash
# or a quote would need a backslash before it).
conninfo_path() { echo "'Z:$1'"; }

# The server's certificate for localhost and 127.0.0.1, its own authority;
# another one that did not sign it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/server.key" -out "$work/server.crt" \
  >/dev/null 2>&1 || { echo "openssl req failed"; exit 1; }
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$work/other.key" \
  -out "$work/other.crt" >/dev/null 2>&1 || { echo "openssl req failed"; exit 1; }

mkdir "$pg"
chmod 700 "$pg"
[ ${#as[@]} -gt 0 ] && chown postgres "$pg"
"${as[@]}" "$bin/initdb" -D "$pg/data" -A trust -U postgres --no-sync --locale=C >"$work/initdb.log" 2>&1 ||
  { echo "initdb failed:"; cat "$work/initdb.log"; exit 1; }
# A free port on the loopback address (asked of the system, then given back).
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# TCP alone (no Unix socket), TLS with the certificate above (server.crt and
# server.key in the data folder are the server's defaults).
cp "$work/server.crt" "$work/server.key" "$pg/data/"
cat >>"$pg/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = ''
ssl = on
fsync = off
log_connections = on
CONF
[ ${#as[@]} -gt 0 ] && chown -R postgres "$pg/data"
chmod 600 "$pg/data/server.key"
"${as[@]}" "$bin/pg_ctl" -D "$pg/data" -w -l "$pg/log" start >"$work/pg_ctl.log" 2>&1 ||
  { echo "the cluster did not start:"; cat "$work/pg_ctl.log" "$pg/log"; exit 1; }
psql=("$bin/psql" -X -q -At -h 127.0.0.1 -p "$port" -U postgres -d postgres)
tcp="host=127.0.0.1 port=$port dbname=postgres user=postgres sslmode=disable"
tls="host=localhost hostaddr=127.0.0.1 port=$port dbname=postgres user=postgres sslmode=verify-full"
echo "cluster on 127.0.0.1:$port"

# The emulators (factory numbers below the pool's first, which a fresh unit
# shows), each as a COM port of the prefix (through its port folder:
# the link follows a device that restarts on a new pty).
for i in 0 1; do
  n=$((com + i))
  "$sim" --port-dir "$work/ports$i" --com 3 --state-dir "$work/state$i" --serial 123 --username Wine \
    --restart-ms 1000 >"$work/sim$i.out" 2>"$work/sim$i.err" &
  sim_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/sim$i.out" ] && break; sleep 0.1; done
  read -r sim_com sim_pty <"$work/sim$i.out" || { echo "kr29-sim did not start:"; cat "$work/sim$i.err"; exit 1; }
  ln -sfn "$work/ports$i/$sim_com" "$prefix/dosdevices/com$n"
  timeout 60 "$wine_run" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "KR29Pool$n" /d "COM$n" /f >/dev/null 2>&1 ||
    fail "could not add COM$n to the serial-port map"
  echo "emulator: $sim_com on $sim_pty as COM$n"
done

echo "-- pool init over TCP"
run init 0 pool init "$tcp" --first 500
[[ "$("${psql[@]}" -c 'SELECT version FROM kr29_schema' 2>&1)" =~ ^[0-9]+$ ]] || fail "pool init made no schema"

echo "-- station --pool over TLS (verify-full), two devices"
started=$(date +%s%N)
run station 0 station --once --pool "$tls application_name=kr29-station sslrootcert=$(conninfo_path "$work/server.crt")" \
  --station wine-line --report "station report.csv"
echo "station: $(( ($(date +%s%N) - started) / 1000000 )) ms"
numbers=()
for port_name in "${ports[@]}"; do
  run "info-$port_name" 0 --port "$port_name" info
  numbers+=("$(sed -n 's/^Serial: *0*\([0-9]\+\).*/\1/p' "$work/info-$port_name.out" | tr -d '\r')")
done
got=$(printf '%s\n' "${numbers[@]}" | sort -n | tr '\n' ' ')
[ "$got" = "500 501 " ] || fail "the devices hold the numbers '$got', not 500 and 501"
rows=$("${psql[@]}" -c "SELECT number_given, station, number_new, number_written, result FROM unit_run ORDER BY number_given" 2>&1)
want=$'500|wine-line|t|t|PASS\n501|wine-line|t|t|PASS'
[ "$rows" = "$want" ] || { fail "the pool's rows:"; echo "$rows" | sed 's/^/    /'; }
# Every connection the station made was encrypted (its name set in the address).
grep 'connection authorized' "$pg/log" | grep 'application_name=kr29-station' >"$work/station-connections.txt"
[ -s "$work/station-connections.txt" ] || { fail "no connection of the station in the server's log:"; cat "$pg/log"; }
grep -v 'SSL enabled' "$work/station-connections.txt" >"$work/plain.txt" &&
  { fail "the station connected without TLS:"; sed 's/^/    /' "$work/plain.txt"; }

echo "-- verify-full against another authority: refused"
run report-other 1 pool report "$tls sslrootcert=$(conninfo_path "$work/other.crt")"
expect report-other "certificate verify failed" "$work/report-other.out"
run report-tls 0 pool report "$tls sslrootcert=$(conninfo_path "$work/server.crt")" --csv
expect report-tls "wine-line" "$work/report-tls.out"

[ "$failures" -eq 0 ] && echo "all passed" || echo "$failures failure(s)"
exit $((failures > 0))
