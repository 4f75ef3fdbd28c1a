#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target on its seed corpus for a bounded time, a few
# at once, under a virtual X display (the script target draws shader errors with the bitmap
# font). Fails when a target reports a crash, a leak, a sanitizer finding, a broken property, a
# hang or an allocation beyond the engine's bounds.
#
#   scripts/fuzz.sh [TARGET...]      every target when none is named
#   FUZZ_SECONDS=60 FUZZ_JOBS=4      time per target, targets run at once
#
# New inputs go to build/fuzz/runs/<target>/corpus, findings to build/fuzz/runs/<target>/; the
# seeds in fuzz/corpus are only read. The effect script is the effect author's own code: a script
# that never returns or that fills the memory with objects of its own is not a finding, so that
# target runs in fork mode with time-outs and out-of-memory ignored (both are listed).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-4}
targets=("$@")
((${#targets[@]})) || targets=(archive config prelude shader image quantize script protocol)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Stack traces with file names and lines.
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[[ -z $symbolizer ]] || export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"

# Per target: the largest single block (MiB) and resident memory (MiB) a run may take, and
# further options. The block limits are the engine's bounds (README, "Limits") with room for
# the allocator's own rounding.
options() {
  case "$1" in
    archive) echo "-malloc_limit_mb=300 -rss_limit_mb=2048 -timeout=30" ;;
    config) echo "-malloc_limit_mb=64 -rss_limit_mb=2048 -timeout=30 -max_len=16384" ;;
    prelude | shader) echo "-malloc_limit_mb=64 -rss_limit_mb=2048 -timeout=30" ;;
    image) echo "-malloc_limit_mb=300 -rss_limit_mb=3072 -timeout=60" ;;
    quantize) echo "-malloc_limit_mb=64 -rss_limit_mb=2048 -timeout=60" ;;
    script) echo "$script_limits -timeout=10 -fork=1 -ignore_timeouts=1 -ignore_ooms=1" ;;
    protocol) echo "-malloc_limit_mb=300 -rss_limit_mb=3072 -timeout=60 -max_len=2048" ;;
  esac
}
script_limits="-malloc_limit_mb=1100 -rss_limit_mb=4096"

# An effect script's out-of-memory is a finding only when one block went beyond the bound; the
# input is run once more, alone, to tell which limit it met.
beyond_bound() {
  # shellcheck disable=SC2086
  build/fuzz/fuzz/fuzz_script $script_limits "$1" 2>&1 | grep -q 'out-of-memory (malloc('
}

run() {
  local target=$1 dir=build/fuzz/runs/$1
  mkdir -p "$dir/corpus"
  local dict=()
  [[ -f fuzz/dict/$target.dict ]] && dict=(-dict="fuzz/dict/$target.dict")
  # shellcheck disable=SC2046
  build/fuzz/fuzz/fuzz_"$target" $(options "$target") "${dict[@]}" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "fuzz/corpus/$target" >"$dir/log.txt" 2>&1
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  dir=build/fuzz/runs/$target
  mkdir -p "$dir"
  rm -f "$dir"/{crash,leak,oom,timeout,slow-unit}-* "$dir/exit"
  (run "$target" && rc=0 || rc=$?; echo "$rc" >"$dir/exit") &
done
wait

status=0
for target in "${targets[@]}"; do
  dir=build/fuzz/runs/$target
  rc=$(cat "$dir/exit")
  # Runs: the final statistics, or in fork mode the last status line.
  executions=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log.txt" | awk '{print $2}' | tail -1 || true)
  [[ -n $executions ]] || executions=$(grep -o '^#[0-9]*' "$dir/log.txt" | tail -1 | tr -d '#' || true)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/log.txt" | tail -1 || true)
  findings=$(find "$dir" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' | wc -l)
  if [[ $target != script ]]; then
    findings=$((findings + $(find "$dir" -maxdepth 1 \( -name 'oom-*' -o -name 'timeout-*' \) | wc -l)))
  else
    for input in "$dir"/oom-*; do
      [[ -e $input ]] || continue
      if beyond_bound "$input"; then
        echo "$input: one block beyond the bound"
        findings=$((findings + 1))
      fi
    done
  fi
  ignored=$(find "$dir" -maxdepth 1 \( -name 'oom-*' -o -name 'timeout-*' \) | wc -l)
  if ((rc != 0 || findings > 0)); then
    echo "== fuzz $target: FAILED (exit $rc, $findings findings, $executions runs; $dir/log.txt)"
    grep -E 'ERROR|SUMMARY|property broken|runtime error' "$dir/log.txt" | head -20 || true
    status=1
  elif [[ $target == script ]]; then
    echo "== fuzz $target: ok, $executions runs, $coverage ($ignored time-outs and out-of-memory of scripts ignored)"
  else
    echo "== fuzz $target: ok, $executions runs, $coverage"
  fi
done
exit $status
