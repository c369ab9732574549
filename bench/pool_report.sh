#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kr29 pool report on a big pool: NUMBERS units numbered and written, and RUNS
# runs that took no number (units that failed before they were numbered, all
# under one factory number), in a throwaway PostgreSQL cluster on a Unix socket
# (initdb into a temporary folder; as the postgres user when run as root).
# Prints the best of three reports' wall time. Skipped without PostgreSQL.
# Usage: bench/pool_report.sh [BUILD_DIR] [NUMBERS] [RUNS]
set -euo pipefail
build=${1:-build}
numbers=${2:-100000}
runs=${3:-10000}
# shellcheck source=bench/pool_server.sh
. "$(dirname "$0")/pool_server.sh"
"$build/src/cli/kr29" pool init "$url" --first 1000 >/dev/null
"$bin/psql" -q -X -v ON_ERROR_STOP=1 -v numbers="$numbers" -v runs="$runs" "$url" >/dev/null <<'SQL'
INSERT INTO unit_run (station, port, port_identity, old_serial, number_given, number_new, number_written,
                      username, firmware_before, firmware_after, result, started, finished, run_key)
SELECT 'line-' || (n % 4), 'COM' || (3 + n % 8), '', 123, 999 + n, true, true, '', 'V1.0G0907A', 'V1.1G1216A',
       'PASS', timestamptz '2026-12-01 06:00Z' + n * interval '1 s', timestamptz '2026-12-01 06:01Z' + n * interval '1 s',
       md5('n' || n)
FROM generate_series(1, :numbers) AS n;
SELECT setval('kr29_serial', 999 + :numbers, true);
INSERT INTO unit_run (station, port, port_identity, old_serial, username, firmware_before, firmware_after,
                      result, error, started, finished, run_key)
SELECT 'line-' || (n % 4), 'COM' || (3 + n % 8), '', 123, '', 'V1.0G0907A', 'V1.0G0907A', 'FAIL',
       'built-in test failed: RTC', timestamptz '2026-12-02 06:00Z' + n * interval '1 s',
       timestamptz '2026-12-02 06:01Z' + n * interval '1 s', md5('r' || n)
FROM generate_series(1, :runs) AS n;
ANALYZE unit_run;
SQL
best=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  "$build/src/cli/kr29" pool report "$url" --csv > "$work/report.csv"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
units=$(( $(wc -l < "$work/report.csv") - 1 ))
expected=$(( numbers + runs ))
if [ "$units" -ne "$expected" ]; then
  echo "the report has $units units, not $expected" >&2
  exit 1
fi
LC_ALL=C printf '%d numbers, %d unnumbered runs: report of %d units in %d.%02d s\n' "$numbers" "$runs" "$units" \
  $(( best / 1000 )) $(( best % 1000 / 10 ))
