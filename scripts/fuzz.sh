#!/usr/bin/env bash
# Builds the fuzz preset and runs one fuzz target, or all of them, for the
# given seconds each (default 60) on a copy of its seed corpus under
# build-fuzz/fuzz-work/<target>, so the repository's corpus stays as it is.
# Prints per target: executions, seconds, crashes. Exits 1 when any target
# found a crash, a leak, undefined behaviour or a slow input (over 2 s).
#
#   scripts/fuzz.sh [target|all] [seconds]
#
# Crash inputs land in build-fuzz/fuzz-work/<target>/artifacts/; the
# output of each run in build-fuzz/fuzz-work/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-60}"

source scripts/compiler_cache.sh
cmake --preset fuzz "${launcher[@]}" >/dev/null
cmake --build --preset fuzz

targets=()
if [ "$target" = all ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
else
  if [ ! -d "fuzz/corpus/$target" ]; then
    echo "fuzz: no target $target (have: $(ls fuzz/corpus | tr '\n' ' '))" >&2
    exit 2
  fi
  targets=("$target")
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
work=build-fuzz/fuzz-work
# Targets run side by side, one per core (FUZZ_JOBS overrides): each is
# single-threaded, and each has its own corpus, artefacts and log.
jobs="${FUZZ_JOBS:-$(nproc)}"

# Runs one target; its line of the table goes to $work/<target>.result, its
# exit status is the target's.
run_target() {
  local t="$1" dir="$work/$1" log="$work/$1.log"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -n "fuzz/corpus/$t/"* "$dir/corpus/" 2>/dev/null || true
  local before start status=0 took runs crashes
  before=$(find "$dir/artifacts" -type f | wc -l)
  start=$(date +%s)
  "build-fuzz/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$log" 2>&1 || status=$?
  took=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  crashes=$(( $(find "$dir/artifacts" -type f | wc -l) - before ))
  if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  printf '%-16s %12s %8s %8s\n' "$t" "${runs:-?}" "$took" "$crashes" >"$work/$t.result"
  return "$status"
}

mkdir -p "$work"
for t in "${targets[@]}"; do rm -f "$work/$t.result"; done
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait || true

failed=0
printf '%-16s %12s %8s %8s\n' target executions seconds crashes
for t in "${targets[@]}"; do
  if [ ! -f "$work/$t.result" ]; then
    printf '%-16s %12s %8s %8s\n' "$t" "?" "?" "1" >"$work/$t.result"
  fi
  cat "$work/$t.result"
  crashes=$(awk '{print $4}' "$work/$t.result")
  if [ "$crashes" != 0 ]; then
    failed=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$work/$t.log" | head -5 >&2 || true
    echo "fuzz: $t failed; see $work/$t.log and $work/$t/artifacts/" >&2
  fi
done
exit "$failed"
