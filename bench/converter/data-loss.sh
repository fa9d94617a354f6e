#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# What a converter does with outputs that are not regular files, list lines holding a NUL or
# a control character, and globals files planted beside a headerless JBIG2 stream: one row per
# case with the exit code, the message and what became of the file in the way.
#   bench/converter/data-loss.sh [CONVERTER] [LINES]   (default: build/bin/ostrevine-convert)
# With LINES, it also measures the peak memory (/usr/bin/time -v) of a batch whose list has
# LINES lines of 4000 bytes naming files that do not exist (200000 makes an 800 MB list).
# The device and planted-globals rows need root (mknod, chown); they are left out otherwise.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
convert=${1:-$here/build/bin/ostrevine-convert}
lines=${2:-}
testdata=${OSTREVINE_TESTDATA:-$here/../shared/testdata}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{ printf 'P4\n64 32\n'; head -c 256 /dev/urandom; } >"$work/page.pbm"
pbmtojbg "$work/page.pbm" "$work/page.jbg"

row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }
kind() {
    if [ -L "$1" ]; then echo "a link"
    elif [ -c "$1" ]; then echo "a character device"
    elif [ -p "$1" ]; then echo "a FIFO"
    elif [ -S "$1" ]; then echo "a socket"
    elif [ -d "$1" ]; then echo "a folder"
    elif [ -f "$1" ]; then echo "a file of $(stat -c %s "$1") bytes"
    else echo "nothing"; fi
}
# The converter's message on one line, with the work folder shortened.
said() { cat -v | tr "\n" "|" | sed "s|$work|W|g; s/|$//"; }
# Runs the converter with these arguments; sets status and message (what it said, one line).
attempt() {
    "$convert" "$@" 2>"$work/said" >/dev/null
    status=$?
    message=$(said <"$work/said")
}
make_node() {  # kind, path
    case $1 in
        device) mknod -m 666 "$2" c 1 3 ;;
        FIFO) mkfifo "$2" ;;
        socket) python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$2" ;;
    esac
}

printf '| case | exit | message | at the output: before -> after |\n|---|---|---|---|\n'
kinds="FIFO socket"
[ "$(id -u)" = 0 ] && kinds="device $kinds"
for k in $kinds; do
    d="$work/$k"
    mkdir -p "$d/in"
    cp "$work/page.jbg" "$d/in/page.jbg"
    make_node "$k" "$d/out.jpg"
    before=$(kind "$d/out.jpg")
    attempt --replace -o "$d/out.jpg" "$d/in/page.jbg"
    row "\`--replace -o\` onto a $k" "$status" "$message" "$before -> $(kind "$d/out.jpg")"
    make_node "$k" "$d/page.jpg"
    before=$(kind "$d/page.jpg")
    attempt --replace -O "$d" "$d/in/page.jbg"
    row "\`--replace -O\`, a $k at the output name" "$status" "$message" \
        "$before -> $(kind "$d/page.jpg")"
done

# A list line with a NUL byte: the path read is cut at the NUL, the output named after the rest.
d="$work/list"
mkdir -p "$d/in"
cp "$work/page.jbg" "$d/in/a.jbg"
printf 'keep' >"$d/in/b.jbg"
printf '%s\0/b.jbg\0.x\n' "$d/in/a.jbg" >"$d/list"
attempt --replace -O "$d/in" --from-list "$d/list"
row "NUL in a list line, \`--replace -O in\`" "$status" "$message" \
    "in/b.jbg: a file of 4 bytes -> $(kind "$d/in/b.jbg")"
printf '%s\033[2J\n' "$d/in/a.jbg" >"$d/list2"
attempt -O "$d" --from-list "$d/list2"
row "ESC in a list line" "$status" "$message" "$(ls -A "$d" | tr '\n' ' ')"

# Globals planted beside a headerless stream by another user, or writable by others.
if [ -f "$testdata/jbig2/embedded/21.jb2" ]; then
    for how in "another user" "writable by others"; do
        d="$work/globals-${how// /-}"
        mkdir -p "$d"
        cp "$testdata/jbig2/embedded/21.jb2" "$d/scan.0000"
        cp "$testdata/jbig2/embedded/21.glob" "$d/scan.sym"
        if [ "$how" = "another user" ]; then
            [ "$(id -u)" = 0 ] || continue
            chown 65534:65534 "$d/scan.sym"
        else
            chmod 0666 "$d/scan.sym"
        fi
        attempt -o "$d/scan.jpg" "$d/scan.0000"
        row "globals \`scan.sym\` of $how" "$status" "${message:-(none)}" \
            "scan.jpg: $(kind "$d/scan.jpg")"
    done
fi

# A name holding a newline: one failure must not print a line that looks like another's.
d="$work/names"
mkdir -p "$d"
printf 'x' >"$d/a
ostrevine-convert: b.jbg: converted.jbg"
attempt -o "$d/o.jpg" "$d/a
ostrevine-convert: b.jbg: converted.jbg"
row "a name with a newline" "$status" "$message" "-"

if [ -n "$lines" ]; then
    # Each line names a file of its own (so no two share an output name).
    awk -v n="$lines" 'BEGIN { s = sprintf("%3982s", ""); gsub(/ /, "x", s);
        for (i = 0; i < n; i++) printf "/nowhere/%s%08d.jbg\n", s, i }' >"$work/long.list"
    mkdir -p "$work/long"
    /usr/bin/time -v "$convert" -O "$work/long" --from-list "$work/long.list" \
        >"$work/long.out" 2>"$work/long.err"
    status=$?
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/long.err")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/long.err")
    printf '\n%s lines of 4000 bytes: exit %s, peak %s MiB, wall %s; %s\n' "$lines" "$status" \
        "$((peak / 1024))" "$wall" "$(cat "$work/long.out")"
fi
