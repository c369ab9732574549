#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The figures of a tools/bench.sh run, one a line ("name<TAB>value<TAB>unit"),
# and which of them moved by more than 5 % from the accepted ones.
#   tools/bench-compare.sh figures BENCH_OUTPUT       the figures of a run
#   tools/bench-compare.sh compare ACCEPTED BENCH_OUTPUT
# Every number bench.sh prints is a figure: of a Google Benchmark line its
# time, its CPU time and each counter (k, M, G taken as 10^3, 10^6, 10^9); of
# any other line each word that is a number, named by the program ("== name"),
# the line with its numbers as '#' and the number's place in it, with the word
# after it (or %) as its unit. compare exits with 1 when a figure moved, is new or is gone.
set -euo pipefail
LC_ALL=C
export LC_ALL

figures() {
  awk '
    function emit(name, value, unit) { gsub(/\t/, " ", name); printf "%s\t%s\t%s\n", name, value, unit }
    function scaled(text,   n, s) {
      n = text; s = 1
      if (n ~ /[kK]$/) s = 1e3; else if (n ~ /M$/) s = 1e6; else if (n ~ /G$/) s = 1e9
      sub(/[kKMG]$/, "", n)
      return n * s
    }
    /^== / { program = substr($0, 4); next }
    $1 ~ /^BM_/ && $3 ~ /^(ns|us|ms|s)$/ {
      emit(program " " $1 " time", $2, $3)
      emit(program " " $1 " CPU", $4, $5)
      for (i = 7; i <= NF; i++) {
        if (split($i, kv, "=") != 2) continue
        unit = kv[2]; value = kv[2]
        sub(/^[0-9.eE+-]+[kKMG]?i?/, "", unit)
        sub(/[^0-9.eE+kKMG-].*$/, "", value)
        emit(program " " $1 " " kv[1], scaled(value), unit)
      }
      next
    }
    {
      # Figures are the words that are numbers, once stripped of brackets and
      # punctuation: "kr29" or a date is none.
      count = split($0, word, /[ ]+/)
      template = ""; n = 0
      for (i = 1; i <= count; i++) {
        w = word[i]; gsub(/^[(]+|[,;:)]+$/, "", w)
        number[i] = w ~ /^-?[0-9]+(\.[0-9]+)?%?$/
        template = template (i > 1 ? " " : "") (number[i] ? "#" : word[i])
      }
      for (i = 1; i <= count; i++) {
        if (!number[i]) continue
        w = word[i]; gsub(/^[(]+|[,;:)]+$/, "", w)
        unit = ""
        if (w ~ /%$/) { unit = "%"; sub(/%$/, "", w) }
        else if (i < count) { unit = word[i + 1]; gsub(/^[(]+|[,;:)]+$/, "", unit); if (number[i + 1]) unit = "" }
        emit(program ": " template " #" ++n, w, unit)
      }
    }' "$1"
}

case "${1:-}" in
figures)
  figures "$2"
  ;;
compare)
  accepted=$2
  [ -f "$accepted" ] || { echo "no accepted figures in $accepted"; exit 1; }
  figures "$3" | awk -F '\t' -v accepted="$accepted" '
    BEGIN {
      while ((getline line < accepted) > 0) {
        split(line, f, "\t")
        if (f[1] == "" || f[1] ~ /^#/) continue
        old[f[1]] = f[2]; oldUnit[f[1]] = f[3]
      }
    }
    {
      seen[$1] = 1
      if (!($1 in old)) { printf "new figure: %s = %s %s\n", $1, $2, $3; status = 1; next }
      if ($3 != oldUnit[$1]) { printf "unit changed: %s: %s %s, now %s %s\n", $1, old[$1], oldUnit[$1], $2, $3; status = 1; next }
      base = old[$1] + 0; now = $2 + 0
      change = base == 0 ? (now == 0 ? 0 : 1) : (now - base) / (base < 0 ? -base : base)
      if (change > 0.05 || change < -0.05) {
        printf "moved %+.1f%%: %s: %s -> %s %s\n", 100 * change, $1, old[$1], $2, $3
        status = 1
      }
    }
    END {
      for (name in old) if (!(name in seen)) { printf "figure gone: %s (was %s %s)\n", name, old[name], oldUnit[name]; status = 1 }
      if (!status) print "no figure moved by more than 5 % from " accepted
      exit status
    }'
  ;;
*)
  echo "usage: $0 figures BENCH_OUTPUT | compare ACCEPTED BENCH_OUTPUT" >&2
  exit 2
  ;;
esac
