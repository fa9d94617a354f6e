#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Installs what is missing, checks the format, builds with warnings as errors and ASan/UBSan
# (leak detection on), runs every test, builds once more with Clang for its warnings, and
# runs a short fuzz check. The build and test settings are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

# Every C++ file follows .clang-format (converter/ included).
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime
export TEMP=$scratch/temp
mkdir -p "$XDG_CONFIG_HOME" "$TEMP"
mkdir -m 700 "$XDG_RUNTIME_DIR"

ctest --preset asan -j "$(nproc)"
# The install test runs the installed programs outside ctest, with the same sanitizer settings.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/install-test.sh build-asan

# The same code through the other compiler: its warnings are errors too.
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$(nproc)"

# A short, repeatable fuzz run of the JBIG reader plug-in in its own build folder (longer
# runs: converter/README.md).
converter/jbig_reader/fuzz-run.sh --fixed
