#!/usr/bin/env bash
# scripts/soak.sh MINUTES: runs the team simulator on new seeds for that many
# minutes (against the built test configuration) and ends non-zero when a
# seed broke a rule; each failing seed's report (the steps, the commands,
# their output and the model's expectation) is kept in the report folder.
# SOAK_JOBS seeds run side by side (default 2), SOAK_STEPS steps each
# (default 60); KIV_SIM_SKIP, KIV_SIM_OFF and KIV_SIM_KILLS pass on to the
# simulator. The seeds still running when the time is up are finished.
# Exit 0: no seed broke a rule; 1: some did; 2: the seeds could not run.
set -uo pipefail
if [[ $# -ne 1 || ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/soak.sh MINUTES" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KIV_BUILD:-$root/build/test}
simulator=$build/tests/team_simulator/team_simulator
if [[ ! -x $simulator ]]; then
  echo "no $simulator: build the test configuration first (cmake --build build/test --target team_simulator)" >&2
  exit 2
fi
reports=${SOAK_REPORTS:-$build/soak_reports/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$reports"
jobs=${SOAK_JOBS:-2}
steps=${SOAK_STEPS:-60}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KIV_SIM_REPORT=$reports KIV_SIM_STEPS=$steps
end=$(($(date +%s) + $1 * 60))
# Seeds not used by the fixed ones (1 to 3): the time and the process id.
next_seed=$(( ($(date +%s) * 1000 + $$ % 1000) % 2000000000 + 1000 ))
ran=0
failed=()
declare -A running=()
# A seed that fails with no report of its own failed in the harness (no
# server, a full disk): three in a row end the soak, which no rule did.
harness_failures=0
record() {  # pid status
  local seed=${running[$1]}
  if [[ $2 -eq 0 ]]; then
    rm -f "$reports/seed_$seed.log"
    harness_failures=0
  elif [[ ! -s $reports/seed_$seed.txt ]] || grep -q '^harness: ' "$reports/seed_$seed.txt"; then
    harness_failures=$((harness_failures + 1))
    echo "seed $seed could not run: $reports/seed_$seed.log"
  else
    failed+=("$seed")
    harness_failures=0
    echo "seed $seed broke a rule: $reports/seed_$seed.txt (its output: $reports/seed_$seed.log)"
  fi
  unset "running[$1]"
  ran=$((ran + 1))
}
while (( $(date +%s) < end )); do
  while (( ${#running[@]} < jobs )); do
    seed=$next_seed
    next_seed=$((next_seed + 1))
    (cd "$build" && KIV_SIM_SEED=$seed exec "$simulator" --gtest_filter='Team_Simulator_Soak.*' >"$reports/seed_$seed.log" 2>&1) &
    running[$!]=$seed
  done
  wait -n -p done_pid "${!running[@]}"
  record "$done_pid" $?
  if (( harness_failures >= 3 )); then
    echo "soak: three seeds in a row could not run; stopping (see their output)" >&2
    for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null; wait "$pid"; done
    exit 2
  fi
done
for pid in "${!running[@]}"; do
  wait "$pid"
  record "$pid" $?
done
echo "soak: $ran seed(s) in $1 minute(s), ${#failed[@]} broke a rule${failed[*]:+: ${failed[*]}}; reports in $reports"
[[ ${#failed[@]} -eq 0 ]]
