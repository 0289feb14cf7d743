#!/usr/bin/env bash
# Sets up and builds, then runs a short scripted session of kiv_tool's
# command-line mode from build/demo (a copy of the program's directory) on the
# demo bench: show the versions, update a hub's firmware from one of the
# bench's image files, check it, show the versions again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/compiler_cache.sh
cmake --preset default "${launcher[@]}"
cmake --build --preset default --target kiv_runtime

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
cp -a build/bin/kiv_tool build/bin/kiv-bench build/bin/kiv-fixture build/bin/*.so build/bin/*.dll \
  build/bin/presets "$demo"
cd "$demo"

# The settings beside the executable: the PD controller of the demo bench
# answers at SMBus address 0xD4 (212).
printf '[KIV Config]\r\nSMBus Slave Addr=212\r\n' > config.ini

export KIV_BENCH_DIR="$PWD/bench"
./kiv-bench init demo
echo "== the demo bench"
./kiv-bench show

# KIV.log and KIVVer.log go to the current directory, build/demo.
run() {
  echo
  echo "\$ ./kiv_tool $*"
  local status=0
  ./kiv_tool "$@" || status=$?
  echo "== exit code $status"
}
run -showver
run -level 1 -slaveaddr 0xD4 -showver
run -w bench/fw_v0123.bin
run -level 1 -checkflash bench/fw_v0123.bin
run -showver
run -checkport F

echo
echo "== KIVVer.log:"
tr -d '\r' < KIVVer.log
echo "== KIV.log:"
tr -d '\r' < KIV.log
