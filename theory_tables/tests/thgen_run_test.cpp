#include "theory_tables/thgen_run.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "improvement/rejection_marks.hpp"
#include "lunisolar_fit/approx_dif.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/direct_record_file.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/interruption.hpp"
#include "testing/captured_console.hpp"
#include "testing/directory_state.hpp"
#include "testing/interrupted_run.hpp"
#include "testing/temp_directory.hpp"
#include "theory_tables/fit_correction_merge.hpp"
#include "theory_tables/lunisolar_terms.hpp"
#include "theory_tables/series_coefficient_tables.hpp"
#include "theory_tables/tests/correction_model.hpp"

namespace slr {
namespace {

using testing::RawRecord;

TEST(FitRateMatrix, AgreesWithTheIntegrationRatesForConsistentElements) {
  // With Z(43) = Z(42) Z(45) and Z(44) = Z(42) Z(46) the fit rate matrix is
  // the rate matrix the integration driver builds:
  //   M(1, j+1) = (Y(28, j) Z(42) + Y(22, j)) / (1 - Z(40))
  //   M(2, j+1) = Y(23, j) Z(42) + M(1, j+1) Z(45)
  //   M(3, j+1) = Y(24, j) Z(42) + M(1, j+1) Z(46)
  ParameterVector Z{};
  ElementTable Y{};
  auto z = [&Z](int k) -> double& { return Z[static_cast<std::size_t>(k - 1)]; };
  auto y = [&Y](int k, int j) -> double& { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; };
  z(40) = 0.0125;
  z(42) = 4.645e-4;
  z(45) = 2.6e-3;
  z(46) = -1.7e-3;
  z(43) = z(42) * z(45);
  z(44) = z(42) * z(46);
  for (int j = 1; j <= 3; ++j) {
    y(22, j) = 1e-4 * (j + 1);
    y(23, j) = -3e-6 * j;
    y(24, j) = 2e-6 * (4 - j);
    y(28, j) = 0.5 - 0.2 * j;
  }
  FitRateMatrix M;
  build_fit_rate_matrix(Z, Y, M);
  EXPECT_EQ(M.M(1, 1), z(42));
  EXPECT_EQ(M.M(2, 1), z(43));
  EXPECT_EQ(M.M(3, 1), z(44));
  for (int j = 1; j <= 3; ++j) {
    const double m1 = (y(28, j) * z(42) + y(22, j)) / (1.0 - z(40));
    EXPECT_NEAR(M.M(1, j + 1), m1, 1e-15 * std::fabs(m1));
    EXPECT_NEAR(M.M(2, j + 1), y(23, j) * z(42) + m1 * z(45), 1e-18);
    EXPECT_NEAR(M.M(3, j + 1), y(24, j) * z(42) + m1 * z(46), 1e-18);
  }
}

// ---------------------------------------------------------------------------
// Whole runs on the elements and theory of the example working directory.

const char* const kLusKtb =
    "Lunisolar functions of the thgen test\n"
    "  1  0  2  0 C\n"
    "  2  0    1.000000E+00\n"
    "  1  1\n"
    "  0  0  0  0  0   1.000000E+13   1.000000E+13   0.000000E+00\n"
    "  1  1  2  1 S\n"
    "  1  1    5.000000E-01\n"
    " -1  0    2.000000E-01\n"
    "  0  0\n";

struct FitFunction {
  int N, M;
};
const std::vector<FitFunction> kFunctions = {{2, 0}, {2, 1}};

void write_approx_dif(int intervals, const std::vector<FitFunction>& functions = kFunctions, double scale = 1.0) {
  ApproxDifWriter w;
  w.open(kApproxDifFileName);
  ApproxDifHeader h;
  h.max_power = 5;
  h.step_days = 2.13;
  h.interval_count = intervals;
  h.function_count = static_cast<int>(functions.size());
  for (int l = 1; l <= 4; ++l) w.header_line(l, h);
  double start = 49780.0;
  for (int i = 0; i < intervals; ++i, start += 2.13) {
    w.interval(start, start + 2.13);
    for (const FitFunction& f : functions) {
      ApproxDifFunction fit;
      fit.n = f.N;
      fit.m = f.M;
      fit.coefficient_count = 6;
      for (int r = 0; r < 6; ++r) {
        fit.a[static_cast<std::size_t>(r)] = scale * (0.8 - 0.3 * r + 0.1 * i) / (1 + r * r);
        fit.b[static_cast<std::size_t>(r)] = f.M == 0 ? 0.0 : scale * (0.5 + 0.2 * r - 0.1 * i) / (1 + r);
      }
      w.function(fit);
    }
  }
  w.close();
}

const std::vector<RawRecord> kRecords = {
    {49779.0, 0.5, -17839},  // 1 rejected, before the fits: kept
    {49780.0, 0.0, 7839},    // 2 at the start of the first interval: nothing added
    {49780.0, 0.5, 11},      // 3 shadow record
    {49781.0, 0.25, 7840},   // 4
    {49782.0, 0.1, 7839},    // 5 just before the interval boundary 49782.13
    {49782.0, 0.2, 7839},    // 6 just after it
    {49782.0, 0.6, 11},      // 7 shadow record
    {49783.0, 0.75, -17840}, // 8 rejected point: corrected
    {49784.0, 0.0, 7841},    // 9
    {49785.0, 0.0, 7839},    // 10 after the last interval: kept
};

const char* const kScratchNames[] = {"ZeklAdTh.Tmp", "ZEKlAdTh.Dat", "p.tmp", "adt.tmp", "Zekl.Tab", "ZEKL.TUV"};
const char* const kInputNames[] = {"ZEKINIT.DAT", "ZEKTH.SEQ", "ZEKPR.SEQ"};

std::set<std::string> directory_listing() {
  std::set<std::string> names;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

struct RunResult {
  int code;
  std::string screen;
};

RunResult run_thgen() {
  RunResult result{0, {}};
  std::FILE* screen_file = std::tmpfile();
  {
    Console console(screen_file);
    // As run_program ends the program: the code and the message.
    try {
      thgen_main(console);
    } catch (const ProgramStop& stop) {
      result.code = stop.exit_code();
      console.say(stop.message());
      if (!stop.hint().empty()) console.say(stop.hint());
    } catch (const FileError& error) {
      result.code = kExitFileError;
      console.say(error.what());
      if (!error.hint().empty()) console.say(error.hint());
    }
    console.finish();
  }
  std::rewind(screen_file);
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, screen_file)) > 0) result.screen.append(buf, got);
  std::fclose(screen_file);
  return result;
}

