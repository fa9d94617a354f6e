#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Fuzzes the reader plug-in for a number of seconds (default 30), our JBIG1 decoder against
# libjbig (--jbig1), the converter's PDF input (--pdf), or runs the fixed check of
# scripts/test.sh (every target):
#   converter/jbig_reader/fuzz-run.sh [--jbig1 | --pdf] [SECONDS]
#   converter/jbig_reader/fuzz-run.sh --fixed
# Builds the libFuzzer targets with clang in their own build folder (OSTREVINE_FUZZ_BUILD,
# default build-fuzz), makes seed files with jbigkit's tools and our JBIG2 test writer, adds
# our earlier findings (tests/converter/regressions) and the third-party files of
# ../shared/testdata when they are there, and fails on any finding. A timed run keeps new inputs
# that reach new code in the build folder's corpus for the next run; the fixed check starts
# from the seeds and findings alone, with a fixed random seed and number of runs, so that it
# does the same work every time.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
target=reader
if [ "${1:-}" = --jbig1 ] || [ "${1:-}" = --pdf ]; then
  target=${1#--}
  shift
fi
seconds=${1:-30}
build=${OSTREVINE_FUZZ_BUILD:-$root/build-fuzz}
fixed_runs=16000
fixed_jbig1_runs=12000
fixed_pdf_runs=4000

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREVINE_FUZZ=ON -DOSTREVINE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine_fuzz_reader ostrevine_fuzz_jbig1 \
  ostrevine_fuzz_pdf ostrevine-jbig2-write

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
mkdir -p "$seeds" "$corpus"
if [ -z "$(ls -A "$seeds")" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  pbmtext -builtin fixed "JBIG" >"$work/text.pbm"
  pgmramp -lr 24 12 >"$work/ramp.pgm"
  pbmtojbg "$work/text.pbm" "$seeds/progressive.jbg"
  pbmtojbg -q -p 0 "$work/text.pbm" "$seeds/plain.jbg"
  pbmtojbg -q -o 0 -p 92 "$work/text.pbm" "$seeds/lrltwo.jbg"
  pbmtojbg "$work/ramp.pgm" "$seeds/grey.jbg"
  pbmtojbg85 "$work/text.pbm" "$seeds/fax.jbg"
  pbmtojbg85 -p 40 -Y 100 5 "$work/text.pbm" "$seeds/newlen.jbg"
  writer=$build/tests/ostrevine-jbig2-write
  "$writer" --dpi 300 "$seeds/one.jb2" "$work/text.pbm"
  "$writer" "$seeds/two.jb2" "$work/text.pbm" "$work/text.pbm"
  "$writer" --random-access "$seeds/random.jb2" "$work/text.pbm"
  "$writer" --no-header "$seeds/stream.jb2" "$work/text.pbm"
  "$writer" --features "$seeds"
  # JBIG1: layers without the lowest one; planes made of nothing but stripe ends.
  pbmtojbg -d 3 -l 1 "$work/text.pbm" "$seeds/without-lowest-layer.jbg"
  printf '\x00\x00\x08\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x40\x08\x00\x03\x00' \
    >"$seeds/planes-of-nothing.jbg"
  for _ in $(seq 32); do printf '\x00\xff\x02' >>"$seeds/planes-of-nothing.jbg"; done
fi

# JBIG1 seeds for the comparison with libjbig: every order, layers, planes, prediction and
# template option jbigkit's encoder writes.
jbig1_seeds=$build/fuzz-seeds-jbig1
if [ ! -d "$jbig1_seeds" ]; then
  work1=$(mktemp -d)
  made=$work1/seeds
  mkdir "$made"
  pbmtext -builtin fixed "JBIG1 seeds" >"$work1/small.pbm"
  pbmtext -builtin fixed "The quick brown fox jumps over" | pamscale 2 2>/dev/null |
    pamditherbw -threshold | pamtopnm >"$work1/wide.pbm"
  pgmramp -lr 24 12 >"$work1/ramp.pgm"
  i=0
  for options in "-q" "" "-d 3" "-d 2 -o 0" "-d 2 -o 2" "-d 2 -o 4" "-d 2 -o 6" "-d 2 -o 11" \
    "-d 2 -o 12" "-q -p 92" "-q -p 0" "-d 2 -p 4" "-d 2 -p 16" "-r -d 1 -s 3" "-d 2 -s 1" \
    "-m 127 -d 1" "-m 127 -q" "-C remark -d 1" "-Y 200 -q" "-c -m 60" "-d 1 -l 0 -h 0" \
    "-d 3 -l 1"; do
    i=$((i + 1))
    # shellcheck disable=SC2086
    pbmtojbg $options "$work1/small.pbm" "$made/small$i.jbg"
    # shellcheck disable=SC2086
    pbmtojbg $options "$work1/wide.pbm" "$made/wide$i.jbg"
  done
  pbmtojbg "$work1/ramp.pgm" "$made/grey.jbg"
  pbmtojbg -d 1 -o 4 "$work1/ramp.pgm" "$made/grey-seq.jbg"
  pbmtojbg -q -p 30 "$work1/ramp.pgm" "$made/grey-dpon.jbg"
  pbmtojbg85 "$work1/small.pbm" "$made/fax.jbg"
  pbmtojbg85 -p 40 -Y 100 5 "$work1/small.pbm" "$made/fax-newlen.jbg"
  pbmtojbg -d 2 -l 0 -h 0 "$work1/small.pbm" "$work1/lower.jbg"
  pbmtojbg -d 2 -l 1 -h 2 "$work1/small.pbm" "$work1/higher.jbg"
  cat "$work1/lower.jbg" "$work1/higher.jbg" >"$made/split.jbg"
  mv "$made" "$jbig1_seeds"
  rm -rf "$work1"
fi

# PDF seeds: JBIG2 pages of our writer and the third-party embedded stream with its globals,
# each also as qpdf rewrites it (object and cross-reference streams, compressed, encrypted with
# an empty password), so that the fuzzer starts from the forms real PDFs take.
pdf_seeds=$build/fuzz-seeds-pdf
if [ ! -d "$pdf_seeds" ]; then
  work2=$(mktemp -d)
  made=$work2/seeds
  mkdir "$made"
  writer=$build/tests/ostrevine-jbig2-write
  pbmtext -builtin fixed "PDF" >"$work2/a.pbm"
  pbmtext -builtin fixed "two pages" >"$work2/b.pbm"
  "$writer" --pdf "$made/one.pdf" "$work2/a.pbm"
  "$writer" --pdf "$made/two.pdf" "$work2/a.pbm" "$work2/b.pbm"
  for feature in "$seeds"/text.jb2 "$seeds"/halftone.jb2 "$seeds"/refinement.jb2; do
    # The writer's files have a 9-byte header (sequential, page count open) before the segments.
    tail -c +10 "$feature" >"$work2/stream"
    "$writer" --pdf "$made/$(basename "$feature" .jb2).pdf" "$work2/stream:40:24"
  done
  embedded=../shared/testdata/jbig2/embedded
  if [ -d "$embedded" ]; then
    "$writer" --pdf "$made/globals.pdf" --globals "$embedded/21.glob" "$embedded/21.jb2:2560:3296"
  fi
  for pdf in "$made"/*.pdf; do
    qpdf --object-streams=generate "$pdf" "${pdf%.pdf}-objstm.pdf"
    qpdf --encrypt "" owner 256 -- "$pdf" "${pdf%.pdf}-encrypted.pdf"
    qpdf --linearize --compress-streams=y "$pdf" "${pdf%.pdf}-linear.pdf"
  done
  mv "$made" "$pdf_seeds"
  rm -rf "$work2"
fi

extra=("$root/tests/converter/regressions")
for dir in ../shared/testdata/jbig1 ../shared/testdata/jbig2 ../shared/testdata/jbig2/embedded \
  ../shared/testdata/jbig2/hard; do
  [ -d "$dir" ] && extra+=("$dir")
done

jbig1_extra=("$root/tests/converter/regressions")
[ -d ../shared/testdata/jbig1 ] && jbig1_extra+=(../shared/testdata/jbig1)

# Leaks count as findings too.
export ASAN_OPTIONS=detect_leaks=1
options=(-timeout=5 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1
  -artifact_prefix="$build/")
if [ "$seconds" = --fixed ]; then
  # libFuzzer writes what it finds into the first folder: a fresh one, thrown away after.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch" ${work:+"$work"}' EXIT
  "$build/bin/ostrevine_fuzz_reader" "${options[@]}" -seed=1 -runs="$fixed_runs" \
    "$scratch" "$seeds" "${extra[@]}"
  mkdir "$scratch/jbig1"
  "$build/bin/ostrevine_fuzz_jbig1" "${options[@]}" -seed=1 -runs="$fixed_jbig1_runs" \
    "$scratch/jbig1" "$jbig1_seeds" "${jbig1_extra[@]}"
  mkdir "$scratch/pdf"
  "$build/bin/ostrevine_fuzz_pdf" "${options[@]}" -max_len=65536 -seed=1 \
    -runs="$fixed_pdf_runs" "$scratch/pdf" "$pdf_seeds"
elif [ "$target" = jbig1 ]; then
  mkdir -p "$corpus-jbig1"
  "$build/bin/ostrevine_fuzz_jbig1" "${options[@]}" -max_total_time="$seconds" \
    "$corpus-jbig1" "$jbig1_seeds" "${jbig1_extra[@]}"
elif [ "$target" = pdf ]; then
  mkdir -p "$corpus-pdf"
  "$build/bin/ostrevine_fuzz_pdf" "${options[@]}" -max_len=65536 -max_total_time="$seconds" \
    "$corpus-pdf" "$pdf_seeds"
else
  "$build/bin/ostrevine_fuzz_reader" "${options[@]}" -max_total_time="$seconds" \
    "$corpus" "$seeds" "${extra[@]}"
fi
