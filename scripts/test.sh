#!/usr/bin/env bash
# Every test: installs the dependencies, builds the release and the sanitizer builds, and runs all
# tests of the release and address-sanitizer builds under a virtual X display (freeglut's bitmap
# font needs one), the tests that use threads (ctest label "threads") under ThreadSanitizer, then
# every fuzz target for a minute on its seeds (scripts/fuzz.sh). First of all it checks that the
# sources keep the project's format (scripts/format.sh --check).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
echo "== format"
bash scripts/format.sh --check || status=1
bash scripts/build.sh release asan tsan
for preset in release asan tsan; do
  echo "== tests: $preset"
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset "$preset" || status=1
done
echo "== fuzz"
bash scripts/fuzz.sh || status=1
exit $status
