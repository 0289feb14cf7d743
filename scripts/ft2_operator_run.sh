#!/usr/bin/env bash
# An operator's run of a PD model (Tarvo, Quorin and Selvik families) as the
# program runs it: kiv_tool headless from a copy of the program directory, on
# a bench made by kiv-bench from the model's preset, the fixture served by
# kiv-fixture on a pseudo-terminal, every pattern, item and measurement on
# with the chip's own settings. It types "restart", waits for the given number
# of verdicts in the main log, types "quit" (which stops the cycle then
# running), and prints the verdict lines with the real time of each cycle
# (from one verdict on the screen to the next), the data log and the bench's
# fixture line. Build first (cmake --build --preset default).
#   ft2_operator_run.sh <IC Name> [preset] [cycles] [time scale] [work dir]
#   ft2_operator_run.sh QuorinE "" 3 0.2
# The preset defaults to the model's (a "" keeps it). The chip's own values
# can be overridden where a bench differs from the model's preset:
#   IC_VERSION, SLAVE_ADDR (decimal), MCM_PID (decimal), e.g.
#   SLAVE_ADDR=174 ft2_operator_run.sh SelvikA my_selvik   (a bench with the chip at 0xAE)
set -uo pipefail
name=$1 preset=${2:-} cycles=${3:-3} scale=${4:-0.2}

wt="$(cd "$(dirname "$0")/.." && pwd)"
# The model's bench and its chip's own settings, as the program's model table
# gives them (kiv-ft2-models: "IC Name", preset, then key=value, tab-separated).
row=$("$wt/build/bin/kiv-ft2-models" | awk -F '\t' -v n="$name" '$1 == n') ||
  { echo "kiv-ft2-models failed: build first"; exit 1; }
[ -n "$row" ] || { echo "not a PD model: $name"; exit 2; }
IFS=$'\t' read -r -a fields <<< "$row"
bench=${fields[1]} more=""
for setting in "${fields[@]:2}"; do
  case ${setting%%=*} in
    "IC Version") version=${setting#*=} ;;
    "Slave Addr") slave=${setting#*=} ;;
    "MCM Flash VID") mcmVid=${setting#*=} ;;
    "MCM Flash PID") mcmPid=${setting#*=} ;;
    *) more+="$setting\r\n" ;;
  esac
done
preset=${preset:-$bench}
version=${IC_VERSION:-$version} slave=${SLAVE_ADDR:-$slave} mcmPid=${MCM_PID:-$mcmPid}

dir=${5:-$wt/build/operator}/$name
rm -rf "$dir"; mkdir -p "$dir/com"
cp -a $wt/build/bin/kiv_tool $wt/build/bin/kiv-bench $wt/build/bin/kiv-fixture $wt/build/bin/*.so $wt/build/bin/*.dll "$dir"
cp -a $wt/build/bin/presets "$dir"
cd "$dir"
# The mux polls get three times the default time-out: on a loaded machine one
# late wake-up of the scaled clock is not a failed mux.
printf '[KIV Config]\r\nView Num=1\r\n[RS232 Config]\r\nEnable RS232=1\r\nCOM Port=7\r\n[KIV FT2]\r\nFT2=1\r\nTest Number=1\r\nIC Name=%s\r\nIC Package=%s\r\nIC Version=%s\r\nIC Pid=%s\r\nSlave Addr=%s\r\nCheck FT1=1\r\nCheck FT1 Pattern Mode=FFFF\r\nPDmessageTest=1\r\nCheck IC Info=1\r\nCheck MCM Flash ID=1\r\nMCM Flash VID=%s\r\nMCM Flash PID=%s\r\nCheck 10G MUX=1\r\nCheck AUX MUX=1\r\nCheck HighSpeed MUX=1\r\nCheck CC Logic=1\r\nCheck HPD=1\r\nDump ADC=1\r\nOperation Current Test=1\r\nPD Idle Current Test=1\r\nPolling MUX Timeout=3000\r\nLog Level=7\r\n'"$more" \
  "$name" "$name" "$version" "$name" "$slave" "$mcmVid" "$mcmPid" > config.ini
export KIV_BENCH_DIR="$dir/bench" KIV_COM_DIR="$dir/com" KIV_TIME_SCALE=$scale
./kiv-bench init "${preset%.toml}" > init.txt 2>&1 || { echo "init failed"; cat init.txt; exit 1; }
./kiv-bench fixture start --com 7 > fixture.txt 2>&1 || { echo "fixture failed"; cat fixture.txt; exit 1; }
mkfifo in.fifo
( exec 3>in.fifo; echo restart >&3; while [ "$(cat ${name}_LOG*.TXT 2>/dev/null | grep -ac '(th) test Pass\|(th) test fail')" -lt "$cycles" ]; do sleep 0.2; done; echo quit >&3; sleep 20 ) &
feeder=$!
start=$EPOCHREALTIME
# Each line of the screen with the real time it came at.
timeout 600 ./kiv_tool < in.fifo 2>&1 | while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > out.txt
echo "exit=${PIPESTATUS[0]}"
end=$EPOCHREALTIME
kill $feeder 2>/dev/null
./kiv-bench fixture stop > /dev/null 2>&1
awk -v s="$start" -v e="$end" 'BEGIN { printf "wall=%.1f s\n", e - s }'
grep -aE "\(th\) test (Pass|fail)|Current Test Time Elapsed" ${name}_LOG*.TXT | tr -d '\r' | head -20
awk -v s="$start" '/\(th\) FT2 Test (Pass|Fail)/ { t = $1; printf "verdict at %.2f s, cycle %.2f s real: %s\n", t - s, t - (p ? p : s), substr($0, index($0, " ") + 1); p = t }' out.txt
tr -d '\r' < ${name}_ADCAB_LOG*.TXT 2>/dev/null; echo
./kiv-bench show | grep -E "fixture|dut"
