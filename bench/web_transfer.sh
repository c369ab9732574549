#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The page's figures beside kr29's (bench/web_transfer.py): its log download
# and firmware transfer at 46080 B/s, its compressed size and ready time.
# Usage: bench/web_transfer.sh [BUILD_DIR] [WEB_BUILD_DIR]
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/web_transfer.py" "${1:-build}" "${2:-${WEB_BUILD:-build-web}}"
