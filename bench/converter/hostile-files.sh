#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Files made to hurt, tens to hundreds of bytes that once cost minutes or gigabytes, against
# the converter, each under /usr/bin/time -v. One table: outcome, wall and processor time,
# peak memory and what was written. Each must end within 5 s, under 256 MiB, with less than
# 200 MB written; the script exits 1 when one does not.
#   bench/converter/hostile-files.sh [BUILD]   (default build-release)
# The JBIG2 files come from the tests' writer (ostrevine-jbig2-write --hostile).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
converter=$build/bin/ostrevine-convert
writer=$build/tests/ostrevine-jbig2-write
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/converter/timev.sh
source bench/converter/timev.sh

# One byte and a big-endian 32-bit number, as binary.
byte() { printf "\\x$(printf %02x "$1")"; }
be32() { byte $(($1 >> 24 & 255)); byte $(($1 >> 16 & 255)); byte $(($1 >> 8 & 255)); byte $(($1 & 255)); }

# A JBIG1 header (and a stripe end) declaring width x height in planes bit planes, one stripe:
# 26 bytes.
jbig1_claim() {
  {
    byte 0; byte 0; byte "$3"; byte 0
    be32 "$1"; be32 "$2"; be32 "$2"
    printf '\x00\x00\x03\x00\x00\x00\x00\x00\xff\x02'
  } >"$4"
}

jbig1_claim 65500 65500 1 "$work/jbig1-65500.jbg"
jbig1_claim 5000 5000 255 "$work/jbig1-255-planes.jbg"
"$writer" --hostile generic "$work/jbig2-generic-65500.jb2"
# Within the page pixel limit: pages of pattern decoded from the bits past the coded data.
jbig1_claim 32768 32767 1 "$work/jbig1-32768-from-nothing.jbg"
"$writer" --hostile generic-page-limit "$work/jbig2-generic-32768-from-nothing.jb2"
"$writer" --hostile halftone-page "$work/jbig2-halftone-4096-grid.jb2"
"$writer" --hostile text "$work/jbig2-text-2^20-placements.jb2"

failed=0
echo "| file | bytes | exit | message | wall (s) | processor (s) | peak memory (MiB) | written (bytes) | output left (bytes) |"
echo "|---|---|---|---|---|---|---|---|---|"
for input in "$work"/*.jb*; do
  name=$(basename "$input")
  out=$work/out-$name
  mkdir "$out"
  status=0
  /usr/bin/time -v -o "$work/time" "$converter" -q 85 -out jpeg -truecolors -o "$out/page.jpg" \
    "$input" 2>"$work/err" || status=$?
  wall=$(timev_wall "$work/time")
  user=$(timev_field "$work/time" 'User time (seconds)')
  system=$(timev_field "$work/time" 'System time (seconds)')
  kib=$(timev_peak_kib "$work/time")
  left=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  # Blocks the process wrote to files, spool files it removed again included.
  written=$(($(timev_field "$work/time" 'File system outputs') * 512))
  message=$(sed "s|^ostrevine-convert: $input: ||" "$work/err" | head -1)
  echo "| $name | $(stat -c %s "$input") | $status | $message | $wall |" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }') | $((kib / 1024)) | $written | $left |"
  if awk -v w="$wall" -v k="$kib" -v b="$written" \
    'BEGIN { exit !(w >= 5 || k >= 256 * 1024 || b >= 200000000) }'; then
    failed=1
  fi
  rm -rf "$out"
done
exit "$failed"
