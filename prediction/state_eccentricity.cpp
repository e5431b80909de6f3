#include "prediction/state_eccentricity.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "record_files/errors.hpp"

namespace slr {

void require_eccentricity_of_state(const IntermediateOrbitRecord& record, double epoch_mjd) {
  if (std::isfinite(record.eccentricity())) return;
  // e^2 = 1 + G / (mu a) of the Kepler orbit, to the size of J2 (1e-3):
  // near 0 for an eccentricity that fell through 0, far from it for
  // constants that are nonsense (a damaged table Y), which the guard of
  // the writers names with what the run was computing.
  const double mu = record.gravitational_parameter(), G = record.constant_G(), a = record.semi_major_axis();
  const double squared_eccentricity = 1.0 + G / (mu * a);
  if (!(std::fabs(squared_eccentricity) < kNearlyCircularSquaredEccentricity)) return;
  char line[320];
  std::snprintf(line, sizeof line,
                "the eccentricity of the orbit falls through 0 at MJD %.5f: the term files ZEKTH.SEQ and ZEKPR.SEQ "
                "change e by more than the orbit's own e (ZEKINIT.DAT); they were made for another orbit or a "
                "larger e: docs/FILES.md, \"Making ZEKINIT.DAT and ZEK.SAT\"",
                epoch_mjd);
  stop_program(line);
}

}  // namespace slr
