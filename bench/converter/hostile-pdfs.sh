#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# PDFs made to hurt the PDF reader (qpdf and our listing of its JBIG2 images) against the
# converter, each under /usr/bin/time -v: deep nesting, a huge cross-reference table, loops in
# the object graph, streams that claim or inflate to gigabytes, many pages. One table: outcome,
# wall and processor time, peak memory. Each must end within 5 s and under 256 MiB; the script
# exits 1 when one does not.
#   bench/converter/hostile-pdfs.sh [BUILD]   (default build-release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-release}
converter=$build/bin/ostrevine-convert
writer=$build/tests/ostrevine-jbig2-write
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/converter/timev.sh
source bench/converter/timev.sh

# A real JBIG2 image for the files that need one to get past "no JBIG2 images".
pbmtext -builtin fixed "hostile" >"$work/page.pbm"
"$writer" --pdf "$work/real.pdf" "$work/page.pbm"

python3 - "$work" <<'PY'
import sys, zlib
work = sys.argv[1]

def pdf(name, objects, root=1, trailer_extra=b"", xref=True):
    """objects: {number: bytes body}; writes a file with a correct xref unless told not to."""
    out = bytearray(b"%PDF-1.5\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    start = len(out)
    if xref:
        size = max(objects) + 1
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for number in range(1, size):
            out += b"%010d 00000 n \n" % offsets.get(number, 0)
    out += b"trailer\n<< /Size %d /Root %d 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (
        max(objects) + 1, root, trailer_extra, start)
    open(f"{work}/{name}.pdf", "wb").write(out)

def stream(dictionary, data):
    return b"<< %s /Length %d >>\nstream\n" % (dictionary, len(data)) + data + b"\nendstream"

catalog = b"<< /Type /Catalog /Pages 2 0 R >>"
one_page = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"

def page(contents=b"4 0 R", resources=b"<< >>"):
    return b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %s >>" % (
        resources, contents)

# A million nested arrays in the catalog.
pdf("deep-nesting", {1: b"<< /Type /Catalog /Pages 2 0 R /X " + b"[" * 1000000 + b"]" * 1000000 + b" >>",
                     2: one_page, 3: page(), 4: stream(b"", b"")})
# A cross-reference table that claims 2^31 entries, and a cross-reference stream that does.
objects = {1: catalog, 2: one_page, 3: page(), 4: stream(b"", b"")}
pdf("huge-xref-table", objects, xref=False)
data = open(f"{work}/huge-xref-table.pdf", "rb").read()
data = data.replace(b"trailer", b"xref\n0 2147483647\n0000000000 65535 f \ntrailer").replace(
    b"/Size 5", b"/Size 2147483647")
open(f"{work}/huge-xref-table.pdf", "wb").write(data)
body = bytearray(b"%PDF-1.5\n")
for number, content in sorted(objects.items()):
    body += b"%d 0 obj\n" % number + content + b"\nendobj\n"
xref_at = len(body)
body += b"5 0 obj\n" + stream(b"/Type /XRef /Size 2147483647 /W [1 4 2] /Index [0 2147483647] /Root 1 0 R",
                                b"\x01\x00\x00\x00\x09\x00\x00") + b"\nendobj\n"
body += b"startxref\n%d\n%%%%EOF\n" % xref_at
open(f"{work}/huge-xref-stream.pdf", "wb").write(body)
# Loops: a page tree that holds itself, a page whose parent chain loops, a form that draws itself.
pdf("page-tree-loop", {1: catalog, 2: b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                       3: page(), 4: stream(b"", b"")})
pdf("parent-loop", {1: catalog, 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 5 0 R >>",
                    3: b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", 4: stream(b"", b"/Im0 Do"),
                    5: b"<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R >>"})
form_resources = b"<< /XObject << /F 5 0 R /G 6 0 R >> >>"
pdf("form-loop", {1: catalog, 2: one_page, 3: page(resources=form_resources),
                  4: stream(b"", b"/F Do"),
                  5: stream(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + form_resources,
                            b"/F Do /G Do " * 1000),
                  6: stream(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + form_resources,
                            b"/G Do /F Do " * 1000)})
# An image stream that claims 100 GB; contents and globals that inflate to 4 GiB.
pdf("stream-claims-100-GB", {1: catalog, 2: one_page,
                             3: page(resources=b"<< /XObject << /I 5 0 R >> >>"),
                             4: stream(b"", b"/I Do"),
                             5: b"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1"
                                b" /Filter /JBIG2Decode /Length 100000000000 >>\nstream\n" + b"\0" * 64 +
                                b"\nendstream"})
def bomb(size):
    z = zlib.compressobj(9)
    chunk = b" " * (1 << 20)
    return b"".join(z.compress(chunk) for _ in range(size >> 20)) + z.flush()
inflating = bomb(4 << 30)
pdf("content-inflates-to-4-GiB", {1: catalog, 2: one_page, 3: page(),
                                  4: stream(b"/Filter /FlateDecode", inflating)})
pdf("globals-inflate-to-4-GiB", {1: catalog, 2: one_page,
                                 3: page(resources=b"<< /XObject << /I 5 0 R >> >>"),
                                 4: stream(b"", b"/I Do"),
                                 5: stream(b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1"
                                           b" /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>", b"\0" * 64),
                                 6: stream(b"/Filter /FlateDecode", inflating)})
# 200 000 pages, each drawing one image object of its own.
count = 200000
objects = {1: catalog, 2: b"<< /Type /Pages /Count %d /Kids [%s] >>" % (
    count, b" ".join(b"%d 0 R" % (10 + 2 * i) for i in range(count))), 3: stream(b"", b"/I Do")}
for i in range(count):
    objects[10 + 2 * i] = b"<< /Type /Page /Parent 2 0 R /Contents 3 0 R /Resources << /XObject << /I %d 0 R >> >> >>" % (11 + 2 * i)
    objects[11 + 2 * i] = stream(b"/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 1 /Filter /JBIG2Decode", b"x")
pdf("200000-pages", objects)
# The same pages under a page count that says 1.
objects[2] = objects[2].replace(b"/Count %d" % count, b"/Count 1")
pdf("200000-pages-count-says-1", objects)
PY

failed=0
echo "| file | bytes | exit | message | wall (s) | processor (s) | peak memory (MiB) |"
echo "|---|---|---|---|---|---|---|"
for input in "$work"/*.pdf; do
  name=$(basename "$input")
  [ "$name" = real.pdf ] && continue
  out=$work/out-$name
  mkdir "$out"
  status=0
  /usr/bin/time -v -o "$work/time" "$converter" -q 85 -out jpeg -truecolors -o "$out/page.jpg" \
    "$input" 2>"$work/err" || status=$?
  wall=$(timev_wall "$work/time")
  user=$(timev_field "$work/time" 'User time (seconds)')
  system=$(timev_field "$work/time" 'System time (seconds)')
  kib=$(timev_peak_kib "$work/time")
  message=$(sed "s|^ostrevine-convert: $input: ||" "$work/err" | head -1 | cut -c 1-110)
  echo "| $name | $(stat -c %s "$input") | $status | $message | $wall |" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }') | $((kib / 1024)) |"
  if awk -v w="$wall" -v k="$kib" 'BEGIN { exit !(w >= 5 || k >= 256 * 1024) }'; then
    failed=1
  fi
  rm -rf "$out"
done
exit "$failed"
