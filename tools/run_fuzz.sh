#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (one per file reader of the suite)
# with clang in build-fuzz/ and runs each for SECONDS seconds (default 5),
# starting from its seed corpus fuzz/corpus/<target> (copied, so that the
# corpus in the repository stays as it is).
#
#   bash tools/run_fuzz.sh            # 5 s per target (the test command runs 3)
#   bash tools/run_fuzz.sh 600        # ten minutes per target
#   bash tools/run_fuzz.sh 60 term_files station_file   # some targets only
#   bash tools/run_fuzz.sh 60 fuzz_tide_tables          # a name as the pass prints it
#
# A target is named by its reader (term_files) or as the pass prints it
# (fuzz_term_files). An unknown name, or SECONDS that is not a whole number
# of seconds, is refused with one line before anything is built (exit 2).
#
# A finding stops the script with the target's exit code; the input that
# caused it is left in build-fuzz/findings/<target>/. The last line of each
# target's run gives its number of executions. JOBS sets the number of
# parallel compile jobs (default: the number of processors). Needs clang and
# its libFuzzer runtime (Debian: clang, libclang-rt-dev).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
shift || true
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=$root/build-fuzz

if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "run_fuzz: SECONDS must be a whole number of seconds above 0, not '$seconds' (usage: bash tools/run_fuzz.sh [SECONDS [TARGET...]])" >&2
  exit 2
fi
# Targets named on the command line: the reader's name, with or without the
# prefix fuzz_ that the pass prints; each must have its source in fuzz/.
targets=()
for name in "$@"; do
  target=${name#fuzz_}
  if [[ ! -f $root/fuzz/fuzz_$target.cpp ]]; then
    known=$(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//' | tr '\n' ' ')
    echo "run_fuzz: no fuzz target '$name' (known: ${known% })" >&2
    exit 2
  fi
  targets+=("$target")
done

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run_fuzz: clang++ is not installed (apt-get install clang); the fuzz targets are not run"
  exit 0
fi
echo "=== $(date +%H:%M:%S) fuzz build (build-fuzz/, clang, $jobs jobs; no output until it is done) ==="
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSLR_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

if [[ ${#targets[@]} -eq 0 ]]; then
  for exe in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

echo "=== $(date +%H:%M:%S) fuzz pass (${#targets[@]} targets, $seconds s each) ==="
passed=0
for target in "${targets[@]}"; do
  work=$(mktemp -d)
  cp -R "$root/fuzz/corpus/$target/." "$work/" 2>/dev/null || true
  findings=$build/findings/$target
  mkdir -p "$findings"
  log=$build/findings/$target.log
  status=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/fuzz/fuzz_$target" "$work" -max_total_time="$seconds" -artifact_prefix="$findings/" \
    -print_final_stats=1 >"$log" 2>&1 || status=$?
  rm -rf "$work"
  runs=$(grep -a -E "stat::number_of_executed_units" "$log" | awk '{print $2}' | tail -n 1)
  if [[ $status -ne 0 ]]; then
    echo "fuzz_$target: FINDING (exit $status), see $log and $findings"
    grep -a -E "ERROR|runtime error|non-finite|unexpected|SUMMARY" "$log" | head -n 5
    exit "$status"
  fi
  printf 'fuzz_%-22s %10s executions in %s s, nothing found\n' "$target" "${runs:-?}" "$seconds"
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"
