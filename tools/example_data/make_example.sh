#!/usr/bin/env bash
# Regenerates the example working directory examples/lageos from the public
# data in ../shared/data (or $SLR_SHARED_DATA): every file of it, and the
# reports in tools/example_data (generation_report.txt, ephemeris_report.txt,
# lus_ktb_report.txt).
#
#   bash tools/example_data/make_example.sh [BUILD_DIR]
#
# The table scripts are the user's own of tools/inputs. Needs Debian's
# /usr/bin/python3 with numpy and erfa; the C++ generator is
# built with CMake into BUILD_DIR (default build/example-data), with JOBS
# parallel jobs (default: the number of processors).
# Deterministic: a second run gives the same files byte for byte. The
# lunisolar function table (make_lus_ktb.py) takes the longest, about a
# minute; the whole run a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/example_data
inputs=$root/tools/inputs
data=${SLR_SHARED_DATA:-$root/../shared/data}
build=${1:-$root/build/example-data}
out=$root/examples/lageos
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target make_example_data >/dev/null

mkdir -p "$out"
# Stations, Earth rotation, zonal tides, ocean loading; the station and
# Earth-rotation inputs of the simulation go to the scratch folder.
"$python" "$here/real_data_tables.py" "$data" "$out" "$work"
cp "$root/tools/tide_tables/out/MOON.KTB" "$root/tools/tide_tables/out/SOON.KTB" "$out/"
# Initial elements, term files and the simulated ranging data. The driver's
# progress lines ("+" carriage control) are dropped from the report.
"$build/bin/make_example_data" "$out" "$work" | tr '\r' '\n' | grep -v -e "numeric Integration" -e "^ *$" \
  > "$here/generation_report.txt"
# Earth rotation series of globsol.
"$python" "$inputs/make_erp_ktb.py" "$data/finals2000A.all" "$out/ERP.KTB"
# Inputs of lusfit: nutation series, ephemeris, lunisolar function table.
"$python" "$inputs/make_nut_ktb.py" "$data" "$out"
"$python" "$inputs/make_ephemeris.py" "$out" "$here/ephemeris_report.txt" >/dev/null
"$python" "$inputs/make_lus_ktb.py" "$out" "$here/lus_ktb_report.txt" >/dev/null 2>&1
# The satellite description: ZEKLQAW takes its first line as the title and
# rewrites the rest (the middle elements and the statistics of its last
# pass) at the end of each run.
printf '%s\r\n' \
  'LAGEOS  (7603901)  laser geodynamics satellite, example data March 1995 ' \
  '      Middle Elements of Orbit :' \
  '         Epoch           49777.00000000000' \
  '     Argument of Perigei   250.0000000    -0.2139528' \
  '     the Ascending Node     20.0000000     0.3424756' \
  '     Inclination           109.8400000' \
  '     Eccentricity            0.004500000' \
  '     Mean Anomaly            0.159154943' \
  '     Mean Motion             6.387573685   0.00E+00' \
  '     mass of Satellite in kg - M      406.965' \
  '     the Midel Area in  m**2 - A        0.283' \
  '     Reflectance Coefficient - Cr       1.130' \
  '       Coefficient  ->  Cr*(A/M)        0.000785' \
  ' a System of Orbits Parameters is obtained' \
  '          Iteration Number   0' \
  ' with the Use of     0 from    0  laser Observ.' \
  ' on Interval      0.00 -      0.00  in MJD' \
  ' the Values for resulting Residuals in Metr :' \
  '                minimum  delta(RO)   -          0.000  Metr' \
  '                maximum  delta(RO)   -          0.000  Metr' \
  '                standard deviation   -          0.000  Metr' \
  '' > "$out/ZEK.SAT"

cat "$here/generation_report.txt"
echo "reports: $here/ephemeris_report.txt, $here/lus_ktb_report.txt"
