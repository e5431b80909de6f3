#include "prediction/zekl_run.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "earth_models/observation_preparation.hpp"
#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "earth_models/station_file.hpp"
#include "earth_models/term_files.hpp"
#include "earth_models/tide_tables.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/perturbation_series.hpp"
#include "orbit_core/span_algebra.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/approximation_pass.hpp"
#include "prediction/eclipse_lists.hpp"
#include "prediction/eclipse_search.hpp"
#include "prediction/initial_elements_file.hpp"
#include "prediction/output_pass.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/listing_run.hpp"
#include "record_files/run_outputs.hpp"

namespace slr {

namespace {

// The tables of a run, allocated once (the series are large).
struct PredictionRunTables {
  LunisolarTideTables tides;
  InitialElements elements;
  ParameterVector X{};  // nominal parameter vector
  ParameterVector Z{};  // parameter vector in use
  ElementTable Y{};     // Y(30,3), column by column
  double T0 = 0.0;      // element epoch, MJD TT
  double start = 0.0;   // run interval, MJD
  double end = 0.0;
  OrbitIntegrationState integration;
  IntermediateOrbitRecord R;
  std::array<double, 3> reference_actions{};
  AffineMap3x4 Mc{};           // (1, dp) -> constants of motion
  AffineMap3x4 rate_matrix{};  // rad/s
  CubicBlock CA, CB;           // blocks of the last span tabulated
  PerturbationSeries series;
  ShadowSeries shadow;
  OrbitSpans spans;
  ApproximationPassWork approximation;
};

// The screen line of a search that found nothing, over the current line.
void report_no_eclipse(Console& console, double start, double end, const char* body) {
  console.line("+in interval " + fmt_f(start, 8, 1) + " -" + fmt_f(end, 8, 1) +
               "  no case when the Sun is eclipsed by the " + body);
}

void run_steps(PredictionRunTables& run, Console& console, ListingFile& listing) {
  // The results of the run, written under work names and committed
  // together at its end: a run that ends before (a stop, a file error, a
  // stop signal) leaves SHAD.MOM and ZEKL.DAT of the run before it byte for
  // byte, and ZEKE.DAT for the next run. SHAD.MOM comes first: a run that
  // finds no eclipse writes none and leaves the old one.
  RunResults results;
  const std::string eclipse_list = results.result(kMergedShadowListName, RunResults::Unwritten::kKeepOld);
  const std::string prediction_file = results.result(kPredictionFileName);
  // Initial elements; from here on the epoch is TT.
  InitialElements& e = run.elements;
  {
    const ComputingStage stage("reading the elements of ZEKINIT.DAT");
    read_initial_elements_file(kPredictionReading, e);
    // Before anything is integrated or written: an impossible element set
    // would fill ZEKL.DAT with values that are not numbers.
    check_orbit_constants(e);
    if (e.p0_replaced) listing.say(p0_replaced_message(e.p0_in_file));
    if (!std::isfinite(e.p)) {
      stop_program(std::string(kInitialElementsFileName) + ": the radiation-pressure scale p is not a number");
    }
  }
  run.X = e.x;
  run.Z = e.z;
  run.Y = e.y;
  double tt_minus_utc = 0.0;
  tt_minus_utc_days(e.scalars.T0, tt_minus_utc);
  run.T0 = e.scalars.T0 + tt_minus_utc;

  {
    const ComputingStage stage("preparing the observations of ZEKE.DAT at the stations of STNQAW.KTB");
    prepare_observations(run.start, run.end, run.tides, console, listing);
  }

  ComputingStage stage("integrating the orbit from the elements of ZEKINIT.DAT with the terms of ZEKTH.SEQ");
  const OrbitTabulation tabulation = integrate_and_tabulate_orbit(
      run.integration, run.T0, e.scalars.c1, e.scalars.c2, e.scalars.c3, e.scalars.Ct, run.Z, run.X, run.R, run.Y,
      run.reference_actions, run.Mc, run.rate_matrix, run.CA, run.CB, run.series, e.p0, e.p, run.start, run.end);
  if (tabulation == OrbitTabulation::kNoSeries) {
    stop_program("no terms of the theory (ZEKTH.SEQ missing or empty): the orbit cannot be integrated");
  }
  if (!run.spans.load(kOrbitSpanFileName) || run.spans.empty()) {
    throw_file_error("open", kOrbitSpanFileName, "no orbit span was tabulated");
  }

  // Eclipses by the Earth, then by the Moon, merged into SHAD.MOM.
  stage.move_on("searching the eclipses of the orbit from the elements of ZEKINIT.DAT");
  std::int16_t earth_count = 0, moon_count = 0;
  std::int16_t body = kShadowFromEarth;
  search_shadow_moments(run.T0, run.start, run.end, run.Z, run.Mc, e.scalars.n, run.reference_actions, run.spans,
                        earth_count, run.tides.moon, run.tides.sun, body, console);
  if (earth_count == 0) report_no_eclipse(console, run.start, run.end, "Earth");
  body = kShadowFromMoon;
  search_shadow_moments(run.T0, run.start, run.end, run.Z, run.Mc, e.scalars.n, run.reference_actions, run.spans,
                        moon_count, run.tides.moon, run.tides.sun, body, console);
  if (moon_count == 0) report_no_eclipse(console, run.start, run.end, "Moon");
  merge_shadow_lists(earth_count, moon_count, eclipse_list);
  const std::int32_t eclipse_total = static_cast<std::int32_t>(earth_count) + moon_count;

  // ZEKL.DAT: written by the output pass, completed by the approximation pass.
  // The ZEKPR.DAT terms are loaded under the class number the approximation
  // pass gives them when it works from ZEKTH.DAT.
  const std::int16_t radiation_class = static_cast<std::int16_t>(frequency_class_table(e.scalars.n, e.Z(kParameterClassFrequency)).V + 1);
  stage.move_on("computing the predictions of the orbit from the elements of ZEKINIT.DAT");
  write_prediction_file(run.Z, run.Y, run.reference_actions, run.Mc, run.spans, run.series, eclipse_total, run.shadow,
                        e.p0, e.p, radiation_class, console, listing, prediction_file, eclipse_list);
  const std::int16_t variant = 0;
  run.approximation.keep_block_file = true;
  stage.move_on("adding the periodic perturbations of ZEKTH.DAT and ZEKPR.DAT to the orbit from the elements of "
                "ZEKINIT.DAT");
  perturb_orbit_at_observations(e.scalars.n, run.Z, run.Y, run.reference_actions, run.Mc, run.series, e.p0, e.p,
                                variant, run.approximation, console, listing, prediction_file);

  // The observations and the Chebyshev blocks are in ZEKL.DAT now: both go
  // after it took its name, so that a run stopped before can be run again
  // on the same inputs. Killed (kill -9) inside the commit, the run leaves
  // at worst the new SHAD.MOM beside the old ZEKL.DAT, or the new files
  // beside ZEKE.DAT: ZEKE.DAT still there tells that ZEKL is to run again,
  // and its rerun on the same inputs writes the same files. That rerun
  // needs the blocks too (without them the perturbations are summed term
  // by term, and ZEKL.DAT differs in its last digits), so zekchap.dat goes
  // after ZEKE.DAT: left alone by a kill, it is replaced or erased by the
  // obsprep run that ZEKL then asks for.
  results.deletion(kObservationFileName);
  if (run.approximation.block_file_opened) results.deletion(kChebyshevBlockFileName);
  results.commit();
}

}  // namespace

void zekl_main() {
  Console& console = screen();
  ScratchFiles scratch;
  scratch.add(kPreparedObservationFileName);
  scratch.add(kOrbitSpanFileName);
  scratch.add(kEarthShadowListName);
  scratch.add(kMoonShadowListName);

  // The inputs every run needs, before any output file is touched: a
  // second run after the first consumed ZEKE.DAT leaves ZEKL.PRT and
  // ZEKL.DAT of the first as they are. Each missing one ends the run with
  // exit code 1.
  if (!file_exists_nocase(kInitialElementsFileName)) throw_missing_initial_elements();
  if (!file_exists_nocase(kObservationFileName)) {
    // ZEKL itself deletes the ZEKE.DAT it read: every ZEKL run follows an
    // obsprep run.
    FileError missing("open", kObservationFileName, "no such file");
    throw missing.with_hint(std::string("run obsprep first: it writes ") + kObservationFileName +
                            " (ZEKL deletes it once ZEKL.DAT is complete: obsprep, then ZEKL, for every ZEKL run)");
  }
  if (!file_exists_nocase(kStationFileName)) stop_for_missing_input(kNoStationFileLine, kStationFileHint);
  require_theory_term_file();

  // Every name the run writes is tried now, before anything is computed or
  // written: ZEKL.DAT and SHAD.MOM take their names when the run is
  // complete, and a name at which they could not (a directory, FIFO,
  // device or socket) would cost the whole run.
  check_run_outputs({{kPredictionListingName, OutputWrite::kInPlace},
                     {kPreparedObservationFileName, OutputWrite::kInPlace},
                     {kOrbitSpanFileName, OutputWrite::kInPlace},
                     {kEarthShadowListName, OutputWrite::kInPlace},
                     {kMoonShadowListName, OutputWrite::kInPlace},
                     {kMergedShadowListName, OutputWrite::kReplaced},
                     {kPredictionFileName, OutputWrite::kReplaced}});

  auto run = std::make_unique<PredictionRunTables>();
  read_lunisolar_tide_tables(run->tides, console);

  ListingFile listing;
  listing.open(kPredictionListingName);
  // A stop, a stop signal or a file error from here on is noted in the
  // listing too, after every line the run wrote before it.
  run_noting_stops(listing, "ZEKL", [&] {
    console.say("          Programm  ZEKL");
    console.say("          --------  -----");
    listing.say("      Programm  ZEKL");
    listing.say("      --------  -----");

    // The optional inputs the run goes without, one line each. MOON.KTB,
    // SOON.KTB and TIDE.KTB have their screen lines from the table reader
    // above; the listing gets a line for them here.
    for (const std::string& line : missing_input_lines(
             {{"ZEKPR.SEQ", "no radiation-pressure terms and no shadow series"},
              {"ZEKTH.DAT", "no periodic perturbations of the theory terms"},
              {"ZEKPR.DAT", "no periodic perturbations of the radiation-pressure terms"},
              {"TiOcSt.KTB", "no ocean loading displacement of the stations"},
              {kChebyshevBlockFileName,
               "no Chebyshev blocks from obsprep: the periodic perturbations are summed term by term"}})) {
      console.say(line);
      listing.say(line);
    }
    for (const std::string& line : missing_input_lines(
             {{"MOON.KTB", "no lunar solid Earth tide and no search for eclipses by the Moon"},
              {"SOON.KTB", "no solar solid Earth tide and no eclipse search (no shadow records in ZEKL.DAT)"},
              {"TIDE.KTB", "no zonal-tide correction of UT1"}})) {
      listing.say(line);
    }

    run_steps(*run, console, listing);
  });
  listing.close();
}

}  // namespace slr
