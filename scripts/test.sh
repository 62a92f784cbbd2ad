#!/usr/bin/env bash
# Sets up, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_TESTS=ON -DKIV_TEST_COMMANDS=ON >/dev/null
cmake --build "$build"
# The Release executable must keep building too.
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target kiv
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600 | tee "$build/ctest.log"
# The binary reader takes bytes from peers and files: fuzz it for 30 s with
# clang's libFuzzer under AddressSanitizer (any crash or leak fails the run).
fuzz="$root/build/fuzz"
cmake -S "$root/tests/fuzz" -B "$fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$fuzz"
mkdir -p "$fuzz/corpus"
"$fuzz/dv_read_fuzz" -max_total_time=30 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$fuzz/" "$fuzz/corpus" 2>"$fuzz/fuzz.log" || { tail -n 60 "$fuzz/fuzz.log"; exit 1; }
grep -E '^(Done|stat::number_of_executed_units)' "$fuzz/fuzz.log" || true
# ctest's summary closes the output.
tail -n 3 "$build/ctest.log"
