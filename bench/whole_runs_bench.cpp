// Whole program runs on the example working directory examples/lageos
// (LAGEOS, March 1995, 30 days): ZEKL from the prepared observations, and
// ZEKLQAW from the prediction file, each on a scratch copy restored before
// every iteration, the screen sent to /dev/null. The ratio of these figures
// to a stored earlier one is the speed of the programs as a user sees it.
//
// The same on a 90-day arc simulated the same way: made once with
// `bash tools/example_data/make_long_arc.sh` into build/long-arc (or the
// folder named by SLR_LONG_ARC_DIR); without it those two cases report an
// error and the others run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "earth_models/observation_preparation.hpp"
#include "improvement/improvement_run.hpp"
#include "obsprep/preprocessing_run.hpp"
#include "prediction/zekl_run.hpp"
#include "record_files/console.hpp"
#include "testing/temp_directory.hpp"

namespace {

std::string source_dir() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind("/bench/"));
}

// Standard output (the programs' screen) to /dev/null while alive.
class QuietScreen {
 public:
  QuietScreen() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietScreen() {
    slr::screen().finish();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

std::string long_arc_dir() {
  const char* dir = std::getenv("SLR_LONG_ARC_DIR");
  return dir != nullptr ? dir : source_dir() + "/build/long-arc";
}

bool has_working_directory(const std::string& dir) {
  FILE* f = std::fopen((dir + "/LAG9503A.NPT").c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

std::string missing_directory_message(const std::string& dir) {
  return "no working directory " + dir + ": make it with tools/example_data/make_long_arc.sh";
}

// A scratch copy of a working directory after obsprep and ZEKL, with the
// files the timed runs rewrite kept to restore them.
struct ExampleRun {
  slr::testing::TempDirectory dir;
  std::vector<unsigned char> zeke, zekchap, zekl, zekinit, zeksat;
  std::int32_t observations = 0;  // records of ZEKE.DAT

  explicit ExampleRun(const std::string& source) {
    const std::string copy = "cp -R '" + source + "/.' .";
    if (std::system(copy.c_str()) != 0) std::abort();
    QuietScreen quiet;
    std::istringstream answers("LAG9503A.NPT\nY\nLAG9503B.NPT\nN\n");
    slr::obsprep_main(answers, false);
    zeke = slr::testing::read_bytes("ZEKE.DAT");
    zekchap = slr::testing::read_bytes("zekchap.dat");
    zekinit = slr::testing::read_bytes("ZEKINIT.DAT");
    zeksat = slr::testing::read_bytes("ZEK.SAT");
    slr::zekl_main();
    zekl = slr::testing::read_bytes("ZEKL.DAT");
    observations = static_cast<std::int32_t>(zeke.size() / slr::kObservationRecordBytes);
  }
};

// One prepared copy per working directory, made on first use; the current
// directory is left in the copy of the last one asked for.
ExampleRun* prepared(const std::string& source) {
  static std::map<std::string, std::unique_ptr<ExampleRun>> runs;
  auto& run = runs[source];
  if (!run) {
    if (!has_working_directory(source)) return nullptr;
    // Each copy is made from (and on exit returns to) the source tree, so
    // that the copies can be removed in any order.
    if (::chdir(source_dir().c_str()) != 0) std::abort();
    run = std::make_unique<ExampleRun>(source);
  }
  if (::chdir(run->dir.path().c_str()) != 0) std::abort();
  return run.get();
}

void zekl_runs(benchmark::State& state, const std::string& source) {
  ExampleRun* run = prepared(source);
  if (run == nullptr) {
    state.SkipWithError(missing_directory_message(source).c_str());
    return;
  }
  ExampleRun& e = *run;
  for (auto _ : state) {
    slr::testing::write_bytes("ZEKE.DAT", e.zeke);
    slr::testing::write_bytes("zekchap.dat", e.zekchap);
    QuietScreen quiet;
    slr::zekl_main();
  }
  state.counters["observations"] = e.observations;
}

void zeklqaw_runs(benchmark::State& state, const std::string& source) {
  ExampleRun* run = prepared(source);
  if (run == nullptr) {
    state.SkipWithError(missing_directory_message(source).c_str());
    return;
  }
  ExampleRun& e = *run;
  for (auto _ : state) {
    slr::testing::write_bytes("ZEKL.DAT", e.zekl);
    slr::testing::write_bytes("ZEKINIT.DAT", e.zekinit);
    slr::testing::write_bytes("ZEK.SAT", e.zeksat);
    std::remove("ZEKLcoor.qaw");
    QuietScreen quiet;
    slr::zeklqaw_main();
  }
  state.counters["observations"] = e.observations;
}

void BM_ZeklOnTheExample(benchmark::State& state) { zekl_runs(state, source_dir() + "/examples/lageos"); }
BENCHMARK(BM_ZeklOnTheExample)->Unit(benchmark::kMillisecond);

void BM_ZeklqawOnTheExample(benchmark::State& state) { zeklqaw_runs(state, source_dir() + "/examples/lageos"); }
BENCHMARK(BM_ZeklqawOnTheExample)->Unit(benchmark::kMillisecond);

void BM_ZeklOnA90DayArc(benchmark::State& state) { zekl_runs(state, long_arc_dir()); }
BENCHMARK(BM_ZeklOnA90DayArc)->Unit(benchmark::kMillisecond);

void BM_ZeklqawOnA90DayArc(benchmark::State& state) { zeklqaw_runs(state, long_arc_dir()); }
BENCHMARK(BM_ZeklqawOnA90DayArc)->Unit(benchmark::kMillisecond);

}  // namespace
