#!/usr/bin/env bash
# The main job: installs the dependencies, builds the project (the Zarvel bundle with its packed
# effect archive, and the velmora tool) and renders the Zarvel effect over the sample picture
# through the host of our own, as After Effects would, with a frame around it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
out=build/release/astronaut-zarvel.png
build/release/tools/velmora render build/release/Zarvel.plugin \
  --in samples/astronaut.png --out "$out" --param Frame=on --param "Border Width=24"
echo "rendered samples/astronaut.png through build/release/Zarvel.plugin into $out"
