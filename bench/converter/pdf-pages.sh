#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# A 100-page PDF of JBIG2 pages through the converter and through poppler's two ways, each
# run RUNS times taking turns (A, B, C, A, B, C, ...): median wall and processor time, peak
# memory, and how many pages each gets exactly right.
#   bench/converter/pdf-pages.sh [RUNS] [BUILD]   (default 3, build-release)
# The pages: the 30 hard JBIG2 files of ../shared/testdata/jbig2/hard that are single-page
# sequential files (their file header taken off, as a PDF stores them), with the reference
# their own suites give, and A4 600 dpi pages of ../shared/benchdata (text and generic region)
# to make up 100, with jbig2dec's decoding as their reference. Every page is sized so that
# 600 dpi renders its image one to one.
#   ours:      ostrevine-convert -j 2 -O DIR bench.pdf          (one JPEG per image)
#   ours, one: ostrevine-convert -o DIR/bench.jpg bench.pdf     (decoding beside encoding)
#   pdfimages: pdfimages -png bench.pdf DIR/img                 (poppler's decoder; PNG)
#   pdftoppm:  pdftoppm -r 600 -gray bench.pdf DIR/p, then cjpeg each page
#   before:    with OSTREVINE_BENCH_BEFORE=CONVERTER, an earlier build as "ours"
# A page is exact when every pixel is on the reference's side of mid-grey. The machine is
# shared: the figures are for orientation.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
build=${2:-build-release}
converter=$(realpath "$build/bin/ostrevine-convert")
writer=$build/tests/ostrevine-jbig2-write
data=../shared/testdata/jbig2/hard
bench=../shared/benchdata
for tool in pdfimages pdftoppm cjpeg jbig2dec djpeg pngtopnm python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 77; }
done
[ -d "$data" ] && [ -d "$bench" ] || { echo "needs ../shared/testdata and ../shared/benchdata" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/converter/timev.sh
source bench/converter/timev.sh

# Pages: STREAM:WIDTH:HEIGHT for the writer, and the reference of each, in page order.
items=()
refs=()
add_page() {  # JB2-FILE REFERENCE-PBM
  local n=${#items[@]}
  # Sequential organisation with a known page count: 13 bytes of file header.
  tail -c +14 "$1" >"$work/s$n"
  read -r w h < <(head -c 64 "$2" | tr -s ' \n' '  ' | awk '{ print $2, $3 }')
  items+=("$work/s$n:$w:$h")
  refs+=("$2")
}
for f in "$data"/*.jbig2; do
  [ "$(od -An -tx1 -j8 -N1 "$f" | tr -d ' ')" = 01 ] || continue
  [ "$(od -An -tu1 -j12 -N1 "$f" | tr -d ' ')" = 1 ] || continue
  add_page "$f" "${f%.jbig2}.ref.pbm"
done
for f in p600-text p600-generic; do
  jbig2dec -q -t pbm -o "$work/$f.pbm" "$bench/$f.jb2"
done
i=0
while [ ${#items[@]} -lt 100 ]; do
  f=$([ $((i % 2)) = 0 ] && echo p600-text || echo p600-generic)
  add_page "$bench/$f.jb2" "$work/$f.pbm"
  i=$((i + 1))
done
"$writer" --pdf "$work/bench.pdf" --dpi 600 "${items[@]}"
printf '%s\n' "${refs[@]}" >"$work/refs"
echo "bench.pdf: ${#items[@]} pages, $(stat -c %s "$work/bench.pdf") bytes"

run_ours() { "$converter" -q 85 -j 2 -O "$1" "$work/bench.pdf"; }
run_ours_one() { "$converter" -q 85 -o "$1/bench.jpg" "$work/bench.pdf"; }
run_pdfimages() { pdfimages -png "$work/bench.pdf" "$1/img"; }
run_pdftoppm() {
  pdftoppm -r 600 -gray "$work/bench.pdf" "$1/p"
  for p in "$1"/p*.pgm; do cjpeg -quality 85 -grayscale "$p" >"${p%.pgm}.jpg"; done
}
tools=(ours ours_one pdfimages pdftoppm)
before=${OSTREVINE_BENCH_BEFORE:-}
if [ -n "$before" ]; then
  before=$(realpath "$before")
  run_before() { "$before" -q 85 -j 2 -O "$1" "$work/bench.pdf"; }
  tools=(before "${tools[@]}")
fi

for ((r = 1; r <= runs; r++)); do
  for t in "${tools[@]}"; do
    out=$work/out-$t
    rm -rf "$out"
    mkdir "$out"
    /usr/bin/time -v -o "$work/time" bash -c "$(declare -f "run_$t"); work=$work converter=$converter before=$before run_$t $out" \
      >/dev/null 2>"$work/err-$t" || { echo "$t failed: $(head -3 "$work/err-$t")" >&2; exit 1; }
    user=$(timev_field "$work/time" 'User time (seconds)')
    system=$(timev_field "$work/time" 'System time (seconds)')
    echo "$t $(timev_wall "$work/time") $(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }') $(timev_peak_kib "$work/time")" >>"$work/times"
  done
done

# Exact pages: our JPEGs (name.jpg, name-2.jpg, ...), pdfimages's PNGs (img-000.png ...),
# pdftoppm's grey pages before cjpeg (p-001.pgm ...), each against its reference.
python3 - "$work" >"$work/exact" <<'PY'
import os, subprocess, sys
work = sys.argv[1]
refs = open(f"{work}/refs").read().split()
T = [bytes((b >> (7 - i)) & 1 for i in range(8)) for b in range(256)]
TH = bytes(1 if g < 128 else 0 for g in range(256))
def header(data):
    fields, i = [], 0
    want = 3 if data[:2] == b"P4" else 4
    while len(fields) < want:
        while data[i:i+1].isspace(): i += 1
        if data[i:i+1] == b"#":
            while data[i:i+1] != b"\n": i += 1
            continue
        j = i
        while not data[j:j+1].isspace(): j += 1
        fields.append(data[i:j]); i = j
    return fields, i + 1
cache = {}
def ref_bits(path):
    if path in cache: return cache[path]
    d = open(path, "rb").read(); f, i = header(d); w, h = int(f[1]), int(f[2]); row = (w + 7) // 8
    out = b"".join(b"".join(T[b] for b in d[i + y*row:i + (y+1)*row])[:w] for y in range(h))
    cache[path] = (w, h, out); return cache[path]
def cand_bits(path):
    if path.endswith(".jpg"):
        d = subprocess.run(["djpeg", "-grayscale", "-pnm", path], capture_output=True).stdout
    elif path.endswith(".png"):
        d = subprocess.run(["sh", "-c", f"pngtopnm '{path}' | ppmtopgm"], capture_output=True).stdout
    else:
        d = open(path, "rb").read()
    f, i = header(d)
    if f[0] == b"P4":
        w, h = int(f[1]), int(f[2]); row = (w + 7) // 8
        return w, h, b"".join(b"".join(T[b] for b in d[i + y*row:i + (y+1)*row])[:w] for y in range(h))
    w, h = int(f[1]), int(f[2])
    return w, h, d[i:i + w*h].translate(TH)
n = len(refs)
def jpegs(folder): return [f"{folder}/bench.jpg"] + [f"{folder}/bench-{k}.jpg" for k in range(2, n + 1)]
sets = {"before": jpegs(work + "/out-before"), "ours": jpegs(work + "/out-ours"),
        "ours_one": jpegs(work + "/out-ours_one"),
        "pdfimages": [f"{work}/out-pdfimages/img-{k:03d}.png" for k in range(n)],
        "pdftoppm": [f"{work}/out-pdftoppm/p-{k:03d}.pgm" for k in range(1, n + 1)]}
for name, paths in sets.items():
    good = hard = 0
    for k, (ref, path) in enumerate(zip(refs, paths)):
        ok = os.path.exists(path) and cand_bits(path) == ref_bits(ref)
        good += ok
        hard += ok and "/hard/" in ref
    print(name, f"{good} ({hard} of {sum('/hard/' in r for r in refs)} hard)", flush=True)
PY

echo "| tool | wall (s) | processor (s) | peak memory (MiB) | pages exact of ${#items[@]} (hard) |"
echo "|---|---|---|---|---|"
for t in "${tools[@]}"; do
  median() { grep "^$t " "$work/times" | awk -v c="$1" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "| $t | $(median 2) | $(median 3) | $(($(median 4) / 1024)) | $(awk -v t="$t" '$1 == t { $1 = ""; print }' "$work/exact") |"
done
