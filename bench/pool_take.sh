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
# shellcheck source=bench/pool_server.sh
. "$(dirname "$0")/pool_server.sh"
"$build/src/cli/kr29" pool init "$url" --first 1 >/dev/null
"$build/bench/pool_take" "$url" "$stations" "$takes"