// The corrections of the run computed apart: the theory's steps taken one
// by one through their routines, and every record's correction evaluated
// directly from the merged terms at the angles of the integrated orbit.
struct Expected {
  double half_step = 0.0;
  std::vector<testing::ModelInterval> intervals;
  OrbitSpans orbit;
  AffineMap3x4 rate_matrix{};  // rad/s, of the integration
};

std::unique_ptr<Expected> corrections_computed_apart() {
  auto out = std::make_unique<Expected>();
  InitialElements e;
  read_initial_elements_file(kPredictionReading, e);
  double dt = 0.0;
  tt_minus_utc_days(e.scalars.T0, dt);
  const double T0 = e.scalars.T0 + dt;
  FitRateMatrix M;
  build_fit_rate_matrix(e.z, e.y, M);
  auto t = std::make_unique<SeriesCoefficientTables>();
  build_series_table_b(e.z, e.y, t->T3);
  build_series_table_c(e.z, e.y, t->T2);
  build_series_table_a(e.z, e.y, t->T1);
  build_series_table_d(e.z, e.y, t->R1, t->R2);
  build_series_table_main(e.z, e.y, t->T2, t->T1, t->T4);
  auto w = std::make_unique<LunisolarGenerationWork>();
  auto series = std::make_unique<PerturbationSeries>();
  std::FILE* sink = std::tmpfile();
  Console console(sink);
  {
    SequentialRecordFile tables;
    tables.create("ZeklAdTh.Tmp");
    TextReader lus;
    EXPECT_TRUE(lus.open("LUS.KTB"));
    generate_lunisolar_terms(lus, tables, t->T4, t->T3, t->T2, t->T1, t->R1, t->R2, w->S, w->P, w->Q, w->D, w->E,
                             *series, console);
  }
  FitMergeStatus status;
  double ts = 0.0, te = 0.0;
  {
    ApproxDifReader approx;
    EXPECT_TRUE(approx.open());
    SequentialRecordFile tables, corrections;
    EXPECT_TRUE(tables.open_existing("ZeklAdTh.Tmp"));
    corrections.create("ZEKlAdTh.Dat");
    merge_fit_corrections(M, *series, status, ts, te, approx, tables, corrections, console);
  }
  EXPECT_EQ(status, FitMergeStatus::kComplete);
  OrbitIntegrationState state;
  IntermediateOrbitRecord R;
  std::array<double, 3> p_ref{};
  AffineMap3x4 Mc{}, rates{};
  CubicBlock CA, CB;
  EXPECT_EQ(integrate_and_tabulate_orbit(state, T0, e.scalars.c1, e.scalars.c2, e.scalars.c3, e.scalars.Ct, e.z, e.x,
                                         R, e.y, p_ref, Mc, rates, CA, CB, *series, e.p0, e.p, ts, te),
            OrbitTabulation::kSpansWritten);
  console.finish();
  std::fclose(sink);
  const testing::CorrectionFile file = testing::read_correction_file();
  out->half_step = file.half_step;
  out->intervals = file.blocks;
  out->rate_matrix = rates;
  EXPECT_TRUE(out->orbit.load("ZEKL.TUV"));
  for (const char* name : kScratchNames) delete_file_nocase(name);
  return out;
}

class ThgenRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDirectory>();
    const std::string source = std::string(SLR_SOURCE_DIR) + "/examples/lageos/";
    for (const char* name : kInputNames) testing::write_bytes(name, testing::read_bytes(source + name));
    testing::write_text("LUS.KTB", kLusKtb);
    write_approx_dif(2);
    testing::write_bytes("ZEKL.DAT", testing::make_zekl_dat(kRecords));
    zekl_before_ = testing::read_bytes("ZEKL.DAT");
  }
  void TearDown() override { dir_.reset(); }

  // After a run that did not finish: ZEKL.DAT as it was, no scratch file.
  void expect_untouched(const std::string& trace) {
    SCOPED_TRACE(trace);
    EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), zekl_before_);
    for (const char* name : kScratchNames) EXPECT_FALSE(file_exists_nocase(name)) << name;
  }

  std::unique_ptr<testing::TempDirectory> dir_;
  std::vector<unsigned char> zekl_before_;
};

TEST_F(ThgenRunTest, ACompleteRunCorrectsZeklDatInPlaceAndConsumesTheFits) {
  const std::unique_ptr<Expected> expected = corrections_computed_apart();
  ASSERT_EQ(expected->intervals.size(), 2u);
  std::vector<std::vector<unsigned char>> inputs;
  for (const char* name : kInputNames) inputs.push_back(testing::read_bytes(name));
  const std::string lus_before = testing::read_text("LUS.KTB");
  const std::set<std::string> before = directory_listing();

  const RunResult run = run_thgen();
  ASSERT_EQ(run.code, 0) << run.screen;

  // Only ZEKL.DAT changed, and ZEKL.THG marks it corrected; Approx.Dif and
  // every intermediate file are gone.
  std::set<std::string> after_expected = before;
  after_expected.erase("Approx.Dif");
  after_expected.insert("ZEKL.THG");
  EXPECT_EQ(directory_listing(), after_expected);
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(testing::read_bytes(kInputNames[i]), inputs[i]);
  EXPECT_EQ(testing::read_text("LUS.KTB"), lus_before);

  // The screen: the title of LUS.KTB, the merge lines, the progress lines.
  EXPECT_NE(run.screen.find("Lunisolar functions of the thgen test"), std::string::npos);
  EXPECT_NE(run.screen.find("interval number  2"), std::string::npos);

  const std::vector<unsigned char> after = testing::read_bytes("ZEKL.DAT");
  ASSERT_EQ(after.size(), zekl_before_.size());
  auto angles_at = [&expected](double t, double theta[3]) {
    double actions[3];
    expected->orbit.evaluate(t, theta, actions);
  };
  int changed = 0;
  for (int r = 1; r <= static_cast<int>(kRecords.size()); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const RawRecord& rec = kRecords[static_cast<std::size_t>(r - 1)];
    EXPECT_TRUE(testing::same_outside_corrections(zekl_before_, after, r));
    double A[3], J[3];
    if (rec.station == 11 ||
        !testing::accumulated_corrections(expected->intervals, expected->half_step, angles_at, rec.day + rec.fraction,
                                          A, J, expected->rate_matrix.data())) {
      EXPECT_TRUE(testing::same_record(zekl_before_, after, r));
      continue;
    }
    for (int j = 0; j < 3; ++j) {
      const double dJ = testing::record_double(after, r, 24 + 8 * j) - testing::record_double(zekl_before_, r, 24 + 8 * j);
      const double dA = testing::record_double(after, r, 48 + 8 * j) - testing::record_double(zekl_before_, r, 48 + 8 * j);
      EXPECT_NEAR(dJ, J[j], 1e-9 * std::fabs(J[j]) + 1e-17) << "action " << j + 1;
      EXPECT_NEAR(dA, A[j], 1e-9 * std::fabs(A[j]) + 1e-17) << "angle " << j + 1;
      if (dJ != 0.0 || dA != 0.0) ++changed;
    }
  }
  EXPECT_GT(changed, 10);
  // The record at the start of the fits gets nothing.
  EXPECT_TRUE(testing::same_record(zekl_before_, after, 2));
}

