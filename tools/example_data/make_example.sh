#!/usr/bin/env bash
# Regenerates the example working directory examples/lageos from the public
# data in ../shared/data (or $SLR_SHARED_DATA) and writes the generator's
# report to tools/example_data/generation_report.txt.
#
#   bash tools/example_data/make_example.sh [BUILD_DIR]
#
# Needs Debian's /usr/bin/python3 with numpy; the C++ generator is built
# with CMake into BUILD_DIR (default build/example-data). Deterministic: a
# second run gives the same files byte for byte.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${SLR_SHARED_DATA:-$root/../shared/data}
build=${1:-$root/build/example-data}
out=$root/examples/lageos
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root/tools/example_data" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target make_example_data >/dev/null

mkdir -p "$out"
/usr/bin/python3 "$root/tools/example_data/real_data_tables.py" "$data" "$out" "$work"
cp "$root/tools/tide_tables/out/MOON.KTB" "$root/tools/tide_tables/out/SOON.KTB" "$out/"
# The driver's progress lines ("+" carriage control) are dropped from the report.
"$build/bin/make_example_data" "$out" "$work" | tr '\r' '\n' | grep -v -e "numeric Integration" -e "^ *$" \
  > "$root/tools/example_data/generation_report.txt"
cat "$root/tools/example_data/generation_report.txt"
