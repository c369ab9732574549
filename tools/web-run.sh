#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the KR29 page (make web) in headless Chromium against a tty:
#   tools/web-run.sh --tty PATH COMMAND
# COMMAND: info | download [-o FILE] | track [-o FILE] | update IMAGE |
#          convert FILE.sbp | report FILE.sbp | self-test | set-username NAME
# What the page saves lands in the current folder. Prints the page's log area;
# exits non-zero when the page reports a failure.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/web_run.py" "$@"