// A corrected ZEKL.DAT is never corrected twice: a second run refuses by
// the mark ZEKL.THG, with or without a fresh Approx.Dif (one is left by a
// run killed after ZEKL.DAT was renamed and before Approx.Dif was deleted),
// and names the whole chain to a correctable file (lusfit alone would lead
// to the same refusal, ZEKL alone to "run obsprep first"); a new ZEKL.DAT
// (another fingerprint) is corrected again.
TEST_F(ThgenRunTest, ASecondRunOnACorrectedFileRefuses) {
  ASSERT_EQ(run_thgen().code, 0);
  const std::vector<unsigned char> once = testing::read_bytes("ZEKL.DAT");
  const std::string refusal =
      "ZEKL.DAT already holds the lunisolar corrections of a thgen run (ZEKL.THG)\n"
      "for a fresh ZEKL.DAT run obsprep (ZEKL deleted its ZEKE.DAT), ZEKL and lusfit again, then thgen";
  const RunResult again = run_thgen();
  EXPECT_EQ(again.code, 2);
  EXPECT_NE(again.screen.find(refusal), std::string::npos) << again.screen;
  EXPECT_EQ(again.screen.find("run lusfit first"), std::string::npos) << again.screen;
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), once);
  write_approx_dif(2);
  const RunResult refused = run_thgen();
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.screen.find(refusal), std::string::npos) << refused.screen;
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), once);
  EXPECT_TRUE(file_exists_nocase("Approx.Dif"));
  // ZEKL writes a new, uncorrected ZEKL.DAT: corrected once more.
  testing::write_bytes("ZEKL.DAT", zekl_before_);
  ASSERT_EQ(run_thgen().code, 0);
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), once);
}

// ZEKPR.SEQ is optional: a run without it integrates the orbit without the
// radiation-pressure terms (its corrections differ) and says so in one line,
// as the other programs do for their optional inputs; with it, no such line.
TEST_F(ThgenRunTest, AMissingOptionalInputIsNamedWithWhatIsLeftOut) {
  const std::string line = "no File  ZEKPR.SEQ  : no radiation-pressure terms in the orbit of the corrections";
  const RunResult with = run_thgen();
  ASSERT_EQ(with.code, 0) << with.screen;
  EXPECT_EQ(with.screen.find("no File  ZEKPR.SEQ"), std::string::npos) << with.screen;
  const std::vector<unsigned char> corrected_with = testing::read_bytes("ZEKL.DAT");

  testing::write_bytes("ZEKL.DAT", zekl_before_);
  delete_file_nocase("ZEKL.THG");
  delete_file_nocase("ZEKPR.SEQ");
  write_approx_dif(2);
  const RunResult without = run_thgen();
  ASSERT_EQ(without.code, 0) << without.screen;
  EXPECT_EQ(testing::count_of(without.screen, line), 1) << without.screen;
  EXPECT_EQ(testing::count_of(without.screen, "no File  "), 1) << without.screen;
  EXPECT_NE(testing::read_bytes("ZEKL.DAT"), corrected_with);
}

