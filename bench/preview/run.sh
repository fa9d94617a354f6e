#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# How long a preview takes, for an A4 600 dpi JBIG1 page and a JBIG2 text page
# (../shared/benchdata), at the size the preview window asks for (800 x 1130 pixels):
#   bench/preview/run.sh [RUNS]      (default 15 runs)
#
# 1. The converter's preview mode against the same page converted whole, and against the
#    reference tools decoding it and scaling it with netpbm (jbgtopbm or jbig2dec | pamscale):
#    the commands take turns (A, B, C, A, B, C ...), median wall and processor time.
# 2. The preview window (Release build, offscreen): from the file asked for to the page on
#    screen, the files taking turns; the converter runs from the window's own tool folder.
# The machine may be shared: the figures are for orientation, the ratios say more.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=${1:-15}
build=${OSTREVINE_BENCH_BUILD:-$root/build-release}
data=$root/../shared/benchdata
if [ ! -d "$data" ]; then
  echo "bench/preview: ../shared/benchdata is not there" >&2
  exit 77
fi
work=$build/bench-preview
mkdir -p "$work/out"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine-convert ostrevine_jbig_reader \
  ostrevine_bench_interleave preview_bench >/dev/null
convert=$build/bin/ostrevine-convert
interleave=$build/bench/ostrevine_bench_interleave
size="800 1130"

echo "Preview speed, $(nproc) cores, $runs interleaved rounds; medians; ratios to the first line."
echo "Load before: $(cut -d" " -f1-3 /proc/loadavg) (other work on the machine stretches the wall times)"
for page in dense600.jbg p600-text.jb2 p600-generic.jb2; do
  input=$(realpath "$data/$page")
  case $page in
    *.jbg) reference="jbgtopbm $input" ;;
    *) reference="jbig2dec -q -t pbm -o - $input" ;;
  esac
  echo
  echo "### $page"
  echo
  "$interleave" --runs "$runs" --prepare "rm -f $work/out/*" \
    preview "$convert --preview $size $input > /dev/null" \
    "whole page to JPEG" "$convert -q 85 -out jpeg -truecolors -o $work/out/a.jpg $input" \
    "reference + pamscale" "$reference | pamscale -quiet -xyfit $size > /dev/null"
done

echo
echo "### The preview window, from the file asked for to the page on screen"
echo
QT_QPA_PLATFORM=offscreen "$build/bench/preview_bench" --runs "$runs" \
  "$data/dense600.jbg" "$data/p600-text.jb2"
