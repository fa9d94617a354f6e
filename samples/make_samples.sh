#!/usr/bin/env bash
# Draws the sample pages and encodes them with jbigkit's pbmtojbg. The results are committed;
# run this again only to change them. Needs imagemagick, fonts-liberation2 and jbigkit-bin.
set -euo pipefail
cd "$(dirname "$0")"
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
