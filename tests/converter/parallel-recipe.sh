#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs the GNU parallel recipe of converter/README.md on this machine (":" as the only login)
# and checks that every file converts once, that a second run skips what exists, and that a
# run after an interruption converts only what is missing:
#   tests/converter/parallel-recipe.sh PROGRAM_FOLDER
set -euo pipefail
bin=$(realpath "$1")
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 77; }
command -v pbmtext >/dev/null || { echo "netpbm is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p scans/a scans/b jpeg
names=()
for i in $(seq 1 24); do
  case $((i % 4)) in
    0) name="scans/a/page $i.jbg" ;;
    1) name="scans/b/-page$i.jbg" ;;
    2) name="scans/a/say \"$i\".jbig" ;;
    *) name="scans/b/page'$i.jbg" ;;
  esac
  pbmtext "page $i" | pbmtojbg >"$name"
  names+=("$name")
done
printf 'not a JBIG file' >scans/b/broken.jbg

recipe() {  # the README's line, with this machine as the only login and local folders
  find "$PWD/scans" -type f \( -name '*.jbg' -o -name '*.jbig' -o -name '*.jb2' \) -print0 |
    parallel --will-cite -0 -X --sshlogin 2/: \
      "$bin/ostrevine-convert" -q 85 -out jpeg -truecolors -j 1 -O "$PWD/jpeg" --
}
count() {  # how many files the summaries in $2 count as $1 (a pattern: "^[0-9]+ converted")
  awk -v what="$1" '{ sub(/^ostrevine-convert: /, ""); n = split($0, parts, ", ") }
    { for (i = 1; i <= n; i++) if (parts[i] ~ what) s += parts[i] + 0 }
    END { print s + 0 }' "$2"
}

set +e
recipe >first.out 2>first.err
status=$?
set -e
# The broken file fails its job (exit 8); every other file is converted.
[ "$status" -eq 1 ] || { echo "first run: parallel exit $status"; cat first.err; exit 1; }
[ "$(count '^[0-9]+ converted' first.out)" -eq 24 ] || { cat first.out; exit 1; }
[ "$(find jpeg -name '*.jpg' | wc -l)" -eq 24 ] || { ls jpeg; exit 1; }
grep -q 'broken.jbg: this is not a JBIG image' first.err || { cat first.err; exit 1; }
for name in "${names[@]}"; do
  base=$(basename "$name")
  djpeg -outfile /dev/null "jpeg/${base%.*}.jpg" || { echo "not a JPEG: $base"; exit 1; }
done

# Again: everything that exists is skipped, reported as such, and not rewritten.
before=$(stat -c %Y.%i jpeg/* | sort | md5sum)
rm scans/b/broken.jbg
recipe >second.out 2>second.err
[ "$(count 'skipped' second.out)" -eq 24 ] || { cat second.out; exit 1; }
[ "$(grep -c ': output exists, not replaced$' second.err)" -eq 24 ] || { cat second.err; exit 1; }
[ "$(stat -c %Y.%i jpeg/* | sort | md5sum)" = "$before" ] || { echo "outputs changed"; exit 1; }

# After an interruption (some outputs missing) only those are converted.
rm "jpeg/page 4.jpg" "jpeg/-page5.jpg" jpeg/say*
recipe >third.out 2>third.err
[ "$(count '^[0-9]+ converted' third.out)" -eq 8 ] || { cat third.out; exit 1; }
[ "$(find jpeg -name '*.jpg' | wc -l)" -eq 24 ] || { ls jpeg; exit 1; }

# The README's recipe for a folder of PDFs: each PDF's pages into a folder of its own, so that
# "p-2.pdf" and page 2 of "p.pdf" keep apart. The PDFs come from the tests' writer.
writer=$bin/../tests/ostrevine-jbig2-write
if [ -x "$writer" ]; then
  mkdir -p pdfs/sub
  pbmtext "one" >one.pbm
  pbmtext "two" >two.pbm
  "$writer" --pdf pdfs/p.pdf one.pbm two.pbm
  "$writer" --pdf "pdfs/sub/p-2.pdf" two.pbm
  pdf_recipe() {
    find pdfs -type f -name '*.pdf' -print0 |
      parallel --will-cite -0 "mkdir -p pdfjpeg/{/.} && $bin/ostrevine-convert -q 85 -O pdfjpeg/{/.} -- {}"
  }
  pdf_recipe >pdf.out 2>pdf.err || { cat pdf.err; exit 1; }
  [ "$(find pdfjpeg -type f | sort | tr '\n' ' ')" = "pdfjpeg/p-2/p-2.jpg pdfjpeg/p/p-2.jpg pdfjpeg/p/p.jpg " ] ||
    { find pdfjpeg; exit 1; }
  pdf_recipe >pdf-again.out 2>pdf-again.err || { cat pdf-again.err; exit 1; }
  [ "$(count 'skipped' pdf-again.out)" -eq 2 ] || { cat pdf-again.out; exit 1; }
fi
echo "the recipe converted 24 files, skipped them all again, and resumed 8; the PDF recipe" \
  "gave each PDF its folder"
