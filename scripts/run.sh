#!/usr/bin/env bash
# Installs what is missing, builds, starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${OSTREVINE_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Ostrevine is a window program and needs a display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  exit 1
fi
exec "$build/bin/ostrevine" "$@"
