#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all (or the ones named, by
# path or by name: `scripts/bench.sh commit_bench load_bench`), then prints
# one table of the headline figures against the peer tools (of the named
# ones only, when some are named).
#
# The table of kiv against svn, git and lz4 alone (45 minutes here, the first run
# making the 100,000-file tree and its svn repository included):
#   scripts/bench.sh get_latest_bench commit_bench small_files_bench changes_bench growth_bench reconcile_bench load_bench server_bench
# KIV_BENCH_ROUNDS (at least 3) sets the interleaved rounds of those; KIV_BENCH_SCALE
# scales the 100,000 files of the small-file benches. A name may carry a scale of
# its own after an @ (`small_files_bench@3`: 300,000 files), its figures kept apart.
#
# The table of the places where users still wait (the GUI's get, the git import in
# its window, `kiv changes` at 100,000 and 300,000 files, the growth with the file
# count, the second commit), about 40 minutes here:
#   scripts/bench.sh --waits
# Each benchmark's console output is kept in build/bench/results/NAME.txt
# beside its figures in NAME.json; the table is read from those files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

# The peer tools the benchmarks compare with, and what the table needs.
# time: GNU time measures the peers' peak memory.
peers=(subversion git lz4 diffutils findutils coreutils time python3)
missing=()
for p in "${peers[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  # A peer that cannot be installed only skips its comparisons.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || true
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" ||
    echo "warning: could not install ${missing[*]}; their comparisons are skipped" >&2
fi

build="$root/build/bench"
results="$build/results"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF -DKIV_BENCH=ON >/dev/null
cmake --build "$build"
named=()
if [[ "${1:-}" == "--waits" ]]; then
  set -- gui_get_bench git_import_bench small_files_bench changes_bench growth_bench commit_bench
fi
if [[ $# -eq 0 ]]; then
  set -- "$build"/bench/*_bench
else
  for b in "$@"; do named+=("$(basename "$b")"); done
  set -- "${named[@]/#/$build/bench/}"
fi
mkdir -p "$results"

started=$(date +%s)
failed=()
for b in "$@"; do
  name=$(basename "$b")
  exe=${b%@*}
  scale=()
  [[ "$name" == *@* ]] && scale=(env "KIV_BENCH_SCALE=${name##*@}")
  [[ -x "$exe" ]] || continue
  # A new run replaces the old figures, so a failed bench cannot show stale ones.
  rm -f "$results/$name.json" "$results/$name.txt" "$results/$name.status" "$results/$name.load"
  echo "== $name"
  set +e
  "${scale[@]}" "$exe" --benchmark_out="$results/$name.json" --benchmark_out_format=json 2>&1 | tee "$results/$name.txt"
  rc=${PIPESTATUS[0]}
  set -e
  echo "$rc" > "$results/$name.status"
  uptime | sed 's/.*load average: //' > "$results/$name.load"
  [[ $rc -eq 0 ]] || failed+=("$name (exit $rc)")
done
elapsed=$(( $(date +%s) - started ))

echo
python3 "$root/scripts/bench_table.py" "$results" "${named[@]}"
bash "$root/bench/gui_bench.sh" "$results"
printf 'Benchmarks ran for %dm %02ds; load: %s\n' $((elapsed / 60)) $((elapsed % 60)) "$(uptime | sed 's/.*load average/load average/')"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