// Fitted-term lines of LUS.KTB that do not serve the data leave a rest
// (lusfit's fits) larger than the function itself (the fitted terms plus
// that rest): the corrections then carry whatever the fits could not take
// up. The run says so once per entry, naming the entry and the table
// without fitted terms, and corrects ZEKL.DAT all the same (a warning). The
// test table's (2,0) fitted term, a constant, is set against the fits of
// Approx.Dif (about +0.8 and +0.9 in the two intervals).
TEST_F(ThgenRunTest, FittedTermsThatDoNotServeTheDataAreSaid) {
  const RunResult serving = run_thgen();
  ASSERT_EQ(serving.code, 0) << serving.screen;
  EXPECT_EQ(serving.screen.find("fitted terms"), std::string::npos) << serving.screen;

  std::string table = kLusKtb;
  const std::string term = "   1.000000E+13   1.000000E+13";
  table.replace(table.find(term), term.size(), "  -8.000000E+11  -8.000000E+11");
  testing::write_text("LUS.KTB", table);
  testing::write_bytes("ZEKL.DAT", zekl_before_);
  delete_file_nocase("ZEKL.THG");
  write_approx_dif(2);
  const RunResult run = run_thgen();
  ASSERT_EQ(run.code, 0) << run.screen;
  EXPECT_EQ(testing::count_of(run.screen, "Lus.Ktb entry "), 1) << run.screen;
  const std::size_t at = run.screen.find("Lus.Ktb entry N=2, M=0: in the interval from MJD 49780.00 the rest of A");
  ASSERT_NE(at, std::string::npos) << run.screen;
  const std::string line = run.screen.substr(at, run.screen.find('\n', at) - at);
  EXPECT_NE(line.find("is larger than the function itself"), std::string::npos) << line;
  EXPECT_NE(line.find("tools/inputs/make_lus_ktb.py --no-fitted-terms DIR"), std::string::npos) << line;
  EXPECT_NE(testing::read_bytes("ZEKL.DAT"), zekl_before_);
}

// The orbit improvement marks rejected points in the corrected ZEKL.DAT
// afterwards (and puts marks back when its run fails): the file still holds
// the corrections, so lusfit and thgen again must be refused. The marks are
// set by ZEKLQAW's own routine, on the first, second, last but one and last
// normal point, one at a time and all together, and also taken back out.
TEST_F(ThgenRunTest, RejectionMarksLeaveACorrectedFileRecognised) {
  ASSERT_EQ(run_thgen().code, 0);
  const std::vector<unsigned char> once = testing::read_bytes("ZEKL.DAT");
  const std::vector<std::vector<std::int32_t>> mark_sets = {{2}, {4}, {9}, {10}, {2, 4, 9, 10}};
  for (const auto& records : mark_sets) {
    for (const bool undone : {false, true}) {
      SCOPED_TRACE("marks on " + ::testing::PrintToString(records) + (undone ? ", undone" : ""));
      testing::write_bytes("ZEKL.DAT", once);
      {
        DirectRecordFile zekl_dat;
        ASSERT_TRUE(zekl_dat.open_existing("ZEKL.DAT", kPredictionRecordLength, &kPredictionRecordReals));
        RejectionMarks marks;
        for (const std::int32_t r : records) {
          PredictionRecordBytes bytes;
          ASSERT_TRUE(read_prediction_file_record(zekl_dat, r, bytes));
          ASSERT_GE(station_field(bytes), 1000);
          marks.mark(zekl_dat, r, bytes, station_field(bytes));
        }
        if (undone) {
          EXPECT_EQ(marks.undo(zekl_dat), static_cast<std::int32_t>(records.size()));
        }
        zekl_dat.close();
      }
      const std::vector<unsigned char> marked = testing::read_bytes("ZEKL.DAT");
      EXPECT_EQ(marked == once, undone);
      write_approx_dif(2);  // lusfit run again
      const RunResult again = run_thgen();
      EXPECT_EQ(again.code, 2) << again.screen;
      EXPECT_NE(again.screen.find("already holds the lunisolar corrections of a thgen run"), std::string::npos)
          << again.screen;
      EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), marked);
    }
  }
}

