#!/usr/bin/env bash
# Every test: installs the dependencies, builds the release and the sanitizer builds, and runs all
# tests of the release and address-sanitizer builds under a virtual X display (freeglut's bitmap
# font needs one), the tests that use threads (ctest label "threads") under ThreadSanitizer, then
# every fuzz target for a minute on its seeds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release asan tsan
status=0
for preset in release asan tsan; do
  echo "== tests: $preset"
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset "$preset" || status=1
done
echo "== fuzz"
bash scripts/fuzz.sh || status=1
exit $status
