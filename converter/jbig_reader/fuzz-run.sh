#!/usr/bin/env bash
# Fuzzes the reader plug-in for a number of seconds (default 30):
#   converter/jbig_reader/fuzz-run.sh [SECONDS]
# Builds the libFuzzer target with clang in its own build folder (OSTREVINE_FUZZ_BUILD,
# default build-fuzz), makes seed files with jbigkit's tools and our JBIG2 test writer, adds
# the third-party files of ../shared/testdata when they are there, and fails on any finding.
# New inputs that reach new code are kept in the build folder's corpus for the next run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-30}
build=${OSTREVINE_FUZZ_BUILD:-$root/build-fuzz}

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
fi

extra=()
for dir in ../shared/testdata/jbig1 ../shared/testdata/jbig2 ../shared/testdata/jbig2/embedded; do
  [ -d "$dir" ] && extra+=("$dir")
done

# Leaks count as findings too.
export ASAN_OPTIONS=detect_leaks=1
"$build/bin/ostrevine_fuzz_reader" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 \
  -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/" \
  "$corpus" "$seeds" "${extra[@]}"
