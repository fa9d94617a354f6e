#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Benchmark of ostrevine-convert against its peers, all in one run on the same machine:
#   bench/converter/run.sh [RUNS]        (default 10 timed runs per command)
#
# Makes the pages (a 1728x2376 fax page, A4 text at 300 and 600 dpi, an 8-plane 1200x900 grey
# image, a 4-page JBIG2 file), then measures, the commands taking turns (A, B, A, B ...), the
# median wall time, processor time and peak memory (largest process) of:
#   ours        ostrevine-convert -q 85 -out jpeg -truecolors -o OUT IN
#   ImageMagick convert IN -quality 85 -type TrueColor OUT
#   GraphicsMagick gm convert IN -quality 85 -type TrueColor OUT
#   pipeline    jbgtopbm IN | ppmtoppm | cjpeg -quality 85 > OUT  (jbig2dec for JBIG2,
#               every page)
#   decode      jbgtopbm IN > /dev/null  (jbig2dec for JBIG2)
#   encode      cjpeg -quality 85 of the same raster (as ppmtoppm writes it)
# and prints a table per input with our times as ratios to each. ImageMagick and
# GraphicsMagick read no JBIG2. Needs the packages of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=${1:-10}
build=${OSTREVINE_BENCH_BUILD:-$root/build-release}
work=$build/bench-converter
mkdir -p "$work"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine-convert ostrevine_jbig_reader \
  ostrevine-jbig2-write >/dev/null
ours=$build/bin/ostrevine-convert
writer=$build/tests/ostrevine-jbig2-write

# --- inputs ---------------------------------------------------------------------------
# shellcheck source=bench/converter/pages.sh
source "$root/bench/converter/pages.sh"
make_pages "$work" "$writer"

# The rasters the encode-only lines start from: what ppmtoppm hands to cjpeg.
for name in fax a4-300 a4-600 grey; do
  [ -f "$work/$name.ppm" ] || jbgtopbm "$work/$name.jbg" | ppmtoppm >"$work/$name.ppm"
done
[ -f "$work/four-1.ppm" ] || (cd "$work" && jbig2dec -t pbm -o - four.jb2 |
  pamsplit -quiet - four-%d.pbm && for i in 1 2 3 4; do ppmtoppm <"four-$((i - 1)).pbm" >"four-$i.ppm"; done)

# --- measurements -------------------------------------------------------------------------
# shellcheck source=bench/converter/serialsum.sh
source "$root/bench/converter/serialsum.sh"
out=$work/out
mkdir -p "$out"
cmake --build "$build" --target ostrevine_bench_interleave >/dev/null
interleave=$build/bench/ostrevine_bench_interleave

describe() {
  case $1 in
    fax) echo "fax page 1728x2376 (JBIG1)" ;;
    a4-300) echo "A4 300 dpi text 2480x3508 (JBIG1)" ;;
    a4-600) echo "A4 600 dpi text 4960x7014 (JBIG1)" ;;
    grey) echo "8-plane grey 1200x900 (JBIG1)" ;;
    four) echo "4 fax pages (JBIG2)" ;;
  esac
}
echo "ostrevine-convert against its peers, $(nproc) cores, $runs rounds, the tools taking turns;"
echo "medians; peak memory of the largest process; ratio = our time / theirs (below 1: faster)."
for name in fax a4-300 a4-600 grey; do
  in=$work/$name.jbg
  echo
  echo "### $(describe "$name")"
  echo
  table=$("$interleave" --runs "$runs" --first-over --prepare "rm -f $out/*" \
    ours "$ours -q 85 -out jpeg -truecolors -o $out/o.jpg $in" \
    ImageMagick "convert $in -quality 85 -type TrueColor $out/o.jpg" \
    GraphicsMagick "gm convert $in -quality 85 -type TrueColor $out/o.jpg" \
    pipeline "jbgtopbm $in | ppmtoppm | cjpeg -quality 85 > $out/o.jpg" \
    decode "jbgtopbm $in > /dev/null" \
    encode "cjpeg -quality 85 $work/$name.ppm > /dev/null")
  echo "$table"
  echo "$table" | serial_sum ours
done
in=$work/four.jb2
echo
echo "### $(describe four) (ImageMagick and GraphicsMagick read no JBIG2)"
echo
table=$("$interleave" --runs "$runs" --first-over --prepare "rm -rf $out/*" \
  ours "$ours -q 85 -out jpeg -truecolors -o $out/o.jpg $in" \
  pipeline "cd $out && jbig2dec -t pbm -o - $in | pamsplit -quiet - p-%d.pbm && for p in p-*.pbm; do ppmtoppm < \$p | cjpeg -quality 85 > \$p.jpg; done" \
  decode "jbig2dec -t pbm -o /dev/null $in" \
  encode "for i in 1 2 3 4; do cjpeg -quality 85 $work/four-\$i.ppm > /dev/null; done")
echo "$table"
echo "$table" | serial_sum ours
