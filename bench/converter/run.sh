#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Benchmark of ostrevine-convert against its peers, all in one run on the same machine:
#   bench/converter/run.sh [RUNS]        (default 10 timed runs per command)
#
# Makes the pages (a 1728x2376 fax page, A4 text at 300 and 600 dpi, an 8-plane 1200x900 grey
# image, a 4-page JBIG2 file), then measures the median wall time (hyperfine) and the peak
# memory (/usr/bin/time -v, largest process) of:
#   ours        ostrevine-convert -q 85 -out jpeg -truecolors -o OUT IN
#   ImageMagick convert IN -quality 85 -type TrueColor OUT
#   GraphicsMagick gm convert IN -quality 85 -type TrueColor OUT
#   pipeline    jbgtopbm IN | ppmtoppm | cjpeg -quality 85 > OUT  (jbig2dec for JBIG2,
#               every page)
#   decode      jbgtopbm IN > /dev/null  (jbig2dec for JBIG2)
#   encode      cjpeg -quality 85 of the same raster (as ppmtoppm writes it)
# and prints one table with our time as a ratio to each. ImageMagick and GraphicsMagick read
# no JBIG2: those cells are "n/a". Needs the packages of scripts/install-deps.sh.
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
out=$work/out
mkdir -p "$out"
csv=$work/results.csv
: >"$csv"

measure() {  # input label command (OUT files under $out are removed before each run)
  local input=$1 label=$2 command=$3
  hyperfine --style none --warmup 1 --runs "$runs" --prepare "rm -f $out/*" \
    --export-csv "$work/one.csv" "$command" >/dev/null 2>&1 || {
    echo "$input,$label,failed,failed" >>"$csv"
    return
  }
  local median
  median=$(awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' "$work/one.csv")
  rm -f "$out"/*
  local rss
  /usr/bin/time -v -o "$work/time.txt" bash -c "$command" >/dev/null 2>&1
  rss=$(awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt")
  echo "$input,$label,$median,$rss" >>"$csv"
}

for name in fax a4-300 a4-600 grey; do
  in=$work/$name.jbg
  measure "$name" ours "$ours -q 85 -out jpeg -truecolors -o $out/o.jpg $in"
  measure "$name" ImageMagick "convert $in -quality 85 -type TrueColor $out/o.jpg"
  measure "$name" GraphicsMagick "gm convert $in -quality 85 -type TrueColor $out/o.jpg"
  measure "$name" pipeline "jbgtopbm $in | ppmtoppm | cjpeg -quality 85 > $out/o.jpg"
  measure "$name" decode "jbgtopbm $in > /dev/null"
  measure "$name" encode "cjpeg -quality 85 $work/$name.ppm > /dev/null"
done
in=$work/four.jb2
measure four ours "$ours -q 85 -out jpeg -truecolors -o $out/o.jpg $in"
echo "four,ImageMagick,n/a,n/a" >>"$csv"
echo "four,GraphicsMagick,n/a,n/a" >>"$csv"
measure four pipeline "cd $out && jbig2dec -t pbm -o - $in | pamsplit -quiet - p-%d.pbm && for p in p-*.pbm; do ppmtoppm < \$p | cjpeg -quality 85 > \$p.jpg; done"
measure four decode "jbig2dec -t pbm -o /dev/null $in"
measure four encode "for i in 1 2 3 4; do cjpeg -quality 85 $work/four-\$i.ppm > /dev/null; done"

# --- table --------------------------------------------------------------------------------
describe() {
  case $1 in
    fax) echo "fax page 1728x2376 (JBIG1)" ;;
    a4-300) echo "A4 300 dpi text 2480x3508 (JBIG1)" ;;
    a4-600) echo "A4 600 dpi text 4960x7014 (JBIG1)" ;;
    grey) echo "8-plane grey 1200x900 (JBIG1)" ;;
    four) echo "4 fax pages (JBIG2)" ;;
  esac
}
echo
echo "ostrevine-convert benchmark, $(nproc) cores, $runs runs each; median wall time, peak memory"
echo "of the largest process; ratio = our time / theirs (below 1: we are faster)."
echo
echo "| Input | Tool | Median ms | Peak MiB | Ours / tool |"
echo "|---|---|---:|---:|---:|"
for name in fax a4-300 a4-600 grey four; do
  ours_ms=$(awk -F, -v n="$name" '$1 == n && $2 == "ours" { print $3 }' "$csv")
  decode_ms=$(awk -F, -v n="$name" '$1 == n && $2 == "decode" { print $3 }' "$csv")
  encode_ms=$(awk -F, -v n="$name" '$1 == n && $2 == "encode" { print $3 }' "$csv")
  while IFS=, read -r input label ms rss; do
    [ "$input" = "$name" ] || continue
    ratio=$(awk -v a="$ours_ms" -v b="$ms" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "n/a" }')
    [ "$label" = ours ] && ratio="1.00"
    echo "| $(describe "$name") | $label | $ms | $rss | $ratio |"
  done <"$csv"
  sum=$(awk -v a="$decode_ms" -v b="$encode_ms" 'BEGIN { printf "%.1f", a + b }')
  ratio=$(awk -v a="$ours_ms" -v b="$sum" 'BEGIN { printf "%.2f", a / b }')
  echo "| $(describe "$name") | decode + encode | $sum | | $ratio |"
done
