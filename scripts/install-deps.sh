#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run tolvesca2.
# Idempotent and non-interactive; safe to run on every build.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config ccache patch
  juce-modules-source
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev
  libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxcursor-dev libxinerama-dev libxrandr-dev libxcomposite-dev
  liblilv-dev lv2-dev lilv-utils
  xvfb xauth
  bindfs fuse3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
