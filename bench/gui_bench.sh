#!/usr/bin/env bash
# The GUI's rows of the benchmark table (bench/gui_table.py), read from the
# results folder that scripts/bench.sh fills (its first argument; by default
# build/bench/results). scripts/bench.sh runs it after its own table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
results=${1:-"$here/../build/bench/results"}
echo
echo "The GUI on 100,000 files and 10,000 changelists (bench/Bench_Gui_Fixture.h):"
python3 "$here/gui_table.py" "$results"
