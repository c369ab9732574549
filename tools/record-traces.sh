#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# make traces: records tests/traces/NAME.jsonl for each procedure of
# tests/traces/procedures.txt (or only those named), each against a fresh
# kr29-sim, so that a change of what the host puts on the line shows in review.
#
# Usage: tools/record-traces.sh BUILD [NAME...]
set -eu
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
traces="$root/tests/traces"
work=$(mktemp -d "${TMPDIR:-/tmp}/kr29-traces.XXXXXX")
trap 'rm -rf "$work"' EXIT

record() {
  name=$1 simopts=$2 args=$3 written=$4
  dir="$work/$name"
  mkdir -p "$dir/ports"
  (cd "$dir" && "$traces/inputs.sh")
  # shellcheck disable=SC2086
  "$build/sim/kr29-sim" $simopts --port-dir "$dir/ports" --com 3 > "$dir/sim.out" 2> "$dir/sim.err" &
  sim=$!
  for _ in $(seq 100); do
    [ -s "$dir/sim.out" ] && break
    sleep 0.1
  done
  # kr29 by its name and the trace by a relative one: the trace names no path of this machine.
  status=0
  # shellcheck disable=SC2086
  (cd "$dir" && PATH="$build/src/cli:$PATH" KR29_PORT_DIR="$dir/ports" \
     kr29 --record trace.jsonl --port COM3 $args) > "$dir/kr29.out" 2>&1 || status=$?
  kill -TERM "$sim"
  wait "$sim" || true
  if [ "$status" -ne 0 ]; then
    echo "$name: kr29 ended with $status"
    cat "$dir/kr29.out" "$dir/sim.err"
    return 1
  fi
  mv "$dir/trace.jsonl" "$traces/$name.jsonl"
  # What kr29 wrote, by its hash: a replay must write the same file.
  if [ -n "$written" ]; then
    sha256sum < "$dir/$written" | cut -d' ' -f1 > "$traces/$name.sha256"
  fi
  echo "recorded $name"
}

grep -v '^#' "$traces/procedures.txt" | while IFS='|' read -r name simopts _ args written; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ]; then
    case " $* " in *" $name "*) ;; *) continue ;; esac
  fi
  record "$name" "$simopts" "$args" "$written"
done
