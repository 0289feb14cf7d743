#!/usr/bin/env bash
# An operator's run of a PD model of the Quorin family as the program runs it:
# kiv_tool headless from a copy of the program directory, on a bench made by
# kiv-bench from a preset, the fixture served by kiv-fixture on a
# pseudo-terminal, every pattern, item and measurement on and "Slave Addr" the
# chip's. It types "restart", waits for the given number of verdicts in the
# main log, types "quit" (which stops the cycle then running), and prints the
# verdict lines, the data log and the bench's fixture line. Build first
# (cmake --build --preset default).
#   ft2_operator_run.sh <IC Name> <preset> [cycles] [time scale] [work dir]
#   ft2_operator_run.sh QuorinE quorin_e 3 0.2
# The chip's own values, where its preset differs from the quorin bench's:
#   IC_VERSION (a), SLAVE_ADDR (212), MCM_PID (21), e.g.
#   IC_VERSION=b SLAVE_ADDR=176 MCM_PID=0 ft2_operator_run.sh SelvikD selvik_d
set -uo pipefail
name=$1 preset=$2 cycles=${3:-3} scale=${4:-0.2}
wt="$(cd "$(dirname "$0")/.." && pwd)"
dir=${5:-$wt/build/operator}/$name
rm -rf "$dir"; mkdir -p "$dir/com"
cp -a $wt/build/bin/kiv_tool $wt/build/bin/kiv-bench $wt/build/bin/kiv-fixture $wt/build/bin/*.so $wt/build/bin/*.dll "$dir"
cp -a $wt/build/bin/presets "$dir"
cd "$dir"
printf '[KIV Config]\r\nView Num=1\r\n[RS232 Config]\r\nEnable RS232=1\r\nCOM Port=7\r\n[KIV FT2]\r\nFT2=1\r\nTest Number=1\r\nIC Name=%s\r\nIC Package=%s\r\nIC Version=%s\r\nIC Pid=%s\r\nSlave Addr=%s\r\nCheck FT1=1\r\nCheck FT1 Pattern Mode=FFFF\r\nPDmessageTest=1\r\nCheck IC Info=1\r\nCheck MCM Flash ID=1\r\nMCM Flash VID=194\r\nMCM Flash PID=%s\r\nCheck 10G MUX=1\r\nCheck AUX MUX=1\r\nCheck HighSpeed MUX=1\r\nCheck CC Logic=1\r\nCheck HPD=1\r\nDump ADC=1\r\nOperation Current Test=1\r\nPD Idle Current Test=1\r\nLog Level=7\r\n' "$name" "$name" "${IC_VERSION:-a}" "$name" "${SLAVE_ADDR:-212}" "${MCM_PID:-21}" > config.ini
export KIV_BENCH_DIR="$dir/bench" KIV_COM_DIR="$dir/com" KIV_TIME_SCALE=$scale
./kiv-bench init "${preset%.toml}" > init.txt 2>&1 || { echo "init failed"; cat init.txt; exit 1; }
./kiv-bench fixture start --com 7 > fixture.txt 2>&1 || { echo "fixture failed"; cat fixture.txt; exit 1; }
mkfifo in.fifo
( exec 3>in.fifo; echo restart >&3; while [ "$(cat ${name}_LOG*.TXT 2>/dev/null | grep -ac '(th) test Pass\|(th) test fail')" -lt "$cycles" ]; do sleep 0.2; done; echo quit >&3; sleep 20 ) &
feeder=$!
start=$(date +%s.%N)
timeout 600 ./kiv_tool < in.fifo > out.txt 2>&1
echo "exit=$?"
end=$(date +%s.%N)
kill $feeder 2>/dev/null
./kiv-bench fixture stop > /dev/null 2>&1
awk -v s="$start" -v e="$end" 'BEGIN { printf "wall=%.1f s\n", e - s }'
grep -aE "\(th\) test (Pass|fail)|Current Test Time Elapsed" ${name}_LOG*.TXT | tr -d '\r' | head -20
tr -d '\r' < ${name}_ADCAB_LOG*.TXT; echo
./kiv-bench show | grep -E "fixture|dut"