// A ZEKL.THG of an earlier version names the corrected file by the 64-bit
// FNV-1a of all its bytes; it is still honoured.
TEST_F(ThgenRunTest, AMarkOfWholeFileFingerprintIsHonoured) {
  ASSERT_EQ(run_thgen().code, 0);
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char b : testing::read_bytes("ZEKL.DAT")) {
    h ^= b;
    h *= 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  testing::write_text("ZEKL.THG", std::string("ZEKL.DAT holds the lunisolar corrections of thgen: fingerprint ") +
                                      text + "\r\n");
  EXPECT_TRUE(corrections_already_applied());
  testing::write_text("ZEKL.THG", "ZEKL.DAT holds the lunisolar corrections of thgen: fingerprint 0123456789abcdef\r\n");
  EXPECT_FALSE(corrections_already_applied());
}

// Any change of ZEKL.DAT other than a rejection mark makes it another file,
// which thgen corrects: a byte of the range, a station field turned into
// another station, on the first, second, last but one and last record.
TEST_F(ThgenRunTest, AnyOtherChangeMakesTheFileCorrectableAgain) {
  ASSERT_EQ(run_thgen().code, 0);
  const std::vector<unsigned char> once = testing::read_bytes("ZEKL.DAT");
  const std::vector<unsigned char> mark = testing::read_bytes("ZEKL.THG");
  struct Change {
    std::int32_t record;
    std::size_t offset;  // byte within the record
    unsigned char value;
  };
  const Change changes[] = {
      {1, 16, 0x5a}, {2, 16, 0x5a}, {9, 16, 0x5a}, {10, 16, 0x5a},  // lowest byte of the range
      {1, 88, 0x91}, {2, 88, 0x90}, {9, 88, 0x90}, {10, 88, 0x90},  // another station (7839 <-> 7840 ...)
  };
  for (const Change& c : changes) {
    SCOPED_TRACE("record " + std::to_string(c.record) + " byte " + std::to_string(c.offset));
    std::vector<unsigned char> changed = once;
    unsigned char& byte = changed[static_cast<std::size_t>(c.record - 1) * 100 + c.offset];
    ASSERT_NE(byte, c.value);
    byte = c.value;
    testing::write_bytes("ZEKL.DAT", changed);
    testing::write_bytes("ZEKL.THG", mark);
    write_approx_dif(2);
    const RunResult run = run_thgen();
    EXPECT_EQ(run.code, 0) << run.screen;
    EXPECT_NE(testing::read_bytes("ZEKL.DAT"), changed);
  }
}

// A ZEKL.DAT whose last record is incomplete (ZEKL killed while writing)
// is refused, and nothing is changed.
TEST_F(ThgenRunTest, IncompletePredictionFileIsRefused) {
  std::vector<unsigned char> cut = zekl_before_;
  cut.resize(cut.size() - 30);
  testing::write_bytes("ZEKL.DAT", cut);
  const RunResult run = run_thgen();
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.screen.find("ends inside a record"), std::string::npos) << run.screen;
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), cut);
  EXPECT_TRUE(file_exists_nocase("Approx.Dif"));
  EXPECT_FALSE(file_exists_nocase("ZEKL.THG"));
}

