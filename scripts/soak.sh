#!/usr/bin/env bash
# scripts/soak.sh MINUTES: runs the team simulator on new seeds for that many
# minutes (against the built test configuration) and ends non-zero when a
# seed broke a rule; each failing seed's report (the steps, the commands,
# their output and the model's expectation) is kept in the report folder.
# SOAK_JOBS seeds run side by side (default 2), SOAK_STEPS steps each
# (default 60); KIV_SIM_SKIP, KIV_SIM_OFF and KIV_SIM_KILLS pass on to the
# simulator. The seeds still running when the time is up are finished.
# At its end it says the figures of the run: seeds run, steps, the seeds that
# broke a rule, the kills of commands and of the server (and how many of them
# landed at a counted step), and the first violation of each failing seed by
# kind.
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
steps_run=0 client_kills=0 client_counted=0 server_kills=0 server_counted=0
failed=()
declare -A first_by_kind=()
declare -A running=()
# A seed that fails with no report of its own failed in the harness (no
# server, a full disk): three in a row end the soak, which no rule did.
harness_failures=0
# Each seed's log ends with its figures:
# "team simulator figures: seed N steps S client_kills C (c counted) server_kills K (k counted) violations V".
add_figures() {  # seed
  local line
  line=$(grep -m1 '^team simulator figures: ' "$reports/seed_$1.log" 2>/dev/null) || return 0
  read -r _ _ _ _ _ _ s _ c cc _ _ k kc _ _ _ <<<"${line//[()]/}"
  steps_run=$((steps_run + s)) client_kills=$((client_kills + c)) client_counted=$((client_counted + cc))
  server_kills=$((server_kills + k)) server_counted=$((server_counted + kc))
}
# The first violation of a seed's report that was not only reported.
first_kind() {  # report
  sed -n '/^violations:$/,$p' "$1" | grep -v ' (reported only):' | sed -n 's/^  step [0-9]* in [^ ]* \[\([a-z_]*\)\].*/\1/p' | head -1
}
record() {  # pid status
  local seed=${running[$1]}
  add_figures "$seed"
  if [[ $2 -eq 0 ]]; then
    rm -f "$reports/seed_$seed.log"
    harness_failures=0
  elif [[ ! -s $reports/seed_$seed.txt ]] || grep -q '^harness: ' "$reports/seed_$seed.txt"; then
    harness_failures=$((harness_failures + 1))
    echo "seed $seed could not run: $reports/seed_$seed.log"
  else
    failed+=("$seed")
    kind=$(first_kind "$reports/seed_$seed.txt")
    kind=${kind:-unknown}
    first_by_kind[$kind]=$((${first_by_kind[$kind]:-0} + 1))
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
echo "soak: $ran seed(s) in $1 minute(s), $steps_run steps, ${#failed[@]} broke a rule${failed[*]:+: ${failed[*]}}; reports in $reports"
echo "soak: kills of commands $client_kills ($client_counted at a counted step), of the server $server_kills ($server_counted at a counted step)"
if (( ${#failed[@]} > 0 )); then
  by_kind=$(for kind in "${!first_by_kind[@]}"; do echo "${first_by_kind[$kind]} $kind"; done | sort -k1,1nr -k2 |
    awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')
  echo "soak: first violation of each failing seed, by kind: $by_kind"
fi
[[ ${#failed[@]} -eq 0 ]]
