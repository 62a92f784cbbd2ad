#!/usr/bin/env bash
# Sets up, builds the Release kiv and runs it with the given arguments
# (by default: help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target kiv
if [[ $# -eq 0 ]]; then set -- help; fi
exec "$root/build/release/src/kiv" "$@"