TEST_F(ThgenRunTest, RunsThatCannotFinishLeaveZeklDatAndTheFits) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int code;
    const char* screen_text;
    bool approx_dif_kept;
  };
  const Case cases[] = {
      {"ZEKL.DAT missing", [] { delete_file_nocase("ZEKL.DAT"); }, 1, "ZEKL.DAT", true},
      {"Approx.Dif missing", [] { delete_file_nocase("Approx.Dif"); }, 1, "Approx.Dif", false},
      {"ZEKINIT.DAT missing", [] { delete_file_nocase("ZEKINIT.DAT"); }, 1, "ZEKINIT.DAT", true},
      {"LUS.KTB missing, term tables of an earlier run left",
       [] {
         delete_file_nocase("LUS.KTB");
         SequentialRecordFile stale;
         stale.create("ZeklAdTh.Tmp");
         write_lunisolar_term_table_header(stale, LunisolarTermTableHeader{2, 0, 0});
         write_lunisolar_term_table_header(stale, LunisolarTermTableHeader{2, 1, 0});
         stale.close();
       },
       1, "no File LUS.KTB", true},
      {"function tables of another LUS.KTB", [] { write_approx_dif(2, {{2, 0}, {2, 2}}); }, 2,
       "do not match", true},
      {"no terms of the theory", [] { delete_file_nocase("ZEKTH.SEQ"); }, 1, "open ZEKTH.SEQ: no such file", true},
      {"fits without intervals", [] { write_approx_dif(0); }, 2, "too long Interval for Korvane", true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    c.prepare();
    const RunResult run = run_thgen();
    EXPECT_EQ(run.code, c.code) << c.what << "\n" << run.screen;
    if (file_exists_nocase("ZEKL.DAT")) expect_untouched(c.what);
    EXPECT_EQ(file_exists_nocase("Approx.Dif"), c.approx_dif_kept) << c.what;
    EXPECT_NE(run.screen.find(c.screen_text), std::string::npos) << c.what << "\n" << run.screen;
  }
}

// Runs thgen through the entry of the program in a child process whose file
// layer raises `signal_number` just before the `at_write`-th record written
// into the work copy of ZEKL.DAT (never for 0); the screen goes to `out`.
// The wait status; the number of records written into the work copy goes
// into the file `count_file`.
int thgen_interrupted_at(int signal_number, int at_write, const std::string& out, const std::string& count_file) {
  int writes = 0;
  return testing::run_interrupted(
      signal_number, out,
      [&writes, at_write](std::string_view operation, std::string_view file) {
        return operation == "write" && file.rfind(".ZEKL.DAT.", 0) == 0 && ++writes == at_write;
      },
      [&writes, &count_file] {
        const char* argv[] = {"thgen", nullptr};
        const int code = run_program(1, argv, kThgenUsage, [] { thgen_main(); }, "thgen");
        set_safe_point_probe(nullptr);
        testing::write_text(count_file, std::to_string(writes));
        return code;
      });
}

// SIGINT, SIGTERM or SIGHUP while thgen writes the corrected records: the
// run stops in order with the signal's code, ZEKL.DAT is as it was, no
// scratch or temporary file is left and Approx.Dif stays for the rerun. The
// signal comes at the first, second, last but one and last record.
TEST_F(ThgenRunTest, InterruptedRunLeavesZeklDatAndApproxDifAsTheyWere) {
  const std::string work = dir_->path();
  testing::TempDirectory outputs;  // the screens, outside the working directory
  ASSERT_EQ(::chdir(work.c_str()), 0);
  const std::string out = outputs.path() + "/screen.txt", count = outputs.path() + "/writes.txt";
  // The records a whole run writes, on a copy.
  int records = 0;
  {
    testing::TempDirectory whole;
    ASSERT_EQ(std::system(("cp -R '" + work + "/.' .").c_str()), 0);
    const int status = thgen_interrupted_at(SIGINT, 0, out, count);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << testing::read_text(out);
    records = std::stoi(testing::read_text(count));
  }
  ASSERT_GE(records, 3);
  struct Case {
    int signal_number;
    const char* name;
    int at_write;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT", 1}, {SIGTERM, "SIGTERM", 2}, {SIGHUP, "SIGHUP", records - 1}, {SIGINT, "SIGINT", records}};
  for (const Case& c : cases) {
    const std::string trace = std::string(c.name) + " at record " + std::to_string(c.at_write);
    SCOPED_TRACE(trace);
    const std::string approx_dif = testing::read_text("Approx.Dif");
    const int status = thgen_interrupted_at(c.signal_number, c.at_write, out, count);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number);
    const std::string screen = testing::read_text(out);
    EXPECT_NE(screen.find(std::string("thgen interrupted by ") + c.name + ": the run stopped before its end\n"),
              std::string::npos)
        << screen;
    expect_untouched(trace);
    EXPECT_EQ(testing::read_text("Approx.Dif"), approx_dif);
    for (const std::string& name : directory_listing()) {
      EXPECT_FALSE(name == "ZEKL.THG" || name.find(".part~") != std::string::npos) << name;
    }
  }
}

