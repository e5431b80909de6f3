// Cost of one formatted listing line: the format text is interpreted on
// every call, as the programs do for each line they write.
#include <benchmark/benchmark.h>

#include <vector>

#include "record_files/fortran_format.hpp"

namespace {

void BM_FormatListingLine(benchmark::State& state) {
  const std::vector<slr::FmtArg> values = {42, 1.0, -2.5, 3.14159, 1234.5678};
  for (auto _ : state) {
    benchmark::DoNotOptimize(slr::format_line("(1X,I5,3F10.3,1PD20.9)", values));
  }
}
BENCHMARK(BM_FormatListingLine);

// A value with 17 significant digits in a wide field, which needs the most
// printed digits of the fast path.
void BM_FormatOneReal(benchmark::State& state) {
  double v = 0.12345678901234567;
  for (auto _ : state) {
    benchmark::DoNotOptimize(slr::fmt_f(v, 20, 15));
    v += 1e-9;
  }
}
BENCHMARK(BM_FormatOneReal);

// An exact binary tie (k/8), which takes the exact expansion to decide.
void BM_FormatBinaryTie(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(slr::fmt_f(0.125, 5, 2));
  }
}
BENCHMARK(BM_FormatBinaryTie);

}  // namespace
