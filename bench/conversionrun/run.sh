#!/bin/bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The window's run against an older window and against the converter's own batch mode, taking
# turns A, B, C, A, B, C ... on two sets of files: 500 small JBIG1 pages, and 40 A4 pages at
# 600 dpi made from ../shared/benchdata/dense600.jbg (skipped when it is absent). Prints the
# median wall and processor time of each (processor time counts the converters too) and the
# ratios to the new window: first of the whole programs (a window program also starts Qt, makes
# its window and fills its list), then of the run alone, from the click on "Start Converting"
# to the run's end, tools and converters included, as each window benchmark times it. The
# machine may be shared: the figures are for orientation.
#
#   bench/conversionrun/run.sh OLD_BENCH NEW_BENCH CONVERTER [rounds]
#
# OLD_BENCH and NEW_BENCH are conversionrun_bench built from two trees; CONVERTER is
# ostrevine-convert with its PlugIns folder beside it.
set -euo pipefail
old=$1 new=$2 converter=$3 rounds=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
benchdata=$here/../../../shared/benchdata
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/small" "$work/a4"
pbmtext -builtin fixed 'Ostrevine bench' | pnmscale -width 200 | pbmtojbg > "$work/page.jbg"
for i in $(seq -w 1 500); do cp "$work/page.jbg" "$work/small/page $i.jbg"; done
sets=(small)
if [ -f "$benchdata/dense600.jbg" ]; then
  for i in $(seq -w 1 40); do cp "$benchdata/dense600.jbg" "$work/a4/page $i.jbg"; done
  sets+=(a4)
else
  echo "no $benchdata/dense600.jbg: the A4 set is skipped" >&2
fi

# Prints "wall_ms cpu_ms" of one command, processor time of it and its children; what the
# command prints goes to $work/said. Timed to the millisecond: the batch's 60 ms would be
# rounded to tens by /usr/bin/time.
timed() {
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" > "$work/said" 2> "$work/errors"; } 2> "$work/time" ||
    { cat "$work/errors" >&2; return 1; }
  cat "$work/errors" >&2
  awk '{ printf "%.1f %.1f\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int(NR / 2) + 1] }'; }

for set in "${sets[@]}"; do
  : > "$work/old" ; : > "$work/new" ; : > "$work/conv" ; : > "$work/oldrun" ; : > "$work/newrun"
  for round in $(seq "$rounds"); do
    rm -rf "$work/out"; timed "$old" "$work/$set" "$work/out" >> "$work/old"
    cat "$work/said" >> "$work/oldrun"
    rm -rf "$work/out"; timed "$new" "$work/$set" "$work/out" >> "$work/new"
    cat "$work/said" >> "$work/newrun"
    rm -rf "$work/out"; mkdir -p "$work/out"
    timed "$converter" -q 85 -out jpeg -truecolors -O "$work/out" -j 2 "$work/$set"/*.jbg >> "$work/conv"
  done
  cw=$(cut -d' ' -f1 "$work/conv" | median); cc=$(cut -d' ' -f2 "$work/conv" | median)
  for what in "whole program" "run alone"; do
    if [ "$what" = "whole program" ]; then o=old n=new; else o=oldrun n=newrun; fi
    ow=$(cut -d' ' -f1 "$work/$o" | median); oc=$(cut -d' ' -f2 "$work/$o" | median)
    nw=$(cut -d' ' -f1 "$work/$n" | median); nc=$(cut -d' ' -f2 "$work/$n" | median)
    echo "| $set ($(ls "$work/$set" | wc -l) files), windows: $what, median of $rounds | wall (ms) | wall / new | processor (ms) | processor / new |"
    echo "|---|---|---|---|---|"
    awk -v ow="$ow" -v oc="$oc" -v nw="$nw" -v nc="$nc" -v cw="$cw" -v cc="$cc" 'BEGIN {
      printf "| older window | %.0f | %.2f | %.0f | %.2f |\n", ow, ow / nw, oc, oc / nc
      printf "| this window | %.0f | 1.00 | %.0f | 1.00 |\n", nw, nc
      printf "| ostrevine-convert -O DIR -j 2 | %.0f | %.2f | %.0f | %.2f |\n", cw, cw / nw, cc, cc / nc
    }'
    echo
  done
done
