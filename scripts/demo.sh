#!/usr/bin/env bash
# Sets up, builds and runs kiv_tool from build/demo, a copy of the program's
# directory, and shows the config.ini it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target kiv_tool

demo=build/demo
rm -rf "$demo"
cp -a build/bin "$demo"
cd "$demo"
echo "== kiv_tool in $(pwd)"
./kiv_tool
echo "== exit code $?"
echo "== config.ini written beside the executable:"
tr -d '\r' < config.ini
