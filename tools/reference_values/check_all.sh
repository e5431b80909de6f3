#!/bin/sh
# Reruns every reference script of the unit tests (this folder, and
# tools/tide_tables and tools/sun_moon_check) and checks that each row of values
# it prints stands in its test's code, the values side by side and in order
# (compare_with_test.py). Needs Debian's /usr/bin/python3 with
# python3-erfa and python3-numpy (apt-get install python3-erfa python3-numpy).
# The tolerance column is absolute: 0 asks for the same digits; the others
# are where numpy's LAPACK or the order of a sum moves the last bits, always
# inside the test's own tolerance.
#
# example_erp_intervals.py reads the IERS series finals2000A.all from the
# public data folder: $SLR_SHARED_DATA when set, else ../shared/data beside
# the clone (the folder the example was generated from). Without it that
# script is not run, and a line says so; the others are checked all the same.
set -u
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
data=${SLR_SHARED_DATA:-$root/../shared/data}
python=/usr/bin/python3
if ! "$python" -c 'import erfa, numpy' 2>/dev/null; then
  echo "check_all: $python cannot import erfa and numpy (apt-get install python3-erfa python3-numpy)"
  exit 1
fi
status=0
checked=0
not_run=0
while read -r script test tolerance; do
  args=""
  if [ "$script" = example_erp_intervals.py ]; then
    if [ ! -f "$data/finals2000A.all" ]; then
      echo "$script: not run: it needs the IERS series finals2000A.all, not found in $data;" \
        "set SLR_SHARED_DATA to the folder that holds it"
      not_run=$((not_run + 1))
      continue
    fi
    args="-- $data"
  fi
  # shellcheck disable=SC2086
  "$python" compare_with_test.py "$script" "../../$test" "$tolerance" $args || status=1
  checked=$((checked + 1))
done <<'LIST'
time_scales.py orbit_core/tests/time_scales_test.cpp 0
../tide_tables/solid_tide_reference.py earth_models/tests/tide_tables_test.cpp 0
../tide_tables/prepared_observation_reference.py earth_models/tests/observation_preparation_test.cpp 0
pseudo_inverse.py orbit_core/tests/pseudo_inverse_test.cpp 1e-15
tropospheric_delay.py orbit_core/tests/tropospheric_correction_test.cpp 0
calendar_dates.py obsprep/tests/calendar_test.cpp 0
flight_times.py obsprep/tests/preprocessing_run_test.cpp 0
dated_file_names.py improvement/tests/improvement_outputs_test.cpp 0
chebyshev_series.py prediction/tests/chebyshev_series_test.cpp 0
../sun_moon_check/reference_positions.py prediction/tests/sun_moon_series_test.cpp 0
shadow_axis.py prediction/tests/eclipse_search_test.cpp 0
station_sidereal_times.py improvement/tests/range_and_partials_test.cpp 0
geodetic_stations.py improvement/tests/improvement_inputs_test.cpp 0
element_corrections.py improvement/tests/element_corrections_test.cpp 0
earth_rotation_variants.py improvement/tests/earth_rotation_parameters_test.cpp 1e-18
station_coordinates.py improvement/tests/station_adjustment_test.cpp 1e-15
example_erp_intervals.py improvement/tests/zeklqaw_example_test.cpp 0
station_velocities.py global_solution/tests/station_velocities_test.cpp 2e-10
global_adjustment.py global_solution/tests/global_adjustment_test.cpp 2e-15
precession_nutation.py lunisolar_fit/tests/precession_nutation_test.cpp 0
polynomial_fit.py lunisolar_fit/tests/polynomial_fit_test.cpp 1e-14
lunisolar_fit_run.py lunisolar_fit/tests/lusfit_run_test.cpp 1e-11
lunisolar_perturbation.py theory_tables/tests/lunisolar_perturbation_reference.hpp 2e-4
LIST
echo "check_all: $checked scripts checked, $not_run not run; $([ $status -eq 0 ] && echo 'every printed row is asserted by its test' || echo 'some rows differ (see above)')"
exit $status
