#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and benchmark.
# Run as root on a fresh machine; safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libgl-dev qt6-translations-l10n
  libcurl4-openssl-dev libjsoncpp-dev liblzma-dev libbz2-dev libpng-dev zlib1g-dev
  libc-ares-dev libssl-dev openssl
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  xdg-utils fonts-dejavu-core
  xdelta3 bsdiff xz-utils bzip2 curl coreutils procps time
  python3 xvfb xdotool openbox twm libxcb1-dev
)
if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${packages[@]}"
fi
