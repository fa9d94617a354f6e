#!/bin/sh
# SPDX-License-Identifier: AGPL-3.0-or-later
# How long the window program takes to show its first window (the main window, or the report
# of an unreadable settings file) when its settings file is SIZE MiB (sparse; default 400; 0
# keeps the small file of one setting), and its peak memory by then. Needs an X display
# (xvfb-run) and xdotool.
#   xvfb-run -a bench/settings/large-file-start.sh build/bin/ostrevine [SIZE]
set -eu
program=$1
size=${2:-400}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/temp"
printf '[Ostrevine]\nSlider1=40\n' >"$scratch/config/Velmorant.conf"
[ "$size" = 0 ] || truncate -s "${size}M" "$scratch/config/Velmorant.conf"
start=$(date +%s%N)
env -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$scratch/config" TEMP="$scratch/temp" "$program" &
pid=$!
xdotool search --sync --onlyvisible --pid "$pid" >/dev/null
end=$(date +%s%N)
peak=$(awk '/^VmHWM/ { print int($2 / 1024) }' "/proc/$pid/status")
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "$size MiB settings file: first window after $(((end - start) / 1000000)) ms, peak memory $peak MiB"
