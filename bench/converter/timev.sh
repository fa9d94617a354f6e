# SPDX-License-Identifier: AGPL-3.0-or-later
# Figures from a `/usr/bin/time -v -o FILE` report, for the scripts that source this file.
timev_field() {  # FILE LABEL: the value after "LABEL: "
  sed -n "s/.*$2: //p" "$1"
}
timev_wall() {  # FILE: the elapsed wall time in seconds, two decimals
  timev_field "$1" 'Elapsed (wall clock) time (h:mm:ss or m:ss)' |
    awk -F: '{ printf "%.2f", $(NF - 1) * 60 + $NF }'
}
timev_peak_kib() {  # FILE: the peak resident set in KiB
  timev_field "$1" 'Maximum resident set size (kbytes)'
}
