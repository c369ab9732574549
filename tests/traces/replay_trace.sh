#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Replays tests/traces/NAME.jsonl: kr29-sim plays the device's side of the
# trace, today's kr29 runs the same procedure against it, and both must end
# well. A change of the host that changes what goes on the line fails here,
# with the exchange that differs on stderr.
#
# With --changed, one byte of a request in the trace is changed first: the
# replay must then fail and name the exchange.
#
# Usage: replay_trace.sh KR29-SIM KR29 NAME [--changed]
set -eu
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
sim=$(absolute "$1") kr29=$(absolute "$2") name=$3 changed=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
line=$(grep "^$name|" "$here/procedures.txt")
replayopts=$(echo "$line" | cut -d'|' -f3)
args=$(echo "$line" | cut -d'|' -f4)
written=$(echo "$line" | cut -d'|' -f5 -s)

work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-replay.XXXXXX")
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
simpid=
mkdir -p "$work/ports"
(cd "$work" && "$here/inputs.sh")
trace="$here/$name.jsonl"
if [ "$changed" = "--changed" ]; then
  # The fourth request: its fifth byte (the message id of a frame) plus one.
  awk 'BEGIN { n = 0 }
       /"event":"send"/ && ++n == 4 {
         match($0, /"hex":"/); at = RSTART + RLENGTH + 8
         d = substr($0, at, 1); i = index("0123456789ABCDEF", d) % 16
         $0 = substr($0, 1, at - 1) substr("0123456789ABCDEF", i + 1, 1) substr($0, at + 1) }
       { print }' "$trace" > "$work/changed.jsonl"
  trace="$work/changed.jsonl"
fi

# shellcheck disable=SC2086
"$sim" --replay "$trace" $replayopts --port-dir "$work/ports" --com 3 > "$work/sim.out" 2> "$work/sim.err" &
simpid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
[ -s "$work/sim.out" ] || { echo "kr29-sim did not start:"; cat "$work/sim.err"; exit 1; }

kr29status=0
# shellcheck disable=SC2086
(cd "$work" && KR29_PORT_DIR="$work/ports" "$kr29" --port COM3 $args) > "$work/kr29.out" 2>&1 || kr29status=$?
kill -TERM "$simpid" 2>/dev/null || true
simstatus=0
wait "$simpid" || simstatus=$?
simpid=

if [ "$changed" = "--changed" ]; then
  if [ "$simstatus" -ne 0 ] && grep -Eq 'replay: exchange [0-9]+ differs: expected .*, received ' "$work/sim.err"; then
    grep 'replay: exchange' "$work/sim.err"
    exit 0
  fi
  echo "a changed request was not found (kr29-sim exit $simstatus):"
  cat "$work/sim.err"
  exit 1
fi
if [ "$simstatus" -ne 0 ] || [ "$kr29status" -ne 0 ]; then
  echo "replay of $name: kr29-sim exit $simstatus, kr29 exit $kr29status"
  echo "--- kr29-sim"; cat "$work/sim.err"
  echo "--- kr29"; cat "$work/kr29.out"
  exit 1
fi
# A download is judged by the file it wrote too, not only by what the host asked for.
if [ -n "$written" ]; then
  expected=$(cat "$here/$name.sha256")
  got=$(sha256sum < "$work/$written" | cut -d' ' -f1) || got="(no file)"
  if [ "$got" != "$expected" ]; then
    echo "replay of $name: $written is not the file recorded (sha256 $got, recorded $expected)"
    exit 1
  fi
fi
echo "replay of $name: every exchange as recorded${written:+, $written as recorded}"
