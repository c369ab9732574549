#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs each libFuzzer target for SECONDS, starting from its kept corpus
# (fuzz/corpus/NAME). What it adds and any crash, hang or leak it finds go to
# BUILD/findings/NAME; the tree is left as it was. Exit status 1 when a target failed.
# Usage: tools/fuzz.sh BUILD SECONDS NAME...
set -uo pipefail
build=$1
seconds=$2
shift 2
status=0
for name in "$@"; do
  out="$build/findings/$name"
  mkdir -p "$out/corpus"
  echo "== $name: ${seconds} s"
  # -timeout: an input taking this long is a hang and is kept as one.
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/" "$out/corpus" "fuzz/corpus/$name" >"$out/log.txt" 2>&1
  result=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/log.txt"
  if [ $result -ne 0 ]; then
    status=1
    grep -E '^==[0-9]+==ERROR|SUMMARY|fuzz check failed|Test unit written' "$out/log.txt"
    echo "$name FAILED: see $out/log.txt"
  fi
done
exit $status
