#!/usr/bin/env bash
# Draws the sample pages and encodes them: JBIG1 with jbigkit's pbmtojbg, JBIG2 with the test
# writer of this project (build it first: the target ostrevine-jbig2-write). The results are
# committed; run this again only to change them. Needs imagemagick, fonts-liberation2 and
# jbigkit-bin.
#   samples/make_samples.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")"
build=$(realpath "${1:-../build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A bilevel fax page, 1728 x 2376 (A4 at 200 x 200 dpi).
convert -size 1728x2376 xc:white \
  -font Liberation-Sans-Bold -pointsize 72 -fill black -draw "text 150,250 'Ostrevine'" \
  -font Liberation-Serif -pointsize 34 \
  -draw "text 150,360 'A sample fax page, drawn for the Ostrevine project.'" \
  -draw "text 150,420 'JBIG1 keeps bilevel pages small and exact.'" \
  -draw "rectangle 150,500 1578,506" -draw "circle 400,900 400,700" \
  -fill none -stroke black -strokewidth 6 -draw "rectangle 800,700 1500,1100" \
  -monochrome "$work/fax.pbm"
pbmtojbg "$work/fax.pbm" "fax page.jbg"

# An 8-bit grey image, 1200 x 900, stored as eight bit planes.
convert -size 1200x900 gradient:white-black -rotate 90 -resize '1200x900!' \
  \( -size 1200x900 xc:none -fill white -draw "circle 600,450 600,250" \) \
  -compose difference -composite -depth 8 "$work/grey.pgm"
pbmtojbg "$work/grey.pgm" "grey planes.jbg"

# A two-page JBIG2 letter at 300 dpi (A4: 2480 x 3508).
for page in 1 2; do
  convert -size 2480x3508 xc:white -fill black \
    -font Liberation-Sans-Bold -pointsize 90 -draw "text 240,400 'Ostrevine sample letter'" \
    -font Liberation-Serif -pointsize 48 \
    -draw "text 240,560 'Page $page of 2, stored as JBIG2 with a generic region.'" \
    -draw "text 240,650 'Each page becomes its own JPEG file.'" \
    -draw "rectangle 240,720 2240,728" \
    -fill none -stroke black -strokewidth 8 -draw "roundrectangle 240,900 2240,$((1500 + page * 300)) 40,40" \
    -monochrome "$work/letter-$page.pbm"
done
"$build/tests/ostrevine-jbig2-write" --dpi 300 "two page letter.jb2" "$work/letter-1.pbm" "$work/letter-2.pbm"
