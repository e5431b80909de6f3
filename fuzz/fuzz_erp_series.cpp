// Fuzz target: the IERS Earth rotation series ERP.KTB of globsol.
#include "fuzz/fuzz_support.hpp"
#include "global_solution/erp_comparison.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "ERP.KTB", [] {
    EopSeries erp;
    // Both must succeed: a file without its header lines and two records ends the run quietly.
    if (!erp.open() || !erp.set_up()) return;
    // These epochs lie at several places in or past the series; only values the series reports as
    // inside are checked, others are skipped.
    for (double t : {49700.0, 49780.5, 49790.25, 50000.0, 51544.5}) {
      EopValues v;
      if (erp.interpolate(t, v) != EopPlace::kInside) continue;
      fuzz::require_finite(v.xpol_arcsec, "Xpol");
      fuzz::require_finite(v.ypol_arcsec, "Ypol");
      fuzz::require_finite(v.lod_s, "LOD");
    }
  });
}
