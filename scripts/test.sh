#!/usr/bin/env bash
# Every test: installs the dependencies, builds the release and the sanitizer builds, and runs all
# tests of both under a virtual X display (freeglut's bitmap font needs one); then every fuzz
# target for a minute on its seeds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release asan
status=0
for preset in release asan; do
  echo "== tests: $preset"
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset "$preset" || status=1
done
echo "== fuzz"
bash scripts/fuzz.sh || status=1
exit $status
