#!/usr/bin/env bash
# Formats the project's C and C++ sources with the style of .clang-format, or, with --check, lists
# the files that differ from it and fails (CI runs the check).
#
#   scripts/format.sh           reformat every tracked source in place
#   scripts/format.sh --check   change nothing; exit 1 when a file is not formatted
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $format ]]; then
  echo "clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --check ]]; then
  status=0
  for f in "${files[@]}"; do
    "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || { echo "not formatted: $f"; status=1; }
  done
  ((status == 0)) || echo "run scripts/format.sh to format them" >&2
  exit $status
fi
"$format" -i "${files[@]}"
