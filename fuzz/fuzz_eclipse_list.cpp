// Fuzz target: the eclipse lists SHAD.MOM, SHA.DOL and SHA.DOM.
#include "fuzz/fuzz_support.hpp"
#include "prediction/eclipse_lists.hpp"
#include "record_files/text_files.hpp"


using namespace slr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_reader(data, size, "SHAD.MOM", [] {
    TextReader list;
    // Only SHAD.MOM is written and read; a file that cannot be opened ends the run.
    if (!list.open("SHAD.MOM")) return;
    ShadowEvent e;
    // Reading stops at the first event the reader does not return, or after 10000; every returned
    // event must have all four contact times finite.
    for (int k = 0; k < 10000 && read_shadow_event(list, e); ++k) {
      for (double t : {e.t_pen_in, e.t_umb_in, e.t_umb_out, e.t_pen_out}) fuzz::require_finite(t, "contact");
    }
  });
}
