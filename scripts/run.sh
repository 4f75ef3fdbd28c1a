#!/usr/bin/env bash
# The main job: installs the dependencies, builds the project and packs the Zarvel effect folder
# into its scrambled archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
build/release/tools/velmora pack effects/zarvel -o build/release/zarvel/blob.dat
echo "packed effects/zarvel into build/release/zarvel/blob.dat"
