#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Fuzzes the reader plug-in for a number of seconds (default 30), or the fixed check of
# scripts/test.sh:
#   converter/jbig_reader/fuzz-run.sh [SECONDS]
#   converter/jbig_reader/fuzz-run.sh --fixed
# Builds the libFuzzer target with clang in its own build folder (OSTREVINE_FUZZ_BUILD,
# default build-fuzz), makes seed files with jbigkit's tools and our JBIG2 test writer, adds
# our earlier findings (tests/converter/regressions) and the third-party files of
# ../shared/testdata when they are there, and fails on any finding. A timed run keeps new inputs
# that reach new code in the build folder's corpus for the next run; the fixed check starts
# from the seeds and findings alone, with a fixed random seed and number of runs, so that it
# does the same work every time.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-30}
build=${OSTREVINE_FUZZ_BUILD:-$root/build-fuzz}
fixed_runs=16000

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREVINE_FUZZ=ON -DOSTREVINE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine_fuzz_reader ostrevine-jbig2-write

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
fi

extra=("$root/tests/converter/regressions")
for dir in ../shared/testdata/jbig1 ../shared/testdata/jbig2 ../shared/testdata/jbig2/embedded; do
  [ -d "$dir" ] && extra+=("$dir")
done

# Leaks count as findings too.
export ASAN_OPTIONS=detect_leaks=1
options=(-timeout=5 -rss_limit_mb=3072 -max_len=16384 -print_final_stats=1
  -artifact_prefix="$build/")
if [ "$seconds" = --fixed ]; then
  # libFuzzer writes what it finds into the first folder: a fresh one, thrown away after.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch" ${work:+"$work"}' EXIT
  "$build/bin/ostrevine_fuzz_reader" "${options[@]}" -seed=1 -runs="$fixed_runs" \
    "$scratch" "$seeds" "${extra[@]}"
else
  "$build/bin/ostrevine_fuzz_reader" "${options[@]}" -max_total_time="$seconds" \
    "$corpus" "$seeds" "${extra[@]}"
fi
