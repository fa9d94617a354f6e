# SPDX-License-Identifier: AGPL-3.0-or-later
# serial_sum NAME: reads an interleave table on stdin and prints the line "decode + encode"
# (the serial sum of the decode-only and encode-only lines) with NAME's times as ratios to it.
serial_sum() {  # table: prints the "decode + encode" line and our ratios to it
  awk -F'|' -v who="$1" '
    { gsub(/ /, "", $2) }
    $2 == who { now_wall = $3; now_cpu = $4 }
    $2 == "decode" { dw = $3; dc = $4 }
    $2 == "encode" { ew = $3; ec = $4 }
    END {
      printf "| decode + encode (serial sum) | %.1f | %.1f | | %s / sum: %.2f | %.2f |\n",
        dw + ew, dc + ec, who, now_wall / (dw + ew), now_cpu / (dc + ec)
    }'
}
