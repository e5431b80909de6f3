#!/usr/bin/env bash
# The suite's main command: builds the programs and runs the road of one
# batch of ranging data on the example working directory examples/lageos
# (LAGEOS, March 1995), in a fresh scratch copy run/lageos. Each program's
# screen output is shown; the results stay in run/lageos.
#
#   bash tools/run_example.sh
#
# obsprep is answered from standard input: the two MERIT-2 files of the
# example, "Y" between them and "N" after the last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
build=$root/build
run=$root/run/lageos

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target obsprep ZEKL lusfit thgen ZEKLQAW globsol >/dev/null

rm -rf "$run"
mkdir -p "$root/run"
cp -R "$root/examples/lageos" "$run"
cd "$run"

echo "=== obsprep (answers: LAG9503A.NPT, Y, LAG9503B.NPT, N) ==="
printf 'LAG9503A.NPT\nY\nLAG9503B.NPT\nN\n' | "$build/bin/obsprep"
echo
echo "=== ZEKL ==="
"$build/bin/ZEKL"
echo
# lusfit (optional step of the road): polynomial fits of the lunisolar
# functions over the span of ZEKL.DAT into Approx.Dif, when its inputs are
# there (Lus.Ktb, nut.ktb and the ephemeris file EphemAll.jpl); thgen then
# turns them into lunisolar corrections of ZEKL.DAT (in place) and deletes
# Approx.Dif.
if [[ -f Lus.Ktb && -f nut.ktb && -f EphemAll.jpl ]]; then
  echo "=== lusfit ==="
  "$build/bin/lusfit"
  echo
  echo "=== thgen ==="
  "$build/bin/thgen"
  echo
fi
echo "=== ZEKLQAW ==="
"$build/bin/ZEKLQAW"
echo
echo "=== globsol ==="
"$build/bin/globsol"
echo
echo "=== results in $run ==="
ls -l
