#!/usr/bin/env bash
# Sets up, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test. The last lines it prints
# are its summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/test"
# The code keeps one layout: every C++ file as the committed .clang-format has it.
if ! format_errors=$(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>&1); then
  echo "$format_errors" | head -n 40
  echo "FAILED: clang-format (run: git ls-files '*.cpp' '*.h' | xargs clang-format -i)"
  exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_TESTS=ON -DKIV_TEST_COMMANDS=ON -DKIV_BENCH=ON >/dev/null
cmake --build "$build"
summary=()

# The README's run command exactly as written, and the executable it names:
# the Release build must keep building and starting.
run_log="$build/run_help.log"
if ! (cd "$root" && bash scripts/run.sh help) >"$run_log" 2>&1 || ! grep -q '^Kiv Version: ' "$run_log"; then
  tail -n 40 "$run_log"
  echo "FAILED: scripts/run.sh help"
  exit 1
fi
readme_kiv=$(sed -n 's/.*the Release executable is `\([^`]*\)`.*/\1/p' "$root/README.md")
if [[ -z "$readme_kiv" || ! -x "$root/$readme_kiv" ]]; then
  echo "FAILED: the README names the Release executable '$readme_kiv'"
  exit 1
fi
summary+=("scripts/run.sh help: passed")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest_status=0
ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600 | tee "$build/ctest.log" || ctest_status=$?
summary+=("ctest: $(grep -E '[0-9]+% tests passed' "$build/ctest.log" || echo 'no summary')")
if [[ $ctest_status -ne 0 ]]; then
  printf '%s\n' "${summary[@]}"
  echo "FAILED: ctest"
  exit 1
fi

# Readers of bytes from peers and files, fuzzed with clang's libFuzzer under
# AddressSanitizer: any crash, leak or time-out fails the run.
fuzz="$root/build/fuzz"
cmake -S "$root/tests/fuzz" -B "$fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$fuzz"
# fuzz_target <name> <seconds> [seed folders...]: starts one fuzzer in the
# background; each runs on one core, so all of them run side by side and the
# run waits for the longest only.
fuzz_names=()
fuzz_pids=()
fuzz_seconds=()
fuzz_target() {
  local name=$1 seconds=$2
  shift 2
  mkdir -p "$fuzz/$name.corpus"
  "$fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$fuzz/$name-" "$fuzz/$name.corpus" "$@" 2>"$fuzz/$name.log" &
  fuzz_pids+=($!)
  fuzz_names+=("$name")
  fuzz_seconds+=("$seconds")
}
# The binary reader takes bytes from peers and files.
fuzz_target dv_read_fuzz 30
# The text reader takes hand-edited and damaged files.
fuzz_target dv_text_read_fuzz 30 "$root/tests/fuzz/text_seeds"
# The message envelopes are the first code that meets a peer's bytes.
fuzz_target message_read_fuzz 15
# The product's loaders of the databases convert reads, preferences.ini and kiv_login.db.
fuzz_target file_load_fuzz 20 "$root/tests/fuzz/file_seeds"
# Hook conditions and commands that administrators send.
fuzz_target hook_parse_fuzz 10
# The editor link's readers and chunk joiner take another process's bytes.
fuzz_target plugin_read_fuzz 10

fuzz_failed=()
for i in "${!fuzz_pids[@]}"; do
  name=${fuzz_names[$i]}
  if wait "${fuzz_pids[$i]}"; then
    summary+=("fuzz $name (${fuzz_seconds[$i]} s): $(grep -E '^stat::number_of_executed_units' "$fuzz/$name.log" || true)")
  else
    fuzz_failed+=("$name")
  fi
done
for name in "${fuzz_failed[@]}"; do tail -n 60 "$fuzz/$name.log"; done
if [[ ${#fuzz_failed[@]} -gt 0 ]]; then
  printf '%s\n' "${summary[@]}"
  echo "FAILED: fuzzing ${fuzz_failed[*]}"
  exit 1
fi

echo
printf '%s\n' "${summary[@]}"
echo "All tests passed"
