#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and ASan/UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

build=${OSTREVINE_TEST_BUILD:-$root/build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DOSTREVINE_WERROR=ON -DOSTREVINE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime
export TEMP=$scratch/temp
mkdir -p "$XDG_CONFIG_HOME" "$TEMP"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cd "$build"
ctest --output-on-failure -j "$(nproc)"
"$root/scripts/install-test.sh" "$build"

# A short, repeatable fuzz run of the JBIG reader plug-in in its own build folder (longer
# runs: converter/README.md).
cd "$root"
converter/jbig_reader/fuzz-run.sh --fixed
