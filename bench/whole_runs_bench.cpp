// Whole program runs on the example working directory examples/lageos
// (LAGEOS, March 1995): ZEKL from the prepared observations, and ZEKLQAW
// from the prediction file, each on a scratch copy restored before every
// iteration, the screen sent to /dev/null. The ratio of these figures to
// a stored earlier one is the speed of the programs as a user sees it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

struct ExampleRun {
  slr::testing::TempDirectory dir;
  std::vector<unsigned char> zeke, zekchap, zekl, zekinit, zeksat;

  ExampleRun() {
    const std::string copy = "cp -R '" + source_dir() + "/examples/lageos/.' .";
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
  }
};

ExampleRun& example() {
  static const std::unique_ptr<ExampleRun> run = std::make_unique<ExampleRun>();
  return *run;
}

void BM_ZeklOnTheExample(benchmark::State& state) {
  ExampleRun& e = example();
  for (auto _ : state) {
    slr::testing::write_bytes("ZEKE.DAT", e.zeke);
    slr::testing::write_bytes("zekchap.dat", e.zekchap);
    QuietScreen quiet;
    slr::zekl_main();
  }
  state.counters["normal_points"] = 3537;
}
BENCHMARK(BM_ZeklOnTheExample)->Unit(benchmark::kMillisecond);

void BM_ZeklqawOnTheExample(benchmark::State& state) {
  ExampleRun& e = example();
  for (auto _ : state) {
    slr::testing::write_bytes("ZEKL.DAT", e.zekl);
    slr::testing::write_bytes("ZEKINIT.DAT", e.zekinit);
    slr::testing::write_bytes("ZEK.SAT", e.zeksat);
    std::remove("ZEKLcoor.qaw");
    QuietScreen quiet;
    slr::zeklqaw_main();
  }
}
BENCHMARK(BM_ZeklqawOnTheExample)->Unit(benchmark::kMillisecond);

}  // namespace