// Every name a run writes is tried before its first file and its long
// computation: a directory or FIFO at one of them ends the run with exit
// code 1 and the line naming it, ZEKL.DAT and Approx.Dif as they were and
// no other file touched.
TEST_F(ThgenRunTest, EveryOutputNameIsTriedBeforeTheRunBegins) {
  struct Case {
    const char* name;
    bool fifo;
  };
  const Case cases[] = {{"ZeklAdTh.Tmp", false}, {"p.tmp", false}, {"ZEKlAdTh.Dat", true}, {"adt.tmp", false},
                        {"ZEKL.TUV", false},     {"Zekl.Tab", true}, {"ZEKL.THG", false},    {"ZEKL.THG", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.fifo ? " (FIFO)" : " (directory)"));
    TearDown();
    SetUp();
    const auto before = testing::directory_state();
    ASSERT_EQ(c.fifo ? ::mkfifo(c.name, 0644) : ::mkdir(c.name, 0755), 0);
    const RunResult run = run_thgen();
    EXPECT_EQ(run.code, 1) << run.screen;
    const std::size_t at = run.screen.find("file error");
    ASSERT_NE(at, std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(c.name, at), std::string::npos) << run.screen;
    ASSERT_EQ(c.fifo ? std::remove(c.name) : ::rmdir(c.name), 0);
    EXPECT_EQ(testing::state_differences(before, testing::directory_state()), "");
  }
}

// thgen killed (kill -9) at each step of its commit, and at the write of
// its mark: the fits never survive beside the ZEKL.DAT they corrected. A
// kill after ZEKL.DAT took its corrections and before Approx.Dif was
// deleted used to leave the spent fits, and a thgen on the next ZEKL.DAT of
// ZEKL added them again with exit code 0. Here either nothing is spent
// (ZEKL.DAT as it was, Approx.Dif kept: the rerun corrects it) or the fits
// are gone: a thgen on the next ZEKL.DAT (the uncorrected one again) asks
// for lusfit.
TEST_F(ThgenRunTest, KilledInItsCommitThgenNeverLeavesSpentFits) {
  const std::string work = dir_->path();
  testing::TempDirectory outputs;  // the screens, outside the working directory
  ASSERT_EQ(::chdir(work.c_str()), 0);
  const std::string out = outputs.path() + "/screen.txt";
  struct Case {
    const char* operation;
    const char* file;
  };
  const Case cases[] = {{"write", "ZEKL.THG"}, {"commit", "Approx.Dif"}, {"commit", "ZEKL.DAT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("killed at ") + c.operation + " " + c.file);
    TearDown();
    SetUp();
    ASSERT_EQ(::chdir(dir_->path().c_str()), 0);
    const int status = testing::run_interrupted(
        SIGKILL, out,
        [&c](std::string_view operation, std::string_view file) {
          return operation == c.operation && file == c.file;
        },
        [] {
          const char* argv[] = {"thgen", nullptr};
          return run_program(1, argv, kThgenUsage, [] { thgen_main(); }, "thgen");
        });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testing::read_text(out);
    const bool fits_kept = file_exists_nocase("Approx.Dif");
    if (fits_kept) {
      EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), zekl_before_) << "the fits are spent";
    }

    // The next ZEKL.DAT of ZEKL (the road again: the uncorrected file).
    testing::write_bytes("ZEKL.DAT", zekl_before_);
    const RunResult next = run_thgen();
    if (fits_kept) {
      EXPECT_EQ(next.code, 0) << next.screen;
    } else {
      EXPECT_NE(next.code, 0) << next.screen;
      EXPECT_NE(next.screen.find("Approx.Dif"), std::string::npos) << next.screen;
      EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), zekl_before_);
    }
  }
}

}  // namespace
}  // namespace slr
