#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The converter against its earlier self and against the libraries' own tools, every group timed
# in one run with the commands taking turns (A, B, A, B ...), wall and processor time:
#   bench/converter/speed.sh [RUNS] [BASELINE_COMMIT]     (default 15 runs, bd49517)
#
# "before" is the converter built from BASELINE_COMMIT in a folder of its own (from the git
# history, outside the source tree). Groups:
#   - A4 600 dpi text pages (JBIG1: the generated page and ../shared/benchdata/dense600.jbg)
#     and a fax page as the T.85 fax profile writes it (one layer): before, now, decode only
#     (jbgtopbm > /dev/null), encode only (cjpeg of the same raster), and our decoder alone
#     (ostrevine-jbig-decode: every row decoded into grey bytes, nothing written); the serial
#     sum "decode + encode" and our decoder's times over jbgtopbm's are printed beside them.
#   - JBIG2 symbol page (../shared/benchdata/p600-text.jb2): before, now.
#   - 2000 small files: a shell loop of single calls against one batch call (-O, -j 2), and the
#     batch with -j 1.
# Needs the packages of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=${1:-15}
baseline=${2:-bd49517}
build=${OSTREVINE_BENCH_BUILD:-$root/build-release}
work=$build/bench-converter
mkdir -p "$work"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine-convert ostrevine_jbig_reader \
  ostrevine-jbig2-write ostrevine_bench_interleave ostrevine-jbig-decode >/dev/null
now=$build/bin/ostrevine-convert
decoder=$build/bench/ostrevine-jbig-decode
writer=$build/tests/ostrevine-jbig2-write
interleave=$build/bench/ostrevine_bench_interleave

before_tree=$work/before-$baseline
if [ ! -x "$before_tree/build/bin/ostrevine-convert" ]; then
  rm -rf "$before_tree" && mkdir -p "$before_tree/src"
  git archive "$baseline" | tar -x -C "$before_tree/src"
  cmake -S "$before_tree/src" -B "$before_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$before_tree/build" -j "$(nproc)" --target ostrevine-convert \
    ostrevine_jbig_reader >/dev/null
fi
before=$before_tree/build/bin/ostrevine-convert

# shellcheck source=bench/converter/pages.sh
source "$root/bench/converter/pages.sh"
make_pages "$work" "$writer"
[ -f "$work/fax-t85.jbg" ] || pbmtojbg85 "$work/fax.pbm" "$work/fax-t85.jbg"
out=$work/out
mkdir -p "$out"

# shellcheck source=bench/converter/serialsum.sh
source "$root/bench/converter/serialsum.sh"

jbig1_group() {  # label input
  local label=$1 input=$2 raster=$work/$(basename "$2" .jbg)-raster.ppm
  [ -f "$raster" ] || jbgtopbm "$input" | ppmtoppm >"$raster"
  echo
  echo "### $label ($(basename "$input"))"
  echo
  local table
  table=$("$interleave" --runs "$runs" --prepare "rm -f $out/*" \
    before "$before -q 85 -out jpeg -truecolors -o $out/a.jpg $input" \
    now "$now -q 85 -out jpeg -truecolors -o $out/b.jpg $input" \
    decode "jbgtopbm $input > /dev/null" \
    encode "cjpeg -quality 85 $raster > /dev/null" \
    "our decoder" "$decoder $input")
  echo "$table"
  echo "$table" | serial_sum now
  echo "$table" | awk -F'|' '
    { gsub(/ /, "", $2) }
    $2 == "decode" { dw = $3; dc = $4 }
    $2 == "ourdecoder" { ow = $3; oc = $4 }
    END { printf "| our decoder / jbgtopbm | | | | wall %.2f | CPU %.2f |\n", ow / dw, oc / dc }'
}

echo "Converter speed, $(nproc) cores, $runs interleaved rounds; medians; ratios to the first line."
jbig1_group "A4 600 dpi text page, generated" "$work/a4-600.jbg"
if [ -f ../shared/benchdata/dense600.jbg ]; then
  jbig1_group "A4 600 dpi dense text page" "$(realpath ../shared/benchdata/dense600.jbg)"
fi
jbig1_group "Fax page, T.85 profile" "$work/fax-t85.jbg"
if [ -f ../shared/benchdata/p600-text.jb2 ]; then
  input=$(realpath ../shared/benchdata/p600-text.jb2)
  echo
  echo "### JBIG2 symbol page (p600-text.jb2)"
  echo
  "$interleave" --runs "$runs" --prepare "rm -f $out/*" \
    before "$before -q 85 -out jpeg -truecolors -o $out/a.jpg $input" \
    now "$now -q 85 -out jpeg -truecolors -o $out/b.jpg $input"
fi

# 2000 small files: a 400 x 300 crop of the fax page, one copy per name.
small=$work/small
if [ ! -f "$small/in/1999.jbg" ]; then
  rm -rf "$small" && mkdir -p "$small/in"
  convert "$work/fax.pbm" -crop 400x300+200+300 +repage -monochrome "$small/page.pbm"
  pbmtojbg "$small/page.pbm" "$small/page.jbg"
  for i in $(seq 0 1999); do cp "$small/page.jbg" "$small/in/$i.jbg"; done
fi
mkdir -p "$small/out"
loop="for f in $small/in/*.jbg; do b=\${f##*/}; $now -q 85 -out jpeg -truecolors -o $small/out/\${b%.jbg}.jpg \"\$f\" || exit 1; done"
echo
echo "### 2000 small files (400 x 300 JBIG1), whole run"
echo
"$interleave" --runs "$((runs < 5 ? runs : 5))" --prepare "rm -f $small/out/*" \
  "shell loop" "$loop" \
  "batch -j 2" "$now -q 85 -out jpeg -truecolors -j 2 -O $small/out $small/in/*.jbg > /dev/null" \
  "batch -j 1" "$now -q 85 -out jpeg -truecolors -j 1 -O $small/out $small/in/*.jbg > /dev/null"
echo
echo "Throughput is the inverse of wall time: \"shell loop\" wall / \"batch -j 2\" wall; CPU time"
echo "per file is the CPU column over 2000."
