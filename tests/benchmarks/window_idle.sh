#!/usr/bin/env bash
# The idle window's cost, measured by hand under Xvfb in real time: CPU (% of
# one core) and resident memory of kiv_tool over a window of seconds, with no
# hub, with 8 hubs while stopped, and with 8 tested hubs waiting for removal.
# Usage: tests/benchmarks/window_idle.sh [build dir, default build] [seconds, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
seconds="${2:-10}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$build"/bin/kiv_tool "$build"/bin/kiv-bench "$build"/bin/kiv-screenshot "$build"/bin/*.so "$build"/bin/*.dll \
  "$build"/bin/BMP "$build"/bin/presets "$work"
cd "$work"
export KIV_BENCH_DIR="$work/bench"
./kiv-bench mkimage firmware fw.bin version=0x0150 >/dev/null

measure() {  # name preset restart
  ./kiv-bench init "$2" >/dev/null
  printf '%s\r\n' '[KIV Config]' 'View Num=8' 'Update FW=1' 'Select Flash Level0=1' 'Flash Or Efuse Level0=1' \
    'FW Path Level0=fw.bin' > config.ini
  cat > session.sh <<INNER
./kiv_tool >/dev/null 2>&1 &
pid=\$!
if [ "$3" = yes ]; then ./kiv-screenshot wait 2000 click 34,38 wait 6000; else sleep 3; fi
hz=\$(getconf CLK_TCK)
t0=\$(awk '{print \$14+\$15}' /proc/\$pid/stat)
sleep $seconds
t1=\$(awk '{print \$14+\$15}' /proc/\$pid/stat)
rss=\$(awk '/VmRSS/ {print \$2}' /proc/\$pid/status)
awk -v a=\$t0 -v b=\$t1 -v hz=\$hz -v s=$seconds -v rss=\$rss -v name="$1" \
  'BEGIN { printf "%-40s CPU %5.2f %% of one core, RSS %5.1f MB\n", name, (b-a)*100/hz/s, rss/1024 }'
kill -TERM \$pid
wait \$pid
INNER
  xvfb-run -a -s "-screen 0 1280x1024x24" bash session.sh 2>/dev/null
}
measure "no hub" empty no
measure "8 hubs, stopped" eight no
measure "8 tested hubs waiting for removal" eight yes
