#!/usr/bin/env bash
# Makes the working directory of a longer arc for the whole-run benchmark:
# the example's inputs (examples/lageos) with ranging data simulated the
# same way over DAYS days from 1995-03-01 (default 90).
#
#   bash tools/example_data/make_long_arc.sh [DAYS] [OUT_DIR] [BUILD_DIR]
#
# OUT_DIR defaults to build/long-arc (where bench/whole_runs_bench.cpp looks
# for it, or set SLR_LONG_ARC_DIR); BUILD_DIR to build/example-data (built
# with JOBS parallel jobs, default the number of processors). Needs
# Debian's /usr/bin/python3 with numpy and the public data in
# ../shared/data (or $SLR_SHARED_DATA). Deterministic; takes some seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/example_data
data=${SLR_SHARED_DATA:-$root/../shared/data}
days=${1:-90}
out=${2:-$root/build/long-arc}
build=${3:-$root/build/example-data}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target make_example_data >/dev/null

rm -rf "$out"
mkdir -p "$out"
cp "$root"/examples/lageos/* "$out/"
# Stations and Earth rotation of the simulation (the tables it rewrites in
# OUT_DIR are the example's own).
"$python" "$here/real_data_tables.py" "$data" "$out" "$work"
"$build/bin/make_example_data" "$out" "$work" "$days" | tr '\r' '\n' | grep -v -e "numeric Integration" -e "^ *$" \
  > "$out/generation_report.txt"
cat "$out/generation_report.txt"
echo "long arc of $days days: $out"
