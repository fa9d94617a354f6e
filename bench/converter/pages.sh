# SPDX-License-Identifier: AGPL-3.0-or-later
# The generated benchmark pages, shared by run.sh and speed.sh: make_pages FOLDER JBIG2_WRITER
# makes (once) a 1728x2376 fax page, A4 text at 300 and 600 dpi, an 8-plane 1200x900 grey
# image (PBM/PGM and JBIG1) and a 4-page JBIG2 file in FOLDER. Needs ImageMagick, jbigkit-bin.
make_pages() {
  local folder=$1 writer=$2
  text=/usr/share/common-licenses/GPL-3
  page() {  # name width height dpi pointsize
    local name=$1 width=$2 height=$3 dpi=$4 points=$5
    [ -f "$folder/$name.pbm" ] && return
    # ImageMagick's caption refuses long texts: render blocks of the text and stack them.
    local offset=0 total=0 parts=()
    while [ "$total" -lt "$height" ]; do
      local part=$folder/$name-part${#parts[@]}.pbm
      convert -density "$dpi" -size "$((width * 90 / 100))x" -font Liberation-Serif \
        -pointsize "$points" caption:"$(tail -c +$((offset + 1)) "$text" | head -c 1200)" \
        -monochrome "$part"
      parts+=("$part")
      offset=$((offset + 1200))
      total=$((total + $(identify -format %h "$part")))
    done
    convert "${parts[@]}" -append -gravity north -background white \
      -extent "${width}x${height}" -monochrome "$folder/$name.pbm"
    rm -f "${parts[@]}"
  }
  page fax 1728 2376 200 10
  page a4-300 2480 3508 300 10
  page a4-600 4960 7014 600 10
  if [ ! -f "$folder/grey.pgm" ]; then
    convert -size 1200x900 gradient:black-white -attenuate 0.6 +noise Gaussian \
      -colorspace Gray -depth 8 "$folder/grey.pgm"
  fi
  for name in fax a4-300 a4-600; do
    [ -f "$folder/$name.jbg" ] || pbmtojbg "$folder/$name.pbm" "$folder/$name.jbg"
  done
  [ -f "$folder/grey.jbg" ] || pbmtojbg "$folder/grey.pgm" "$folder/grey.jbg"
  [ -f "$folder/four.jb2" ] || "$writer" --dpi 200 "$folder/four.jb2" "$folder/fax.pbm" \
    "$folder/fax.pbm" "$folder/fax.pbm" "$folder/fax.pbm"
}
