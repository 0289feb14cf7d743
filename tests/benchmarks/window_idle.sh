#!/usr/bin/env bash
# The idle window's cost, measured by hand under Xvfb in real time: CPU (% of
# one core) and resident memory of kiv_tool over a window of seconds, with no
# hub (stopped, and with its eight slots running and waiting for a hub), with
# 8 hubs while stopped, and with 8 tested hubs waiting for removal; and the
# headless frame's eight waiting slots for comparison.
# Usage: tests/benchmarks/window_idle.sh [build dir, default build] [seconds, default 10] [case filter regex]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
seconds="${2:-10}"
filter="${3:-.}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$build"/bin/kiv_tool "$build"/bin/kiv-bench "$build"/bin/kiv-screenshot "$build"/bin/*.so "$build"/bin/*.dll \
  "$build"/bin/BMP "$build"/bin/presets "$work"
cd "$work"
export KIV_BENCH_DIR="$work/bench"
./kiv-bench mkimage firmware fw.bin version=0x0150 >/dev/null

report() {  # name pid
  local hz t0 t1 rss
  hz=$(getconf CLK_TCK)
  t0=$(awk '{print $14+$15}' "/proc/$2/stat")
  sleep "$seconds"
  t1=$(awk '{print $14+$15}' "/proc/$2/stat")
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$2/status")
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$seconds" -v rss="$rss" -v name="$1" \
    'BEGIN { printf "%-40s CPU %5.2f %% of one core, RSS %5.1f MB\n", name, (b-a)*100/hz/s, rss/1024 }'
}

configure() {  # preset
  ./kiv-bench init "$1" >/dev/null
  printf '%s\r\n' '[KIV Config]' 'View Num=8' 'Update FW=1' 'Select Flash Level0=1' 'Flash Or Efuse Level0=1' \
    'FW Path Level0=fw.bin' > config.ini
}

measure() {  # name preset restart
  [[ "$1" =~ $filter ]] || return 0
  configure "$2"
  cat > session.sh <<INNER
$(declare -f report)
seconds=$seconds
./kiv_tool >/dev/null 2>&1 &
pid=\$!
if [ "$3" = yes ]; then ./kiv-screenshot wait 2000 click 34,38 wait 6000; else sleep 3; fi
report "$1" \$pid
kill -TERM \$pid
wait \$pid
INNER
  xvfb-run -a -s "-screen 0 1280x1024x24" bash session.sh 2>/dev/null
}

# The headless frame (no display): restart typed on its standard input.
measure_headless() {  # name preset
  [[ "$1" =~ $filter ]] || return 0
  configure "$2"
  mkfifo input
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./kiv_tool < input >/dev/null 2>&1 &
  local pid=$!
  exec 7>input
  echo restart >&7
  sleep 3
  report "$1" "$pid"
  echo quit >&7
  exec 7>&-
  wait "$pid"
  rm -f input
}

measure "no hub" empty no
measure "8 slots running, no hub" empty yes
measure "8 hubs, stopped" eight no
measure "8 tested hubs waiting for removal" eight yes
measure_headless "headless, 8 slots running, no hub" empty
