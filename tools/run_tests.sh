#!/usr/bin/env bash
# Builds the suite and runs every test: once optimised (with the benchmarks
# built but not timed), once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target of the file readers for a few seconds
# (tools/run_fuzz.sh; a longer run is `bash tools/run_fuzz.sh 600`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DSLR_BENCHMARKS=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSLR_SANITIZE=ON -DSLR_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"

# A short fuzz pass over every file reader: a reader change that crashes or
# lets a non-finite value through shows at once.
bash "$root/tools/run_fuzz.sh" 3
