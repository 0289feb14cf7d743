#!/usr/bin/env bash
# Sets up and builds, then starts the mass-production window on the demo bench
# from build/window (a copy of the program's directory).
#   With a display: the window, until the operator closes it.
#   Without one: a bounded session under Xvfb. The demo hubs are plugged in
#   with kiv-bench once the slots wait, the slots program them, a picture of
#   the screen goes to build/window/window.png, and the window is closed;
#   the exit code is the program's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/compiler_cache.sh
cmake --preset default "${launcher[@]}"
cmake --build --preset default --target kiv_runtime kiv-screenshot

dir=build/window
rm -rf "$dir"
mkdir -p "$dir"
cp -a build/bin/kiv_tool build/bin/kiv-bench build/bin/kiv-fixture build/bin/kiv-screenshot build/bin/*.so \
  build/bin/*.dll build/bin/BMP build/bin/presets "$dir"
cd "$dir"
export KIV_BENCH_DIR="$PWD/bench"
./kiv-bench init demo >/dev/null

# Two slots, each updating its top-level hub's flash with the bench's image.
printf '%s\r\n' '[KIV Config]' 'View Num=2' 'Hub Level Count=1' 'Update FW=1' 'Select Flash Level0=1' \
  'Flash Or Efuse Level0=1' 'FW Path Level0=bench/fw_v0123.bin' > config.ini

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./kiv_tool
fi

cat > session.sh <<'INNER'
set -euo pipefail
./kiv-bench unplug hub1 >/dev/null
./kiv-bench unplug hub2 >/dev/null
./kiv_tool > kiv_tool.out 2>&1 &
tool=$!
# The toolbar's ReStart, then the hubs arrive while the slots wait.
./kiv-screenshot wait 2000 click 34,38 wait 1000
./kiv-bench plug hub1 >/dev/null
./kiv-bench plug hub2 >/dev/null
# An update takes about 2.5 s on the bench; the verdicts stay until the hubs
# are removed.
./kiv-screenshot wait 6000 shot window.png
kill -TERM "$tool"
status=0
wait "$tool" || status=$?
echo "kiv_tool exit code $status; the screen is in $PWD/window.png"
exit "$status"
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash session.sh
