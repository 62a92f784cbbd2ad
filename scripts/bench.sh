#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all (or the ones named).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_BENCH=ON >/dev/null
cmake --build "$build"
if [[ $# -eq 0 ]]; then set -- "$build"/bench/*_bench; fi
for b in "$@"; do [[ -x "$b" ]] && "$b"; done
