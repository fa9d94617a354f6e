#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# The converter's start-up against an earlier build of it: --help, a tiny JBIG1 file and a
# one-page PDF, each group timed with the commands taking turns (A, B, A, B ...), wall and
# processor time (user + system), medians and best runs, and the shared libraries each loads:
#   bench/converter/startup.sh BEFORE [RUNS] [BUILD]   (default 20 runs, build-release)
# BEFORE is an earlier ostrevine-convert with its plug-ins (and PDF module) beside it. The
# machine may be shared: the figures are for orientation; processor time is the steadier one.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 1 ] || { echo "usage: $0 BEFORE [RUNS] [BUILD]" >&2; exit 2; }
before=$(realpath "$1")
runs=${2:-20}
build=${3:-build-release}
cmake --build "$build" -j "$(nproc)" --target ostrevine-convert ostrevine-jbig2-write \
  ostrevine_bench_interleave >/dev/null
now=$(realpath "$build/bin/ostrevine-convert")
interleave=$build/bench/ostrevine_bench_interleave
writer=$build/tests/ostrevine-jbig2-write
for tool in pbmtext pbmtojbg; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pbmtext -builtin fixed "start-up" >"$work/tiny.pbm"
pbmtojbg "$work/tiny.pbm" "$work/tiny.jbg"
"$writer" --pdf "$work/tiny.pdf" "$work/tiny.pbm"

# The libraries the dynamic loader opens for a run on each input.
loaded() {  # CONVERTER ARGUMENTS...
  LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'file=.*generating link map' || true
}
echo "Shared libraries loaded (before / now):"
echo "  --help:     $(loaded "$before" --help) / $(loaded "$now" --help)"
rm -f "$work"/o-*.jpg
echo "  JBIG1 file: $(loaded "$before" -o "$work/o-b.jpg" "$work/tiny.jbg") / $(loaded "$now" -o "$work/o-n.jpg" "$work/tiny.jbg")"
rm -f "$work"/o-*.jpg
echo "  PDF file:   $(loaded "$before" -o "$work/o-b.jpg" "$work/tiny.pdf") / $(loaded "$now" -o "$work/o-n.jpg" "$work/tiny.pdf")"
echo

echo "Start-up, $(nproc) cores, $runs interleaved rounds; ratios to before."
echo
echo "### --help"
"$interleave" --runs "$runs" --warmup 2 \
  before "$before --help >/dev/null" now "$now --help >/dev/null"
for input in tiny.jbg tiny.pdf; do
  echo
  echo "### $input ($(stat -c %s "$work/$input") bytes)"
  "$interleave" --runs "$runs" --warmup 2 --prepare "rm -f $work/o-*.jpg" \
    before "$before -q 85 -o $work/o-b.jpg $work/$input" \
    now "$now -q 85 -o $work/o-n.jpg $work/$input"
done
