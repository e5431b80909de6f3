#!/usr/bin/env bash
# The suite's main command: builds the programs and runs the road of one
# batch of ranging data on the example working directory examples/lageos
# (LAGEOS, March 1995), in a fresh scratch copy run/lageos:
#
#   obsprep -> ZEKL -> (lusfit -> thgen) -> ZEKLQAW -> globsol
#
#   bash tools/run_example.sh
#
# Each program's whole screen goes to <folder>/<program>.screen.txt of the
# folder it ran in (run/lageos; lusfit's and thgen's to run/lageos-lunisolar);
# this script shows a short summary after each one. The results stay in
# run/lageos.
#
# lusfit and thgen run on a copy of the prediction file (run/lageos-lunisolar):
# the example's ranges were simulated with the orbit of its own term files,
# which hold no lunisolar corrections beyond them, so corrections added by
# thgen would be a model error for this example (they show as a spurious
# Ct). They are run to show them working, not to change the example's fit.
#
# The programs and make_elements (tools/inputs), which makes ZEKINIT.DAT and
# ZEK.SAT of one's own satellite, land in build/bin.
#
# Only g++ and CMake are needed: the tests and the benchmarks are not built
# here. JOBS sets the number of parallel compile jobs (default: the number of
# processors), e.g. JOBS=2 bash tools/run_example.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=$root/build
bin=$build/bin
run=$root/run/lageos
lunisolar=$root/run/lageos-lunisolar

echo "Building the programs in $build (the first time takes a minute or two) ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSLR_TESTS=OFF -DSLR_BENCHMARKS=OFF >/dev/null
# make_elements too: the first command of a run on one's own data.
cmake --build "$build" -j"$jobs" --target obsprep ZEKL lusfit thgen ZEKLQAW globsol make_elements >/dev/null

rm -rf "$run" "$lunisolar"
mkdir -p "$root/run"
cp -R "$root/examples/lageos" "$run"
cd "$run"

# Runs one program with its screen in <name>.screen.txt; on a failure shows
# the end of that screen and stops.
step() {
  local name=$1
  shift
  local status=0
  "$@" >"$name.screen.txt" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    echo "$name ended with exit code $status; the end of its screen ($PWD/$name.screen.txt):"
    tail -n 5 "$name.screen.txt"
    exit "$status"
  fi
}

echo
echo "=== obsprep (answers: LAG9503A.NPT, Y, LAG9503B.NPT, N) ==="
printf 'LAG9503A.NPT\nY\nLAG9503B.NPT\nN\n' | step obsprep "$bin/obsprep"
grep -a -E "Observations in Interval|There are Observations on" obsprep.screen.txt | sed 's/^ */  /'
ls *.prt | sed 's/^/  print file (summary diagnostic): /'

echo
echo "=== ZEKL ==="
step ZEKL "$bin/ZEKL"
grep -a -E "Observations in Interval|from .* in MJD" ZEKL.screen.txt | head -n 2 | sed 's/^ */  /'
echo "  eclipses in SHAD.MOM: $(grep -a -c -E '^ +[0-9]+ +-1 +[0-9]{5}\.' SHAD.MOM || true);" \
  "ZEKL.DAT: $(($(stat -c %s ZEKL.DAT) / 100)) records"

if [[ -f Lus.Ktb && -f nut.ktb && -f EphemAll.jpl ]]; then
  echo
  echo "=== lusfit and thgen (on a copy: run/lageos-lunisolar; see the head of this script) ==="
  cp -R "$run" "$lunisolar"
  (
    cd "$lunisolar"
    step lusfit "$bin/lusfit"
    echo "  Approx.Dif: $(grep -a -c "number  of  interval" lusfit.screen.txt) intervals fitted"
    step thgen "$bin/thgen"
    grep -a "records of ZEKL.DAT corrected" thgen.screen.txt | sed 's/^ */  /'
  )
else
  echo
  echo "=== lusfit and thgen skipped: Lus.Ktb, nut.ktb or EphemAll.jpl is missing ==="
fi

echo
echo "=== ZEKLQAW ==="
step ZEKLQAW "$bin/ZEKLQAW"
grep -a "it is .* variant" ZEKLQAW.screen.txt | sed 's/^ */  /'
protocol=$(ls *.r0* 2>/dev/null | head -n 1 || true)
if [[ -n $protocol ]]; then
  echo "  per interval (protocol $protocol): epoch, Xpol, Ypol (arcsec), LOD (s), post-fit rms (m)"
  awk 'NR > 3 && NF == 8 && $1 ~ /^[0-9]+\.[0-9][0-9]$/ { printf "    %s  %9s %8s %9s  %s\n", $1, $2, $3, $4, $8 } NF == 0 && NR > 4 { exit }' \
    "$protocol"
fi
tail -n 1 ZEKLQAW.screen.txt | sed 's/^ */  /'

echo
echo "=== globsol ==="
step globsol "$bin/globsol"
grep -a -E "empiric coefficients|RMS   error" globsol.screen.txt | sed 's/^ */  /'
# The pole against the IERS daily series interpolated at the interval
# epochs: the print file gives the mean difference, and as its "RMS value"
# the rms about that mean divided by the square root of the number of
# intervals; KORVANT.TXT's "total" line gives the same after each data
# set's own mean is taken out (mean 0).
prs=$(ls ./*.prs 2>/dev/null | head -n 1 || true)
if [[ -n $prs ]]; then
  echo "  pole minus IERS at the interval epochs (${prs#./}): mean, and rms/sqrt(intervals) (arcsec):"
  grep -a -E "difference in (Xpol|Ypol)" "$prs" | sed 's/RMS value/rms\/sqrt(n)/; s/^ */    /'
fi
grep -a -E "^ total" KORVANT.TXT |
  sed 's/^ total/  KORVANT.TXT, each data set'"'"'s mean taken out: mean X, Y, rms\/sqrt(n) X, Y:/'
echo "  report: $run/KORVANT.TXT"

echo
echo "=== results in $run ==="
ls
