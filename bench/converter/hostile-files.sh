#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Files made to hurt, tens to hundreds of bytes that once cost minutes or gigabytes, against
# the converter, each under /usr/bin/time -v; then real files at the size of the largest we
# know, which must convert. One table: outcome, wall and processor time, peak memory and what
# was written. A hostile file must be refused or converted within 5 s of processor time, under
# 1 GiB, with less than 200 MB written; a real file must convert. The script exits 1 when one
# does not.
#   bench/converter/hostile-files.sh [BUILD [CONVERTER]]
# BUILD (default build-release) gives the tests' writer that makes the files
# (ostrevine-jbig2-write --hostile) and the converter, unless CONVERTER names another one (an
# earlier build, for a before and after). The JBIG1 page at 1200 dpi is made from
# ../shared/benchdata/dense600.jbg when it is there.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
converter=${2:-$build/bin/ostrevine-convert}
writer=$build/tests/ostrevine-jbig2-write
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/converter/timev.sh
source bench/converter/timev.sh

# One byte and a big-endian 32-bit number, as binary.
byte() { printf "\\x$(printf %02x "$1")"; }
be32() { byte $(($1 >> 24 & 255)); byte $(($1 >> 16 & 255)); byte $(($1 >> 8 & 255)); byte $(($1 & 255)); }

# A JBIG1 header declaring width x height in planes bit planes, one stripe each, then each
# plane's stripe: stripe (the bytes of printf) and an end: 20 bytes and the stripes.
jbig1_claim() {
  {
    byte 0; byte 0; byte "$3"; byte 0
    be32 "$1"; be32 "$2"; be32 "$2"
    printf '\x00\x00\x03\x00'
    # shellcheck disable=SC2059 # the stripe is given as printf escapes
    for ((plane = 0; plane < $3; plane++)); do printf "$4\\xff\\x02"; done
  } >"$5"
}

hostile=$work/hostile
real=$work/real
mkdir "$hostile" "$real"
jbig1_claim 65500 65500 1 '\x00\x00\x00\x00' "$hostile/jbig1-65500.jbg"
jbig1_claim 5000 5000 255 '' "$hostile/jbig1-255-planes.jbg"
jbig1_claim 65500 256 255 '\x00' "$hostile/jbig1-255-planes-of-65500x256.jbg"
"$writer" --hostile generic "$hostile/jbig2-generic-65500.jb2"
# Within the page pixel limit of old: pages of pattern decoded from the bits past the data.
jbig1_claim 32768 32767 1 '\x00\x00\x00\x00' "$hostile/jbig1-32768-from-nothing.jbg"
"$writer" --hostile generic-page-limit "$hostile/jbig2-generic-32768-from-nothing.jb2"
"$writer" --hostile halftone-page "$hostile/jbig2-halftone-4096-grid.jb2"
"$writer" --hostile text "$hostile/jbig2-text-2^20-placements.jb2"
"$writer" --hostile blank-pages "$hostile/jbig2-20-blank-pages-32768x32767.jb2"
"$writer" --hostile noise-tiling "$hostile/jbig2-noise-tiled-261632-times.jb2"
"$writer" --hostile white-regions "$hostile/jbig2-4-white-regions-32768.jb2"
"$writer" --hostile tiny-symbols "$hostile/jbig2-16M-tiny-symbols.jb2"

"$writer" --hostile white-tail "$real/jbig2-2400x2200-white-tail-left-to-the-fill.jb2"
"$writer" --hostile large-drawing "$real/jbig2-A0-drawing-600dpi.jb2"
"$writer" --hostile long-document "$real/jbig2-250-A4-pages-600dpi.jb2"
if [ -f ../shared/benchdata/dense600.jbg ]; then
  jbgtopbm ../shared/benchdata/dense600.jbg "$work/dense600.pbm"
  pnmenlarge 2 "$work/dense600.pbm" >"$work/dense1200.pbm"
  pbmtojbg "$work/dense1200.pbm" "$real/jbig1-dense-A4-1200dpi-progressive.jbg"
  rm "$work/dense600.pbm" "$work/dense1200.pbm"
fi

failed=0
# convert KIND FILE ARGUMENTS...: one row of the table.
convert() {
  local kind=$1 input=$2
  shift 2
  local name out status wall user system kib left written message
  name=$(basename "$input")
  out=$work/out-$name
  mkdir "$out"
  status=0
  /usr/bin/time -v -o "$work/time" "$converter" -q 85 -out jpeg -truecolors "$@" \
    -o "$out/page.jpg" "$input" 2>"$work/err" >/dev/null || status=$?
  wall=$(timev_wall "$work/time")
  user=$(timev_field "$work/time" 'User time (seconds)')
  system=$(timev_field "$work/time" 'System time (seconds)')
  kib=$(timev_peak_kib "$work/time")
  left=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  # Blocks the process wrote to files, spool files it removed again included.
  written=$(($(timev_field "$work/time" 'File system outputs') * 512))
  message=$(sed "s|^ostrevine-convert: $input: ||" "$work/err" | head -1)
  local cpu
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  echo "| $name | $(stat -c %s "$input") | $status | $message | $wall | $cpu |" \
    "$((kib / 1024)) | $written | $left |"
  if [ "$kind" = hostile ] && awk -v c="$cpu" -v k="$kib" -v b="$written" \
    'BEGIN { exit !(c >= 5 || k >= 1024 * 1024 || b >= 200000000) }'; then
    failed=1
  fi
  if [ "$kind" = real ] && [ "$status" != 0 ]; then
    failed=1
  fi
  rm -rf "$out"
}

echo "| file | bytes | exit | message | wall (s) | processor (s) | peak memory (MiB) | written (bytes) | output left (bytes) |"
echo "|---|---|---|---|---|---|---|---|---|"
for input in "$hostile"/*; do
  convert hostile "$input"
done
for input in "$real"/*; do
  convert real "$input"
done

# Eight files of two million symbols, each within the memory budget alone, converted at once:
# the jobs share one budget.
for i in 1 2 3 4 5 6 7 8; do
  "$writer" --hostile tiny-symbols-2m "$work/symbols-$i.jb2"
done
mkdir "$work/batch"
status=0
/usr/bin/time -v -o "$work/time" "$converter" -j 8 -O "$work/batch" "$work"/symbols-*.jb2 \
  >"$work/summary" 2>"$work/err" || status=$?
echo
echo "Eight files of 2 million 1 x 1 symbols, -j 8: exit $status, $(cat "$work/summary")," \
  "$(timev_wall "$work/time") s wall," \
  "$(awk -v u="$(timev_field "$work/time" 'User time (seconds)')" \
    -v s="$(timev_field "$work/time" 'System time (seconds)')" 'BEGIN { printf "%.2f", u + s }') s" \
  "processor, peak $(($(timev_peak_kib "$work/time") / 1024)) MiB"
sed 's/^/    /' "$work/err" | head -3
exit "$failed"
