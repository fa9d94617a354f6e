#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Our JBIG2 decoder side by side with jbig2dec, in one run on the same machine:
#   bench/jbig2/run.sh [RUNS]        (default 10 runs of each command)
#
# Inputs (from ../shared/benchdata): an A4 600 dpi page of one generic region
# (p600-generic.jb2), the same page as symbols and a text region (p600-text.jb2), and a
# 250-page file made from p600-generic.jb2 by repeating its page with new segment numbers.
# For each input the two decoders take turns (ours, jbig2dec, ours, jbig2dec ...):
#   ours      ostrevine-jbig-decode IN   (decodes every page into rows as the converter asks
#             for them, packed a bit per pixel, and writes nothing)
#   jbig2dec  jbig2dec -t pbm -o /dev/null IN
# and the table gives the median wall and processor (user + system) times, their ratios
# (ours / jbig2dec) and the peak memory. Last, the peak memory of converting the 250-page file
# into 250 JPEG files with ostrevine-convert.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=${1:-10}
data=${OSTREVINE_BENCHDATA:-$root/../shared/benchdata}
build=${OSTREVINE_BENCH_BUILD:-$root/build-release}
if [ ! -f "$data/p600-generic.jb2" ]; then
  echo "the benchmark pages ($data) are not there" >&2
  exit 1
fi
command -v jbig2dec >/dev/null || { echo "jbig2dec is not installed" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine-jbig-decode ostrevine-jbig2-repeat \
  ostrevine-measure ostrevine-convert ostrevine_jbig_reader >/dev/null
work=$build/bench-jbig2
mkdir -p "$work"
measure=$build/bench/ostrevine-measure
ours=$build/bench/ostrevine-jbig-decode
many=$work/p600-generic-250.jb2
"$build/bench/ostrevine-jbig2-repeat" "$data/p600-generic.jb2" 250 "$many"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-22s %9s %9s %6s %9s %9s %6s %8s %8s\n' input "ours ms" "j2d ms" wall \
  "ours cpu" "j2d cpu" cpu "ours MiB" "j2d MiB"
for input in "$data/p600-generic.jb2" "$data/p600-text.jb2" "$many"; do
  : >"$work/ours" && : >"$work/theirs"
  # One run of each first, untimed, so that both start with the file in the page cache.
  "$measure" "$ours" "$input" >/dev/null
  "$measure" jbig2dec -t pbm -o /dev/null "$input" >/dev/null
  for ((i = 0; i < runs; i++)); do
    "$measure" "$ours" "$input" >>"$work/ours"
    "$measure" jbig2dec -t pbm -o /dev/null "$input" >>"$work/theirs"
  done
  ow=$(cut -d' ' -f1 "$work/ours" | median)
  oc=$(cut -d' ' -f2 "$work/ours" | median)
  om=$(cut -d' ' -f3 "$work/ours" | median)
  tw=$(cut -d' ' -f1 "$work/theirs" | median)
  tc=$(cut -d' ' -f2 "$work/theirs" | median)
  tm=$(cut -d' ' -f3 "$work/theirs" | median)
  awk -v n="$(basename "$input")" -v ow="$ow" -v oc="$oc" -v om="$om" -v tw="$tw" -v tc="$tc" \
    -v tm="$tm" 'BEGIN { printf "%-22s %9.1f %9.1f %5.2fx %9.1f %9.1f %5.2fx %8.1f %8.1f\n",
      n, ow / 1000, tw / 1000, ow / tw, oc / 1000, tc / 1000, oc / tc, om / 1024, tm / 1024 }'
done

# The whole conversion of 250 pages: one page in memory at a time.
: >"$work/convert"
for ((i = 0; i < 3; i++)); do
  rm -rf "$work/out" && mkdir "$work/out"
  "$measure" "$build/bin/ostrevine-convert" -q 85 -out jpeg -truecolors -o "$work/out/page.jpg" \
    "$many" >>"$work/convert"
done
pages=$(find "$work/out" -name '*.jpg' | wc -l)
cw=$(cut -d' ' -f1 "$work/convert" | median)
cm=$(cut -d' ' -f3 "$work/convert" | median)
awk -v p="$pages" -v w="$cw" -v m="$cm" 'BEGIN {
  printf "ostrevine-convert, 250-page file: %d JPEG files, %.1f s, peak %.1f MiB\n", p, w / 1e6, m / 1024 }'
rm -rf "$work/out"
