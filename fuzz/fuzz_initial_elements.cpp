// Fuzz target: the initial-elements file ZEKINIT.DAT, as ZEKL, ZEKLQAW and globsol read it.
#include "fuzz/fuzz_support.hpp"
#include "prediction/initial_elements_file.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ZEKINIT.DAT", [] {
    for (const InitialElementsReading& how : {kPredictionReading, kImprovementFirstReading, kGlobalSolutionReading}) {
      InitialElements e;
      read_initial_elements_file(how, e);
      // Every reading hands on finite values only, globsol's included.
      for (double v : e.x) fuzz::require_finite(v, "X");
      for (double v : e.y) fuzz::require_finite(v, "Y");
      for (double v : {e.p, e.M, e.A, e.Cr, e.scalars.n, e.scalars.Ct}) fuzz::require_finite(v, "scalar");
      // Mass and area positive (Mf = M * 0.001 / A); reflectance and scale
      // not negative (0: no radiation pressure).
      if (!(e.M > 0.0 && e.A > 0.0 && e.Cr >= 0.0 && e.p >= 0.0)) std::abort();
      // The programs that integrate refuse what no orbit can have.
      if (how.check_mean_motion) {
        check_orbit_constants(e);
        for (double v : e.z) fuzz::require_finite(v, "Z");
        fuzz::require_finite(e.scalars.T0, "T0");
        fuzz::require_finite(e.p0, "p0");
      }
    }
  });
}
