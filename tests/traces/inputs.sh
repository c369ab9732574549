#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The files the traced procedures read, made the same way every time, in the
# current directory: a 64 KB track image and a small firmware image with its label.
set -eu
yes 'KR29 track image ' | head -c 65536 > track.bin
{ printf 'V2.0B0101A'; yes 'firmware ' | head -c 4086; } > firmware.bin
