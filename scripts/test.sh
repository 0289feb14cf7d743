#!/usr/bin/env bash
# Sets up, builds and runs the test suite of one preset (default, asan or tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/setup.sh
source scripts/compiler_cache.sh
cmake --preset "$preset" "${launcher[@]}"
cmake --build --preset "$preset"
ctest --preset "$preset"
