#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The converter against its earlier self and against the floor (the JPEG encoder alone, our
# decoder alone), every group timed in one run with the commands taking turns (A, B, A, B ...),
# wall and processor time, medians and best runs:
#   bench/converter/speed.sh [RUNS] [BASELINE_COMMIT]     (default 15 runs, 77c157e)
#
# "before" is the converter built from BASELINE_COMMIT in a folder of its own (from the git
# history, outside the source tree), or the one OSTREVINE_BENCH_BEFORE names. Each group:
# before, now, encode only (cjpeg of the decoded image as PPM, as -truecolors writes it) and
# our decoder alone (ostrevine-jbig-decode: every row of every page decoded into the rows the
# converter takes, packed for black and white pages, grey bytes otherwise; nothing written; once on one thread, once allowed a second as the converter on one file is);
# then "now" over the larger of the two floors (the decoder's on one thread). Groups: A4 600 dpi JBIG1 text
# (generated, and ../shared/benchdata/dense600.jbg), a fax page as the T.85 profile writes it,
# an 8-plane grey image, JBIG2 A4 600 dpi pages of ../shared/benchdata (one generic region;
# symbols and a text region), a dense dithered A4 page of our own (few blocks of one value), a
# 250-page JBIG2 file (the generic page repeated; its encode floor is one page's times 250), and
# 2000 small files in batch mode (-j 2) before and now.
# OSTREVINE_BENCH_ONLY=PATTERN runs only the groups whose title matches the extended regular
# expression (for example "250 pages" or "grey|Fax"). The machine may be shared: the figures are
# for orientation; processor time (user + system) is the steadier one. Needs the packages of
# scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=${1:-15}
baseline=${2:-77c157e}
build=${OSTREVINE_BENCH_BUILD:-$root/build-release}
work=$build/bench-converter
mkdir -p "$work"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine-convert ostrevine_jbig_reader \
  ostrevine-jbig2-write ostrevine_bench_interleave ostrevine-jbig-decode \
  ostrevine-jbig2-repeat >/dev/null
now=$build/bin/ostrevine-convert
decoder=$build/bench/ostrevine-jbig-decode
writer=$build/tests/ostrevine-jbig2-write
interleave=$build/bench/ostrevine_bench_interleave

before=${OSTREVINE_BENCH_BEFORE:-}
if [ -z "$before" ]; then
  before_tree=$work/before-$baseline
  if [ ! -x "$before_tree/build/bin/ostrevine-convert" ]; then
    rm -rf "$before_tree" && mkdir -p "$before_tree/src"
    git archive "$baseline" | tar -x -C "$before_tree/src"
    cmake -S "$before_tree/src" -B "$before_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      >/dev/null
    cmake --build "$before_tree/build" -j "$(nproc)" --target ostrevine-convert \
      ostrevine_jbig_reader >/dev/null
  fi
  before=$before_tree/build/bin/ostrevine-convert
fi

# shellcheck source=bench/converter/pages.sh
source "$root/bench/converter/pages.sh"
make_pages "$work" "$writer"
[ -f "$work/fax-t85.jbg" ] || pbmtojbg85 "$work/fax.pbm" "$work/fax-t85.jbg"
# A dense page: a dithered picture over all of A4 at 600 dpi, hardly a block of one value.
if [ ! -f "$work/dense-dither.jb2" ]; then
  convert -seed 7 -size 620x877 plasma:fractal -colorspace Gray -resize '4960x7014!' \
    -ordered-dither o8x8 -type bilevel "$work/dense-dither.pbm"
  "$writer" --dpi 600 "$work/dense-dither.jb2" "$work/dense-dither.pbm"
fi
out=$work/out
mkdir -p "$out"

# The decoded first page as PPM, for the encode-only line.
raster_of() {  # input raster
  [ -f "$2" ] && return
  "$decoder" -o "$work/page.pbm" "$1"
  ppmtoppm <"$work/page.pbm" >"$2"
  rm -f "$work"/page*.pbm
}

# The floor: "now" over the larger of encode only (times SCALE) and our decoder alone.
floor_line() {  # scale
  awk -F'|' -v scale="$1" '
    { gsub(/ /, "", $2) }
    $2 == "now" { nw = $3; nc = $4; bw = $8; bc = $9 }
    $2 == "encode" { ew = $3 * scale; ec = $4 * scale; ebw = $8 * scale; ebc = $9 * scale }
    $2 == "ourdecoder" { dw = $3; dc = $4; dbw = $8; dbc = $9 }
    function max(a, b) { return a > b ? a : b }
    END {
      printf "| now / larger floor | wall %.2f | CPU %.2f | | | | best wall %.2f | best CPU %.2f | | |\n",
        nw / max(ew, dw), nc / max(ec, dc), bw / max(ebw, dbw), bc / max(ebc, dbc)
    }'
}

