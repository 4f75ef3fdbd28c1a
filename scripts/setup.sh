#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Safe to run again: apt skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git zip unzip
  duktape-dev librapidxml-dev libzip-dev libstb-dev libjpeg62-turbo-dev freeglut3-dev libglew-dev libimgui-dev
  libegl-dev libgl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri mesa-utils
  libopenimageio-dev openimageio-tools libdeflate-dev libimath-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libmagick++-dev libimagequant-dev
  clang-14 libclang-rt-14-dev llvm-14 clang-format-14
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
