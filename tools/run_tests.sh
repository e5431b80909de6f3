#!/usr/bin/env bash
# Builds the suite and runs every test: once optimised (with the benchmarks
# built but not timed), once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target of the file readers for a few seconds
# (tools/run_fuzz.sh; a longer run is `bash tools/run_fuzz.sh 600`).
#
# Needs g++, CMake, GoogleTest and Google Benchmark; clang with its libFuzzer
# runtime for the fuzz pass (skipped with a line when clang++ is missing).
# JOBS sets the number of parallel jobs of the builds and of ctest (default:
# the number of processors), e.g. JOBS=4 bash tools/run_tests.sh. One line is
# printed as each phase starts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS=$jobs

phase() { echo "=== $(date +%H:%M:%S) $* ==="; }

phase "release build (build/, $jobs jobs)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DSLR_TESTS=ON -DSLR_BENCHMARKS=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
phase "tests of the release build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

phase "sanitizer build (build-sanitize/, AddressSanitizer and UndefinedBehaviorSanitizer)"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSLR_SANITIZE=ON -DSLR_TESTS=ON -DSLR_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
phase "tests of the sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"

# A short fuzz pass over every file reader: a reader change that crashes or
# lets a non-finite value through shows at once. run_fuzz.sh prints the
# lines of its two phases (fuzz build, fuzz pass).
bash "$root/tools/run_fuzz.sh" 3