only=${OSTREVINE_BENCH_ONLY:-}
wanted() {  # title
  [ -z "$only" ] || grep -Eq -- "$only" <<<"$1"
}

group() {  # label input [encode-scale]
  local label=$1 input=$2 scale=${3:-1} raster
  wanted "$label" || return 0
  raster=$work/$(basename "$input")-raster.ppm
  raster_of "$input" "$raster"
  echo
  echo "### $label ($(basename "$input"))"
  echo
  local table
  table=$("$interleave" --runs "$runs" --prepare "rm -f $out/*" \
    before "$before -q 85 -out jpeg -truecolors -o $out/a.jpg $input" \
    now "$now -q 85 -out jpeg -truecolors -o $out/b.jpg $input" \
    encode "cjpeg -quality 85 $raster > /dev/null" \
    "our decoder" "$decoder $input" \
    "our decoder, 2 threads" "$decoder -t 2 $input")
  echo "$table"
  echo "$table" | floor_line "$scale"
  [ "$scale" = 1 ] || echo "(encode: one page; the floor counts it $scale times)"
  # The same bytes: one more conversion by each, compared.
  rm -rf "$out"/* && mkdir -p "$out/a" "$out/b"
  "$before" -q 85 -out jpeg -truecolors -o "$out/a/p.jpg" "$input"
  "$now" -q 85 -out jpeg -truecolors -o "$out/b/p.jpg" "$input"
  if diff -r -q "$out/a" "$out/b" >/dev/null; then
    echo "outputs: the same bytes ($(find "$out/a" -name '*.jpg' | wc -l) files)"
  else
    echo "outputs: DIFFER"
  fi
  rm -rf "${out:?}"/*
}

echo "Converter speed, $(nproc) cores, $runs interleaved rounds; medians and best runs; ratios to"
echo "the first line. For orientation: other work on the machine moves wall times most."
group "A4 600 dpi text page, JBIG1, generated" "$work/a4-600.jbg"
if [ -f ../shared/benchdata/dense600.jbg ]; then
  group "A4 600 dpi dense text page, JBIG1" "$(realpath ../shared/benchdata/dense600.jbg)"
fi
group "Fax page, T.85 profile" "$work/fax-t85.jbg"
group "8-plane grey image, JBIG1" "$work/grey.jbg"
if [ -f ../shared/benchdata/p600-generic.jb2 ]; then
  group "JBIG2 A4 600 dpi, one generic region" "$(realpath ../shared/benchdata/p600-generic.jb2)"
  group "JBIG2 A4 600 dpi, symbols and a text region" \
    "$(realpath ../shared/benchdata/p600-text.jb2)"
  many=$work/p600-generic-250.jb2
  if wanted "JBIG2, 250 pages" && [ ! -f "$many" ]; then
    "$build/bench/ostrevine-jbig2-repeat" ../shared/benchdata/p600-generic.jb2 250 "$many"
  fi
  group "JBIG2, 250 pages" "$many" 250
fi
group "JBIG2 A4 600 dpi dense dithered page (ours)" "$work/dense-dither.jb2"

# 2000 small files: a 400 x 300 crop of the fax page, one copy per name.
wanted "2000 small files, batch" || exit 0
small=$work/small
if [ ! -f "$small/in/1999.jbg" ]; then
  rm -rf "$small" && mkdir -p "$small/in"
  convert "$work/fax.pbm" -crop 400x300+200+300 +repage -monochrome "$small/page.pbm"
  pbmtojbg "$small/page.pbm" "$small/page.jbg"
  for i in $(seq 0 1999); do cp "$small/page.jbg" "$small/in/$i.jbg"; done
fi
mkdir -p "$small/out"
echo
echo "### 2000 small files (400 x 300 JBIG1), batch -j 2, whole run"
echo
"$interleave" --runs "$((runs < 5 ? runs : 5))" --prepare "rm -f $small/out/*" \
  "before -j 2" "$before -q 85 -out jpeg -truecolors -j 2 -O $small/out $small/in/*.jbg > /dev/null" \
  "now -j 2" "$now -q 85 -out jpeg -truecolors -j 2 -O $small/out $small/in/*.jbg > /dev/null"
echo
echo "Throughput is the inverse of wall time; processor time per file is the CPU column over 2000."
