#!/usr/bin/env bash
# The performance figures of one or more builds side by side, each measured
# in turn (A B A B) in one run, from optimised builds (preset default):
#  - kiv_tool -h: the loader's start-up, the run's wall time and its peak RSS
#    against an empty program with the project's libraries, and eight flash
#    updates at once against one on the eight-hub bench (kiv_cmdline_measure);
#  - the discovery pass on bench files of 16, 32 and 64 hub halves, and the
#    cost of a bench call (kiv_benchmarks);
#  - the window's CPU with eight slots waiting for a hub, and the headless
#    frame's, from /proc (window_idle.sh; needs xvfb-run).
# Figures only, no verdict: timing on a shared machine varies from run to run.
# Usage: tests/benchmarks/perf_figures.sh [build dir ...]   (default: build)
#   KIV_FIGURE_ROUNDS (3), KIV_FIGURE_IDLE_SECONDS (30)
# The eight-at-once figure comes twice: in real time, and with the waits a
# tenth on two processors, where the runs' own cost shows most.
set -euo pipefail
cd "$(dirname "$0")/../.."
builds=("$@")
[ "${#builds[@]}" -gt 0 ] || builds=(build)
rounds="${KIV_FIGURE_ROUNDS:-3}"
idle="${KIV_FIGURE_IDLE_SECONDS:-30}"
dirs=()
for b in "${builds[@]}"; do dirs+=("$b/bin"); done

echo "== command line (kiv_cmdline_measure), real time"
"${builds[0]}/bin/kiv_cmdline_measure" --rounds "$rounds" "${dirs[@]}" | sed -n '/medians/,$p'
echo "== the same, the updates on KIV_TIME_SCALE 0.1, on two processors"
"${builds[0]}/bin/kiv_cmdline_measure" --rounds "$rounds" --starts 20 --scale 0.1 --cpus 2 "${dirs[@]}" |
  sed -n '/medians/,$p'

echo
echo "== discovery pass and bench call (kiv_benchmarks, medians of the rounds)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 1; r <= rounds; ++r)); do
  for b in "${builds[@]}"; do
    # One filter a run: the CSV form wants the same counters in every row.
    for filter in BM_DetectHubsBenchFile BM_DiscoverySweepBenchFile; do
      "$b/bin/kiv_benchmarks" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null | awk -F, -v b="$b" '
        $1 ~ /^"BM_/ { gsub(/"/, "", $1); print b, $1, $4, $5
                       if ($1 == "BM_DiscoverySweepBenchFile") print b, "bench_call", $NF * 1e9, "ns" }' >> "$out"
    done
  done
done
printf '%-36s %-30s %12s\n' build benchmark "CPU time"
sort -k1,1 -k2,2 -s "$out" | awk '
  function flush(   i, j, t, m) {
    if (n == 0) return
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    printf "%-36s %-30s %9.1f %s\n", key1, key2, m, unit
    if (key2 ~ /\/32$/) m32[key1] = m
    if (key2 ~ /\/64$/) m64[key1] = m
    n = 0
  }
  { if ($1 != key1 || $2 != key2) { flush(); key1 = $1; key2 = $2 } v[++n] = $3; unit = $4 }
  END { flush(); for (b in m64) if (m32[b] > 0) printf "%-36s %-30s %9.2f\n", b, "64 halves / 32 halves", m64[b] / m32[b] }'

if command -v xvfb-run >/dev/null; then
  echo
  echo "== eight slots waiting for a hub, ${idle} s (window_idle.sh)"
  for b in "${builds[@]}"; do
    echo "$b:"
    bash tests/benchmarks/window_idle.sh "$b" "$idle" "running, no hub"
  done
fi
