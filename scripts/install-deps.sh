#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Safe to run again: it installs only what is missing. libjbig2dec0-dev is for the speed
# benchmark's earlier build, which still linked it.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev git
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins
  libjbig-dev libjpeg62-turbo-dev libturbojpeg0-dev libqpdf-dev qpdf poppler-utils
  jbigkit-bin jbig2dec imagemagick graphicsmagick netpbm libjpeg-turbo-progs parallel
  xvfb xauth xdotool x11-utils fonts-liberation2 hyperfine time
  desktop-file-utils appstream file shared-mime-info dpkg-dev libjbig2dec0-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
