#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Installs what is missing, builds, starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Only what runs here: the window program, the converter and its plug-in, optimised. The tests
# and benchmarks are scripts/test.sh's business.
build=${OSTREVINE_BUILD:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrevine ostrevine-convert ostrevine_jbig_reader

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/bin/ostrevine" "$@"
fi

# No display: show what the program does by converting its samples with the converter.
echo "No display (DISPLAY and WAYLAND_DISPLAY are not set): the window needs one."
out=$(pwd)/$build/sample-jpegs
rm -rf "$out"
mkdir -p "$out"
status=0
for sample in "$build"/bin/Samples/*; do
  name=$(basename "$sample")
  if "$build/bin/ostrevine-convert" -q 85 -out jpeg -truecolors -o "$out/${name%.*}.jpg" "$sample"; then
    echo "converted: $name"
  else
    status=1
  fi
done
echo "The sample JPEG files are in $out:"
ls -1 "$out"
exit $status
