#include "theory_tables/thgen_run.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/term_files.hpp"
#include "lunisolar_fit/approx_dif.hpp"
#include "lunisolar_fit/lusfit_run.hpp"
#include "lunisolar_fit/polynomial_fit.hpp"
#include "lunisolar_fit/precession_nutation.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "orbit_core/span_algebra.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/initial_elements_file.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_fingerprint.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/interruption.hpp"
#include "record_files/run_outputs.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "theory_tables/lunisolar_terms.hpp"
#include "theory_tables/prediction_correction.hpp"
#include "theory_tables/series_coefficient_tables.hpp"

namespace slr {

namespace {

// The tables of a run, allocated once (the series and the tables are large).
struct TheoryTableRun {
  InitialElements elements;
  ParameterVector X{};  // nominal parameter vector
  ParameterVector Z{};  // parameter vector in use
  ElementTable Y{};     // Y(30,3), column by column
  double T0 = 0.0;      // element epoch, MJD TT
  FitRateMatrix M;
  SeriesCoefficientTables tables;
  LunisolarGenerationWork generation;
  PerturbationSeries series;  // term table of the generation and the merge, series of the
                              // integration, correction terms of the correction pass
  OrbitIntegrationState integration;
  IntermediateOrbitRecord R;
  std::array<double, 3> reference_actions{};
  AffineMap3x4 Mc{};
  AffineMap3x4 rate_matrix{};
  CubicBlock CA, CB;
  double t_start = 0.0, t_end = 0.0;  // span of the fitting intervals, MJD
  FitMergeStatus status = FitMergeStatus::kComplete;
  FitMergeMismatch mismatch;
};

// The orbit improvement marks a rejected point by rewriting its station
// field as -10000 - station.
constexpr int kRejectedStationOffset = -10000;

// The offset basis of the fingerprints in ZEKL.THG: the published FNV
// basis short of its last digit, as every mark so far was written; kept so
// that the marks of earlier runs are still recognised (a ZEKL.DAT whose mark
// were no longer recognised could be corrected a second time).
constexpr std::uint64_t kCorrectionMarkOffsetBasis = 1469598103934665603ull;

// The fingerprint of a ZEKL.DAT that tells a corrected file from any other
// and survives what the orbit improvement writes into it later: the station
// field of a rejected point (-10000 - station, below -10000) counts as the
// station it marks, so that a point marked rejected (or unmarked again)
// leaves the fingerprint as it was, while every other byte counts as it
// stands. Bytes after the last whole record count as they stand.
std::uint64_t prediction_file_fingerprint(const std::string& name) {
  Fnv1a fnv{kCorrectionMarkOffsetBasis};
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return 0;
  unsigned char record[kPredictionRecordLength];
  std::size_t got;
  while ((got = std::fread(record, 1, sizeof record, f)) == sizeof record) {
    const std::int16_t field = get_i16(record, 88);
    if (field < kRejectedStationOffset) {
      put_i16(record, 88, static_cast<std::int16_t>(kRejectedStationOffset - field));
    }
    fnv.add(record, sizeof record);
  }
  fnv.add(record, got);
  std::fclose(f);
  return fnv.h;
}

// ZEKL.THG names the ZEKL.DAT that holds a thgen run's corrections by its
// fingerprint; a new ZEKL.DAT of ZEKL has another one.
void write_correction_mark(const std::string& corrected_file) {
  TextWriter mark;
  mark.open(kCorrectionMarkName, WriteMode::kReplace);
  mark.line("ZEKL.DAT holds the lunisolar corrections of thgen: fingerprint " +
            fingerprint_text(prediction_file_fingerprint(corrected_file)));
  mark.close();
}

}  // namespace

bool corrections_already_applied() {
  TextReader mark;
  if (!mark.open(kCorrectionMarkName)) return false;
  std::string line;
  const bool read = mark.read_line(line);
  mark.close();
  const auto zekl = find_file_nocase(kPredictionFileName);
  if (!read || !zekl) return false;
  const std::size_t at = line.rfind(' ');
  if (at == std::string::npos) return false;
  const std::string named = line.substr(at + 1);
  // The fingerprint of every byte as it stands: how earlier runs marked
  // the file (a ZEKL.THG of theirs is still honoured).
  return named == fingerprint_text(prediction_file_fingerprint(*zekl)) ||
         named == fingerprint_text(whole_file_fingerprint(*zekl, kCorrectionMarkOffsetBasis).value_or(0));
}

namespace {

// Step 4: the series coefficient tables of the elements in use.
void build_series_tables(TheoryTableRun& run) {
  SeriesCoefficientTables& t = run.tables;
  t.T1.clear();
  t.T2.clear();
  t.T3.clear();
  t.T4.clear();
  build_series_table_b(run.Z, run.Y, t.T3);
  build_series_table_c(run.Z, run.Y, t.T2);
  build_series_table_a(run.Z, run.Y, t.T1);
  build_series_table_d(run.Z, run.Y, t.R1, t.R2);
  build_series_table_main(run.Z, run.Y, t.T2, t.T1, t.T4);
}

// Step 5: the term tables of LUS.KTB into ZeklAdTh.Tmp. The file is made
// empty first, so that tables of an earlier run are never taken for this
// run's when LUS.KTB is missing.
void generate_term_tables(TheoryTableRun& run, Console& console) {
  SequentialRecordFile term_tables;
  term_tables.create(kLunisolarTermTableFileName);
  TextReader lus_ktb;
  if (!lus_ktb.open(kLunisolarFunctionTableName)) {
    console.say("no File LUS.KTB");
  } else {
    const SeriesCoefficientTables& t = run.tables;
    LunisolarGenerationWork& w = run.generation;
    generate_lunisolar_terms(lus_ktb, term_tables, t.T4, t.T3, t.T2, t.T1, t.R1, t.R2, w.S, w.P, w.Q, w.D, w.E,
                             run.series, console);
    lus_ktb.close();
  }
  term_tables.close();
}

// Step 6: the fits of Approx.Dif merged with the term tables into ZEKlAdTh.Dat.
void merge_fits(TheoryTableRun& run, Console& console) {
  ApproxDifReader approx_dif;
  if (!approx_dif.open(kApproxDifFileName)) throw_file_error("open", kApproxDifFileName, "no such file");
  SequentialRecordFile term_tables;
  if (!term_tables.open_existing(kLunisolarTermTableFileName))
    throw_file_error("open", kLunisolarTermTableFileName, "no such file");
  SequentialRecordFile corrections;
  corrections.create(kFitCorrectionFileName);
  merge_fit_corrections(run.M, run.series, run.status, run.t_start, run.t_end, approx_dif, term_tables, corrections,
                        console, &run.mismatch);
  // Approx.Dif stays until ZEKL.DAT is corrected.
  approx_dif.close();
  term_tables.close(false);
  corrections.close();
  if (run.status == FitMergeStatus::kTableMismatch) {
    const FitMergeMismatch& m = run.mismatch;
    stop_program("LUS.KTB and Approx.Dif do not match: interval " + std::to_string(m.interval) + ", function " +
                 std::to_string(m.function) + " is N=" + std::to_string(m.fit_N) + ", M=" + std::to_string(m.fit_M) +
                 " in Approx.Dif but N=" + std::to_string(m.table_N) + ", M=" + std::to_string(m.table_M) +
                 " in LUS.KTB; ZEKL.DAT is not changed");
  }
}

// The rest that the fitted-term lines of LUS.KTB leave of each function, as
// lusfit's polynomials in Approx.Dif give it, against the function itself
// (the fitted terms plus that rest), over lusfit's nodes of every interval:
// a rest larger than the function means the fitted terms do not serve
// these data, and the corrections carry what the polynomials could not
// take up. Said once per entry; the run goes on.
void check_fitted_terms(Console& console) {
  const ApproxDifContents fits = read_approx_dif(kApproxDifFileName);
  LusTableReader lus;
  if (!lus.open(kLunisolarFunctionTableName)) return;
  std::vector<std::unique_ptr<LusEntry>> entries;
  for (auto entry = std::make_unique<LusEntry>(); lus.next_entry(*entry); entry = std::make_unique<LusEntry>()) {
    entries.push_back(std::move(entry));
  }
  lus.close();
  FittedTermsWarnings warnings;
  double rest_a[kLusfitNodes], function_a[kLusfitNodes], rest_b[kLusfitNodes], function_b[kLusfitNodes];
  for (const ApproxDifContents::Interval& interval : fits.intervals) {
    const double start = interval.span.start_mjd;
    const NormalisedTime time = normalised_time_for(start, interval.span.end_mjd);
    const double spacing = (interval.span.end_mjd - start) / kLusfitNodes;
    for (std::size_t f = 0; f < interval.functions.size() && f < entries.size(); ++f) {
      const LusEntry& entry = *entries[f];
      const ApproxDifFunction& fit = interval.functions[f];
      if (entry.n <= 0 || entry.term_count == 0) continue;
      for (int k = 0; k < kLusfitNodes; ++k) {
        const double t = start + k * spacing;
        double args[5];
        fundamental_arguments(t, args);
        double sa = 0.0, sb = 0.0;
        lunisolar_series_values(entry, args, sa, sb);
        const double tau = time.tau(t);
        double pa = 0.0, pb = 0.0, power = 1.0;
        for (int p = 0; p < fit.coefficient_count; ++p) {
          pa += fit.a[static_cast<std::size_t>(p)] * power;
          pb += fit.b[static_cast<std::size_t>(p)] * power;
          power *= tau;
        }
        // Approx.Dif holds 1e-12 of the exact values.
        rest_a[k] = pa;
        rest_b[k] = pb;
        function_a[k] = 1e-12 * sa + pa;
        function_b[k] = 1e-12 * sb + pb;
      }
      const FittedTermsRest a{'A', rms_of_vector(kLusfitNodes, rest_a), rms_of_vector(kLusfitNodes, function_a)};
      if (warnings.check(f, entry, a, start, console) || entry.m == 0) continue;
      const FittedTermsRest b{'B', rms_of_vector(kLusfitNodes, rest_b), rms_of_vector(kLusfitNodes, function_b)};
      warnings.check(f, entry, b, start, console);
    }
  }
}

void run_steps(TheoryTableRun& run, Console& console) {
  // 1-2. Initial elements; from here on the epoch is TT.
  InitialElements& e = run.elements;
  ComputingStage stage("reading the elements of ZEKINIT.DAT");
  read_initial_elements_file(kPredictionReading, e);
  check_orbit_constants(e);
  if (!std::isfinite(e.p)) {
    stop_program(std::string(kInitialElementsFileName) + ": the radiation-pressure scale p is not a number");
  }
  // The files the later steps must have, before any work is done.
  // A corrected ZEKL.DAT is refused first: lusfit alone would not make
  // it correctable again.
  if (!file_exists_nocase(kPredictionFileName)) throw_missing_input(kPredictionFileName, "ZEKL");
  refuse_empty_prediction_file("no record to correct; Approx.Dif is kept");
  if (corrections_already_applied()) {
    stop_program_with_hint(std::string(kPredictionFileName) +
                               " already holds the lunisolar corrections of a thgen run (" + kCorrectionMarkName + ")",
                           kRecorrectionChainHint);
  }
  if (!file_exists_nocase(kApproxDifFileName)) throw_missing_input(kApproxDifFileName, "lusfit");
  // Every missing input ends the run with exit code 1 (LUS.KTB with the
  // system's own line for it).
  if (!file_exists_nocase(kLunisolarFunctionTableName)) {
    stop_for_missing_input("no File LUS.KTB",
                           "LUS.KTB holds the lunisolar functions that lusfit fitted: docs/FILES.md, "
                           "\"Lus.Ktb, the lunisolar function table (lusfit, thgen)\"");
  }
  require_theory_term_file();
  // Every name the run writes is tried before its first file and its long
  // computation: a name refused at the end would cost the whole run.
  check_run_outputs({{kLunisolarTermTableFileName, OutputWrite::kInPlace},
                     {kLunisolarTermScratchName, OutputWrite::kInPlace},
                     {kFitCorrectionFileName, OutputWrite::kInPlace},
                     {kFitCorrectionScratchName, OutputWrite::kInPlace},
                     {kOrbitSpanFileName, OutputWrite::kInPlace},
                     {kSecondOrbitSpanCopyName, OutputWrite::kInPlace},
                     {kCorrectionMarkName, OutputWrite::kReplaced},
                     {kPredictionFileName, OutputWrite::kReplaced}});
  // The optional inputs the run goes without, one line each.
  for (const std::string& line : missing_input_lines(
           {{"ZEKPR.SEQ", "no radiation-pressure terms in the orbit of the corrections"}})) {
    console.say(line);
  }
  run.X = e.x;
  run.Z = e.z;
  run.Y = e.y;
  double tt_minus_utc = 0.0;
  tt_minus_utc_days(e.scalars.T0, tt_minus_utc);
  run.T0 = e.scalars.T0 + tt_minus_utc;

  // 3-4. Fit rate matrix and series coefficient tables.
  stage.move_on("computing the series coefficients of the elements of ZEKINIT.DAT");
  build_fit_rate_matrix(run.Z, run.Y, run.M);
  build_series_tables(run);

  // 5-6. Term tables and their merge with the fits.
  stage.move_on("generating the lunisolar terms of LUS.KTB for the elements of ZEKINIT.DAT");
  generate_term_tables(run, console);
  stage.move_on("merging the fits of Approx.Dif into the lunisolar terms");
  merge_fits(run, console);
  check_fitted_terms(console);

  // 7. The orbit across the fitted intervals.
  stage.move_on("integrating the orbit from the elements of ZEKINIT.DAT with the terms of ZEKTH.SEQ");
  const OrbitTabulation tabulation = integrate_and_tabulate_orbit(
      run.integration, run.T0, e.scalars.c1, e.scalars.c2, e.scalars.c3, e.scalars.Ct, run.Z, run.X, run.R, run.Y,
      run.reference_actions, run.Mc, run.rate_matrix, run.CA, run.CB, run.series, e.p0, e.p, run.t_start, run.t_end);
  if (tabulation == OrbitTabulation::kNoSeries) {
    stop_program("no terms of the theory (ZEKTH.SEQ missing or empty): the orbit cannot be integrated; "
                 "ZEKL.DAT is not changed");
  }

  // 8. ZEKL.DAT corrected: in a work copy that takes the name ZEKL.DAT
  // only when every record is written (a run killed on the way leaves the
  // old file), marked as corrected first so that no second run can add the
  // same corrections again.
  stage.move_on("correcting the records of ZEKL.DAT with the fits of Approx.Dif");
  const auto source = find_file_nocase(kPredictionFileName);
  if (!source) throw_missing_input(kPredictionFileName, "ZEKL");
  // The fits are used up by the commit, before the corrected ZEKL.DAT takes
  // its name: killed (kill -9) between the two, the run leaves the old
  // ZEKL.DAT without Approx.Dif, and the next thgen asks for lusfit; never
  // a corrected ZEKL.DAT beside the spent fits, which a thgen on the next
  // ZEKL.DAT would add again.
  RunResults results;
  results.deletion(kApproxDifFileName);
  const std::string work = results.result(kPredictionFileName);
  copy_file_bytes(*source, work);
  DirectRecordFile zekl_dat;
  if (!zekl_dat.open_existing(work, kPredictionRecordLength, &kPredictionRecordReals))
    throw_file_error("open", work, "the work copy of ZEKL.DAT could not be opened");
  if (zekl_dat.trailing_bytes() != 0) {
    throw_file_error("read", kPredictionFileName,
                     "ends inside a record (" + std::to_string(zekl_dat.trailing_bytes()) +
                         " bytes after the last whole one): the file is incomplete");
  }
  SequentialRecordFile corrections;
  if (!corrections.open_existing(kFitCorrectionFileName))
    throw_file_error("open", kFitCorrectionFileName, "no such file");
  // The drift of the angles that the constant part of the action
  // corrections brings takes the rate matrix of the integration just run
  // (built from the nominal elements): it is the one whose angle rates
  // carried the angles tabulated in ZEKL.TUV (and, in ZEKL's run of the
  // same integration, those of ZEKL.DAT), and the one the orbit improvement
  // sets up to turn a record's action corrections into positions. The fit
  // rate matrix of the merge, built from the elements in use, serves the
  // integration of the lunisolar terms over each fitting interval only.
  const PredictionCorrectionSummary summary =
      update_zekl_dat_records(zekl_dat, corrections, run.series, run.rate_matrix, console);
  zekl_dat.close();
  corrections.close(false);
  if (!summary.orbit_found) throw_file_error("open", kOrbitSpanFileName, "no orbit span was tabulated");
  console.line(" ");
  console.say(format_line("(I6,' records of ZEKL.DAT corrected,',I6,' outside the fitted intervals kept as they were')",
                          {summary.corrected, summary.outside}));
  if (summary.damaged > 0) {
    console.say(format_line("(I6,' damaged records of ZEKL.DAT kept as they were, without corrections')",
                            {summary.damaged}));
  }
  // 9. The mark, then the fits used up and ZEKL.DAT corrected, as one
  // stretch that a stop signal does not split.
  const InterruptionDeferred whole;
  write_correction_mark(work);
  results.commit();
}

}  // namespace

void build_fit_rate_matrix(const ParameterVector& Z, const ElementTable& Y, FitRateMatrix& M) {
  auto z = [&Z](int k) { return Z[static_cast<std::size_t>(k - 1)]; };
  auto y = [&Y](int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; };
  const double q = 1.0 / (1.0 - z(40));
  M.M(1, 1) = z(42);
  M.M(2, 1) = z(43);
  M.M(3, 1) = z(44);
  for (int j = 1; j <= 3; ++j) {
    M.M(1, j + 1) = q * y(22, j) + q * z(42) * y(28, j);
    M.M(2, j + 1) = q * z(45) * y(22, j) + z(42) * y(23, j) + q * z(43) * y(28, j);
    M.M(3, j + 1) = q * z(46) * y(22, j) + z(42) * y(24, j) + q * z(44) * y(28, j);
  }
}

void thgen_main(Console& console) {
  ScratchFiles scratch;
  scratch.add(kLunisolarTermTableFileName);
  scratch.add(kFitCorrectionFileName);
  scratch.add(kLunisolarTermScratchName);
  scratch.add(kFitCorrectionScratchName);
  scratch.add(kSecondOrbitSpanCopyName);
  scratch.add(kOrbitSpanFileName);

  auto run = std::make_unique<TheoryTableRun>();
  run_steps(*run, console);
}

void thgen_main() { thgen_main(screen()); }

}  // namespace slr
