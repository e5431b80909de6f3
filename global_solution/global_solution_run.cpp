#include "global_solution/global_solution_run.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "global_solution/erp_comparison.hpp"
#include "global_solution/global_adjustment.hpp"
#include "global_solution/results_archive.hpp"
#include "global_solution/solved_data_sets.hpp"
#include "global_solution/station_velocities.hpp"
#include "global_solution/technical_report.hpp"
#include "global_solution/written_names.hpp"
#include "earth_models/station_file.hpp"
#include "earth_models/station_velocity_file.hpp"
#include "improvement/improvement_outputs.hpp"
#include "improvement/improvement_run.hpp"
#include "obsprep/calendar.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_fingerprint.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/interruption.hpp"
#include "record_files/listing_run.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {


// Rounding of an MJD near 50000 held in a double is about 7e-12 day: a
// point written 0.04 day after the previous one differs from it by
// 0.04000000000087 and must not open a new pass on that account.
constexpr double kEpochRoundingDays = 1.0e-9;

// How far a station of STNQAW.KTB may lie from the archived coordinates of
// a solution, turned by the pole corrections of its title line, and still
// be taken as written by that solution (metres): the archive holds
// millimetres (F13.3), the station file ten digits (1PD20.9, a millimetre at
// 6400 km), the title the pole corrections to 1e-6 arcsecond (0.03 mm).
constexpr double kStationFileAgreementM = 0.002;

// How far the coordinates of a data set solved again may lie from its
// archived ones and the station file still be the one it was solved from
// (metres): the archive rounds to the millimetre (F13.3), and the same
// file solved again gives the same coordinates.
constexpr double kArchivedCoordinateAgreementM = 0.001;

// Two digits of a year in a file name: 1993 -> 93, 2004 -> 04.
int two_digit_year(std::int32_t year) { return ((year - 1900) % 100 + 100) % 100; }

}  // namespace

void date_digits_of_mjd(double mjd, std::int16_t (&digits)[8]) {
  const CalendarEpoch date = mjd_to_calendar(mjd);
  const std::int32_t values[8] = {date.day / 10,         date.day % 10,          date.month / 10,
                                  date.month % 10,       date.year / 1000 % 10,  date.year / 100 % 10,
                                  date.year / 10 % 10,   date.year % 10};
  for (int i = 0; i < 8; ++i) digits[i] = static_cast<std::int16_t>(values[i]);
}

// ---------------------------------------------------------------------------
// Step 1: ZEKINIT.DAT

void read_zekinit_dat(double& Kt, double& p, double& Mf, const std::string& file_name) {
  InitialElements elements;
  read_initial_elements_file(kGlobalSolutionReading, elements, file_name);
  const double a_m = elements.Z(8) * 1000.0;
  Kt = kTwoPi * a_m / (1.5e-12 * 7464960000.0);
  p = elements.p;
  if (!(elements.A > 0.0) || !std::isfinite(elements.A) || !std::isfinite(elements.M)) {
    throw_file_error("read", file_name,
                     "satellite area " + fmt_e(elements.A, 12, 4) + " m**2 and mass " + fmt_e(elements.M, 12, 4) +
                         " kg: the area must be a positive number");
  }
  Mf = elements.M * 0.001 / elements.A;
}

// ---------------------------------------------------------------------------
// Step 2: STNQAW.KTB

void read_global_station_file(GlobalStationTable& table, const std::string& file_name) {
  // 119 records of a few hundred bytes: kept off the stack.
  auto file = std::make_unique<StationTable>();
  if (!read_station_file(*file, StationFields::kCoordinatesAndFlags, kGlobalStationCapacity, file_name)) {
    throw_missing_supplied_input(file_name, kStationFileHint);
  }
  table.count = file->count;
  for (int i = 1; i <= file->count; ++i) {
    const StationRecord& in = file->station(i);
    GlobalStationRecord& out = table.station(i);
    out = GlobalStationRecord{};
    out.number = in.number;
    out.x_m = out.adjusted_x_m = in.x_m;
    out.y_m = out.adjusted_y_m = in.y_m;
    out.z_m = out.adjusted_z_m = in.z_m;
    out.laser_type_flag = in.laser_type_flag;
    out.status_flag = out.working_status = in.status_flag;
  }
}

// ---------------------------------------------------------------------------
// Step 4: first pass

void first_pass_over_residuals(SequentialRecordFile& residuals, GlobalSolutionTables& tables, Console& console) {
  GlobalRunSummary& run = tables.run;
  ConsideredStations& considered = tables.considered;
  run.intervals_read = 0;
  run.stations_beyond_capacity = 0;
  considered.count = 0;
  std::vector<std::int16_t> left_out;  // stations past the capacity of the table

  ResidualIntervalBlock block;
  while (read_residual_interval_block(residuals, block, run.intervals_read + 1)) {
    ++run.intervals_read;
    const IntervalHeaderRecord& h = block.header;
    if (run.intervals_read == 1) run.first_start = h.first_epoch;
    run.last_end = h.last_epoch;

    std::int16_t points_read = 0;
    for (const NormalPointRecord& point : block.points) {
      ++points_read;
      if (!(h.min_residual_m <= point.residual_m && point.residual_m <= h.max_residual_m)) continue;
      int s = considered.find(point.station);
      if (s == 0) {
        if (considered.count == kGlobalStationCapacity) {
          bool known = false;
          for (std::int16_t n : left_out) known = known || n == point.station;
          if (!known) {
            left_out.push_back(point.station);
            console.say("more than " + std::to_string(kGlobalStationCapacity) +
                        " stations in ZEKLQAW.DAT: station " + std::to_string(point.station) +
                        " is left out of the adjustment");
          }
          continue;
        }
        s = ++considered.count;
        considered.considered(s) = ConsideredStation{};
        considered.considered(s).number = point.station;
      }
      ConsideredStation& station = considered.considered(s);
      ++station.normal_points;
      if (point.epoch - station.last_epoch > kPassGapDays + kEpochRoundingDays) ++station.passes;
      station.last_epoch = point.epoch;
    }

    if (run.intervals_read <= kIntervalTableCapacity) {
      GlobalIntervalEntry& e = tables.intervals.interval(run.intervals_read);
      e.epoch = block.results.centre;
      e.xpol_arcsec = block.results.xpol_arcsec;
      e.sigma_xpol_arcsec = block.results.sigma_xpol_arcsec;
      e.ypol_arcsec = block.results.ypol_arcsec;
      e.sigma_ypol_arcsec = block.results.sigma_ypol_arcsec;
      e.lod_s = block.results.lod_s;
      e.sigma_lod_s = block.results.sigma_lod_s;
      e.start_mjd = h.first_epoch;
      e.end_mjd = h.last_epoch;
      e.stations = h.stations;
      e.header_points = static_cast<std::int16_t>(h.point_bound - 1);
      e.points_read = points_read;
      e.min_oc_m = block.terminator.station_partials[0];
      e.max_oc_m = block.terminator.station_partials[1];
      e.sigma_m = block.terminator.station_partials[2];
    }
  }
  residuals.rewind();
  run.stations_beyond_capacity = static_cast<std::int32_t>(left_out.size());

  if (run.intervals_read > kGlobalIntervalLimit) {
    stop_program("ZEKLQAW.DAT holds " + std::to_string(run.intervals_read) +
                 " intervals: the global solution adjusts at most " + std::to_string(kGlobalIntervalLimit) +
                 " together (139 parameters)");
  }

  // Mean epoch: whole days of the first start and the last end, halved in
  // integer arithmetic.
  run.mean_epoch = (static_cast<std::int32_t>(run.first_start) + static_cast<std::int32_t>(run.last_end)) / 2;
  date_digits_of_mjd(static_cast<double>(run.mean_epoch), run.date_digits);
}

// ---------------------------------------------------------------------------
// Step 6: dated print file

std::string dated_prs_file_name(const double& mjd) {
  const CalendarEpoch date = mjd_to_calendar(mjd);
  const int yy = two_digit_year(date.year);
  return format_line("(6I1,A)", {date.day / 10, date.day % 10, date.month / 10, date.month % 10, yy / 10, yy % 10,
                                 kGlobalPrintFileSuffix});
}

void open_dated_prs_file(const double& mjd, std::string& name, ListingFile& prs) {
  name = dated_prs_file_name(mjd);
  prs.open(name);
}

// ---------------------------------------------------------------------------
// Step 7: station selection and parameter layout

void select_stations_and_parameters(GlobalSolutionTables& tables) {
  GlobalRunSummary& run = tables.run;
  ConsideredStations& considered = tables.considered;
  int P = kOrbitParametersPerInterval * run.intervals_read;
  run.stations_in_adjust = 0;
  run.fixed_stations = 0;
  for (int s = 1; s <= considered.count; ++s) {
    ConsideredStation& station = considered.considered(s);
    station.working_status = kNotInAdjustment;
    station.index_base = 0;
  }

  for (int s = 1; s <= considered.count && P <= kStationAdmissionBound; ++s) {
    ConsideredStation& station = considered.considered(s);
    if (station.passes < kMinimumStationPasses || station.normal_points < kMinimumStationPoints) continue;
    std::int16_t flag = kNotInAdjustment;
    for (int i = 1; i <= tables.station_file.count; ++i) {
      if (tables.station_file.station(i).number == station.number) {
        flag = tables.station_file.station(i).status_flag;
        break;
      }
    }
    // A negative flag (a damaged station record) would select the station
    // without adjusting or counting it as fixed, and the rank test would
    // then fail for a reason the listing does not show: not in adjust.
    if (flag < kNotInAdjustment) flag = kNotInAdjustment;
    station.working_status = flag;
    if (flag >= kAdjustedStation) ++run.stations_in_adjust;
    if (flag > kAdjustedStation) ++run.fixed_stations;
    if (flag != kNotInAdjustment) {
      station.index_base = static_cast<std::int16_t>(P);
      P += 3;
    }
  }
  run.ct_index = static_cast<std::int16_t>(P + 1);
  run.cr_index = static_cast<std::int16_t>(P + 2);
  P += 2;
  run.parameter_count = static_cast<std::int16_t>(P);

  if (run.fixed_stations == 0) {
    // The network needs a datum: the selected station with the most points
    // (the first of equals) is held fixed.
    int best = 0;
    for (int s = 1; s <= considered.count; ++s) {
      const ConsideredStation& station = considered.considered(s);
      if (station.working_status == kNotInAdjustment) continue;
      if (best == 0 || station.normal_points > considered.considered(best).normal_points) best = s;
    }
    if (best != 0) considered.considered(best).working_status = kFixedStation;
    run.fixed_stations = 1;
  }
}

// ---------------------------------------------------------------------------
// Step 8: listing

void write_run_listing(const GlobalSolutionTables& tables, Console& console, ListingFile& prs) {
  const GlobalRunSummary& run = tables.run;
  const std::int16_t* d = run.date_digits;
  prs.line(format_line(R"f((1X,"mean Epoch for data is equal ",I6," in MJD"," or ",2I1,".",2I1,".",4I1))f",
                       {run.mean_epoch, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]}));
  const auto counts = format_lines(
      R"f((1X,"number of intervals                ",I7/1X,"number of stations in  STATION file",I7/)f"
      R"f(1X,"number of stations in consideration",I7/1X,"number of orbit parameter in adjust",I7/)f"
      R"f(1X,"number of stations   in  adjust    ",I7/1X,"number of stations     fixed       ",I7/)f"
      R"f(1X,"dimensions of matrix to inverse is :",I4," *",I4))f",
      {run.intervals_read, tables.station_file.count, tables.considered.count, kOrbitParametersPerInterval,
       run.stations_in_adjust, run.fixed_stations, run.parameter_count, run.parameter_count});
  for (const std::string& line : counts) {
    console.line(line);
    prs.line(line);
  }
  for (int s = 1; s <= tables.considered.count; ++s) {
    const ConsideredStation& station = tables.considered.considered(s);
    const char* state = station.working_status == kNotInAdjustment   ? "  passages , not in adjust"
                        : station.working_status == kAdjustedStation ? "  passages ,  is in adjust"
                                                                     : "  passages , fixed coordinates";
    const std::string line =
        format_line(R"f((1X,"station",I6,"  :",I8,"  observations on",I4,A))f",
                    {station.number, station.normal_points, station.passes, state});
    console.line(line);
    prs.line(line);
  }
  if (run.stations_beyond_capacity > 0) {
    const std::string note = " " + std::to_string(run.stations_beyond_capacity) +
                             " further stations of ZEKLQAW.DAT were left out (more than " +
                             std::to_string(kGlobalStationCapacity) + " stations)";
    console.line(note);
    prs.line(note);
  }
  console.line(" ");
}

// ---------------------------------------------------------------------------
// The run

int selected_station_count(const GlobalSolutionTables& tables) {
  int selected = 0;
  for (int j = 1; j <= tables.considered.count; ++j) {
    if (tables.considered.considered(j).working_status != kNotInAdjustment) ++selected;
  }
  return selected;
}

std::string not_merged_message(std::int32_t mean_epoch) {
  return "rank of matrix not accepted : the result set of epoch " + std::to_string(mean_epoch) + " is not merged into " +
         kResultsArchiveName;
}

std::string missing_residual_file_reason(const std::string& listing_name) {
  TextReader listing;
  if (!listing.open(listing_name)) return "";
  bool failed = false, unsolved = false, minus = false, no_station_work = false;
  std::string line, last;
  while (listing.read_line(line)) {
    if (line.find("the orbit fit does not converge") != std::string::npos ||
        line.find(kFitFailedMessage) != std::string::npos) {
      failed = true;
    }
    if (line.find(kNoSolutionMessage) != std::string::npos) unsolved = true;
    if (line.find("it is minus variant") != std::string::npos) minus = true;
    if (line.find("it is second variant") != std::string::npos) no_station_work = true;
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  }
  listing.close();
  const std::string last_run = std::string("the last ZEKLQAW run (") + listing_name + ") ";
  const std::string minus_variant =
      "was the minus variant (a series of at most 200 terms, or normal points without angle corrections)";
  if (minus && failed) {
    // The minus variant writes no residual file whether its fit converges
    // or not: nothing was deleted, and another run gives the same fit.
    return last_run + minus_variant + ", whose fit did not converge: it adjusts the initial elements only and writes no " +
           kResidualFileName + ", converged or not";
  }
  if (failed) {
    return last_run + "did not converge and deleted its " + kResidualFileName +
           ": mend the elements or the data, then run obsprep, ZEKL and ZEKLQAW again";
  }
  if (unsolved) return last_run + "reached a solution in no interval and wrote no " + kResidualFileName;
  if (minus) return last_run + minus_variant + ": it adjusts the initial elements only and writes no " + kResidualFileName;
  if (no_station_work) {
    return last_run + "observed stations of status 2 or more only: " + kResidualFileName +
           " is written when a station of status 0 or 1 is observed";
  }
  const std::size_t first = last.find_first_not_of(' ');
  return last_run + "left no " + kResidualFileName + " here; its listing ends with \"" +
         (first == std::string::npos ? std::string() : last.substr(first)) + "\"";
}

namespace {

std::string data_set_words(const GlobalRunSummary& run) {
  return std::string("the data set of ") + kResidualFileName + " (" + std::to_string(run.intervals_read) +
         " intervals from MJD" + fmt_f(run.first_start, 9, 2) + " to" + fmt_f(run.last_end, 9, 2) + ", mean epoch " +
         std::to_string(run.mean_epoch) + ")";
}

}  // namespace

bool station_file_holds_set(const ErsRecordSet& archived, const std::string& file_name) {
  TextReader reader;
  if (!reader.open(file_name)) return false;
  std::string title;
  const bool has_title = reader.read_line(title);
  reader.close();
  if (!has_title) return false;
  // The title of the solution up to "pole corr.", then the two pole
  // corrections (2F10.6, arcseconds).
  const std::string solution_title = globsol_station_title(archived.mean_epoch, archived.date_digits, 0.0, 0.0);
  const std::string pole_words = "pole corr.";
  const std::size_t head = solution_title.find(pole_words) + pole_words.size();
  if (title.compare(0, head, solution_title, 0, head) != 0) return false;
  double pole_x_arcsec = 0.0, pole_y_arcsec = 0.0;
  auto stations = std::make_unique<StationTable>();
  try {
    const FieldOrigin origin{file_name, 1};
    pole_x_arcsec = read_real_field(title, static_cast<int>(head) + 1, 10, 6, origin);
    pole_y_arcsec = read_real_field(title, static_cast<int>(head) + 11, 10, 6, origin);
    if (!read_station_file(*stations, StationFields::kCoordinatesAndFlags, kStationCapacity, file_name)) return false;
  } catch (const FileError&) {
    return false;  // not a file the solution wrote
  }
  const double a = pole_angle_rad(pole_x_arcsec), b = pole_angle_rad(pole_y_arcsec);
  for (const ErsStationCoordinatesLine& c : archived.station_coordinates) {
    int found = 0;
    for (int i = 1; i <= stations->count && found == 0; ++i) {
      if (stations->station(i).number == c.station) found = i;
    }
    if (found == 0) return false;
    double x = 0.0, y = 0.0, z = 0.0;
    turn_by_pole_corrections(a, b, c.x_m, c.y_m, c.z_m, x, y, z);
    const StationRecord& r = stations->station(found);
    if (!(std::fabs(r.x_m - x) <= kStationFileAgreementM && std::fabs(r.y_m - y) <= kStationFileAgreementM &&
          std::fabs(r.z_m - z) <= kStationFileAgreementM)) {
      return false;
    }
  }
  return true;
}

std::string solve_again_hint(const std::optional<SolvedDataSet>& recorded) {
  const std::string head = std::string("(to solve it again: put back the ") + kStationFileName + " it was solved from";
  const std::string backup = backup_name(kStationFileName);
  if (!recorded) return head + ", " + backup + " if nothing rewrote it since)";
  if (station_file_is_solved_from(*recorded, backup)) {
    return head + ": " + backup + " is that file)";
  }
  return head + " (" + backup + " is no longer that file), or run obsprep, ZEKL and ZEKLQAW again for a " +
         kResidualFileName + " made from the present " + kStationFileName + ")";
}

std::vector<std::string> already_archived_lines(const GlobalRunSummary& run,
                                                const std::optional<SolvedDataSet>& recorded) {
  return {data_set_words(run) + " is already in " + kResultsArchiveName,
          std::string("it was solved by an earlier run, whose station corrections ") + kStationFileName + " holds (" +
              (recorded ? "the file that solution wrote" : "the title line and coordinates of that solution") +
              "): " + kStationFileName + " and " + kResultsArchiveName + " are left as they are and only " +
              kTechnicalReportName + " is rebuilt",
          solve_again_hint(recorded)};
}

std::vector<std::string> solved_but_not_archived_lines(const GlobalRunSummary& run,
                                                       const std::optional<SolvedDataSet>& recorded) {
  return {data_set_words(run) + " was solved by an earlier run, and " + kStationFileName +
              " is the file that solution wrote, but " + kResultsArchiveName + " no longer holds the set",
          std::string("solving it again would apply its station corrections a second time: ") + kStationFileName +
              " is left as it is and the set is not archived again",
          solve_again_hint(recorded)};
}

std::string neither_station_file_line(const GlobalRunSummary& run, const std::string& station_off) {
  return data_set_words(run) + " was solved from another " + kStationFileName + ": the present one is neither that " +
         "file nor the one its solution wrote (" + (station_off.empty() ? "edited, or rewritten since" : station_off) +
         "), and solving the set again would apply its station corrections a second time: nothing is changed";
}

std::string data_of_a_solved_set_line(const GlobalRunSummary& run, const SetOfNormalPoints& data_of,
                                      const std::string& station_off) {
  return data_set_words(run) + " holds the normal points of the set of mean epoch " +
         std::to_string(data_of.set.mean_epoch) + " that an earlier run solved (" +
         (2 * data_of.shared.shared > data_of.shared.of_set
              ? std::to_string(data_of.shared.shared) + " of the " + std::to_string(data_of.shared.of_set) +
                    " normal points sampled of that set"
              : std::to_string(data_of.shared.shared) + " of its " + std::to_string(data_of.shared.of_file) +
                    " normal points that the sample of that set covers") +
         "), though it is not byte for byte that set's " + kResidualFileName +
         ": its residuals were computed with the coordinates that set was solved from, and " + kStationFileName +
         " is " +
         (station_off.empty() ? std::string("the file that solution wrote") : "not that file (" + station_off + ")") +
         ": solving it would apply that set's station corrections a second time: nothing is changed";
}

std::string data_of_a_solved_set_hint(const SolvedDataSet& set) {
  const std::string backup = backup_name(kStationFileName);
  return std::string("(to solve it again: put back the ") + kStationFileName + " it was solved from" +
         (station_file_is_solved_from(set, backup) ? ": " + backup + " is that file"
                                                   : " (" + backup + " is no longer that file)") +
         "; or run ZEKLQAW again, or obsprep, ZEKL and ZEKLQAW again, for a " + kResidualFileName +
         " made from the present " + kStationFileName + ")";
}

std::string unrecorded_archived_set_line(const GlobalRunSummary& run) {
  return data_set_words(run) + " is in " + kResultsArchiveName + " without a record in " + kSolvedSetsFileName +
         " of the " + kStationFileName + " it was solved from, and " + kStationFileName +
         " does not hold its station corrections: it is solved again, and kept only when " + kStationFileName +
         " proves to be the file it was solved from";
}

std::string difference_from_solved_input(const ErsRecordSet& archived, const ErsRecordSet& solved_again) {
  for (const ErsStationCoordinatesLine& a : archived.station_coordinates) {
    const ErsStationCoordinatesLine* again = nullptr;
    for (const ErsStationCoordinatesLine& c : solved_again.station_coordinates) {
      if (c.station == a.station) again = &c;
    }
    if (again == nullptr) {
      return "station " + std::to_string(a.station) + " of the set is not adjusted from " + kStationFileName;
    }
    // The adjustment adds the same corrections to whatever coordinates it
    // starts from: a difference of the solutions is one of the files.
    const double dx = again->x_m - a.x_m, dy = again->y_m - a.y_m, dz = again->z_m - a.z_m;
    const double d = std::hypot(dx, dy, dz);
    const double dmax = std::fmax(std::fabs(dx), std::fmax(std::fabs(dy), std::fabs(dz)));
    if (!(dmax <= kArchivedCoordinateAgreementM)) {
      char millimetres[32];
      std::snprintf(millimetres, sizeof millimetres, "%.1f", d * 1000.0);
      return "station " + std::to_string(a.station) + " lies " + millimetres +
             " mm from the coordinates the set was solved from";
    }
  }
  return "";
}

std::string not_the_solved_input_line(const GlobalRunSummary& run, const std::string& difference) {
  return data_set_words(run) + " is in " + kResultsArchiveName + ", but " + kStationFileName +
         " is not the file it was solved from (" + difference +
         ") and does not hold its station corrections: nothing is changed";
}

std::string solved_again_line(const GlobalRunSummary& run) {
  return data_set_words(run) + " is in " + kResultsArchiveName + ", but " + kStationFileName +
         " does not hold its station corrections: it is solved again";
}

std::string station_file_not_rewritten_line(const IersComparison& comparison, const GlobalRunSummary& run) {
  if (!comparison.compared) {
    return std::string(kEarthRotationFileName) + " does not cover the intervals of " + kResidualFileName + " (MJD" +
           fmt_f(run.first_start, 9, 2) + " to" + fmt_f(run.last_end, 9, 2) +
           "): no comparison with the IERS series, " + kStationFileName + " is not rewritten";
  }
  if (comparison.intervals < kMinimumComparedIntervals) {
    return "only " + std::to_string(comparison.intervals) + " intervals compared with the IERS series (" +
           std::to_string(kMinimumComparedIntervals) + " are needed): " + kStationFileName + " is not rewritten";
  }
  return "";
}

SetAgainstStationFile set_against_station_file(const GlobalSolutionTables& tables,
                                               const std::optional<std::uint64_t>& station_file) {
  SetAgainstStationFile set;
  if (const auto residual_path = find_file_nocase(kResidualFileName)) {
    set.residual_file = whole_file_fingerprint(*residual_path);
  }
  if (set.residual_file) set.recorded = find_solved_data_set(*set.residual_file);
  set.normal_points = normal_point_fingerprints(kResidualFileName);
  if (set.residual_file && !set.recorded) {
    set.data_of = find_set_of_normal_points(set.normal_points, *set.residual_file);
  }
  set.in_archive = find_archived_data_set(ers_record_set_of_run(tables), set.archived);
  if (set.data_of) {
    // Another file with the normal points of a recorded set: its residuals
    // were computed with the coordinates that set was solved from. On
    // those coordinates it is solved (as a set of its own, applied once);
    // on any other, the set's corrections may be in the file already.
    if (station_file_is_solved_from(set.data_of->set, kStationFileName)) {
      set.road = SetRoad::kSolve;
    } else {
      set.road = SetRoad::kDataOfASolvedSet;
      const StationFileOfSet present = station_file_of_set(set.data_of->set, std::string(kStationFileName));
      if (present != StationFileOfSet::kWrittenBySolution) {
        set.station_off = station_off_the_set(set.data_of->set, kStationFileName, true);
        if (set.station_off.empty()) set.station_off = "edited, or rewritten since";
      }
    }
  } else if (set.recorded) {
    // By the coordinates of the set's stations (a record of an older
    // globsol: by the fingerprint of the whole file).
    const StationFileOfSet present = set.recorded->stations.empty()
                                         ? station_file_of_set(*set.recorded, station_file)
                                         : station_file_of_set(*set.recorded, std::string(kStationFileName));
    switch (present) {
      case StationFileOfSet::kWrittenBySolution:
        set.road = SetRoad::kAlreadySolved;
        break;
      case StationFileOfSet::kSolvedFrom:
        set.road = SetRoad::kSolve;
        break;
      case StationFileOfSet::kNeither:
        set.road = SetRoad::kStationFileUnknown;
        set.station_off = station_off_the_set(*set.recorded, kStationFileName);
        break;
    }
  } else if (set.in_archive) {
    // Archived without a record (by an earlier version of globsol): the
    // title and coordinates of the solution in STNQAW.KTB show its
    // corrections; otherwise the file must prove to be the set's input.
    set.road = station_file_holds_set(set.archived) ? SetRoad::kAlreadySolved : SetRoad::kSolveAndProveInput;
  }
  return set;
}

SolvedDataSet solved_data_set_record(const GlobalSolutionTables& tables, const IersComparison& comparison,
                                     std::uint64_t residual_file, std::uint64_t station_file_read,
                                     const std::vector<std::uint64_t>& normal_points) {
  SolvedDataSet record{residual_file, tables.run.mean_epoch, station_file_read,
                       pending_station_file_fingerprint(comparison), {}, sample_of_normal_points(normal_points)};
  const StationTable* written = record.station_file_written ? comparison.station_records.get() : nullptr;
  for (int i = 1; i <= tables.station_file.count; ++i) {
    const GlobalStationRecord& s = tables.station_file.station(i);
    bool recorded = false;
    for (const SetStation& earlier : record.stations) recorded = recorded || earlier.number == s.number;
    if (recorded) continue;
    SetStation station;
    station.number = s.number;
    station.read_m = {s.x_m, s.y_m, s.z_m};
    if (written != nullptr && i <= written->count) {
      const StationRecord& w = written->station(i);
      station.written_m = std::array<double, 3>{w.x_m, w.y_m, w.z_m};
    }
    record.stations.push_back(station);
  }
  return record;
}

DataSetAnswer answer_for_data_set(const SetAgainstStationFile& set, const GlobalRunSummary& run) {
  DataSetAnswer answer;
  switch (set.road) {
    case SetRoad::kAlreadySolved:
      // Solved by an earlier run, whose station corrections are in
      // STNQAW.KTB: solving it again would apply them twice.
      answer.action = DataSetAction::kReportOnly;
      answer.lines = set.in_archive ? already_archived_lines(run, set.recorded)
                                    : solved_but_not_archived_lines(run, set.recorded);
      break;
    case SetRoad::kStationFileUnknown:
      // Solved from another station file, and STNQAW.KTB does not hold the
      // coordinates that solution wrote either: nothing is written.
      answer.action = DataSetAction::kStop;
      answer.lines = {neither_station_file_line(run, set.station_off), solve_again_hint(set.recorded)};
      break;
    case SetRoad::kDataOfASolvedSet:
      answer.action = DataSetAction::kStop;
      answer.lines = {data_of_a_solved_set_line(run, *set.data_of, set.station_off),
                      data_of_a_solved_set_hint(set.data_of->set)};
      break;
    case SetRoad::kSolveAndProveInput:
      answer.solved_again = unrecorded_archived_set_line(run);
      break;
    case SetRoad::kSolve:
      // Archived, but the corrections never reached STNQAW.KTB (no series
      // to compare with, or a run stopped before the station file).
      if (set.in_archive) answer.solved_again = solved_again_line(run);
      break;
  }
  return answer;
}

namespace {

// The state of one globsol run that passes between its steps.
struct GlobsolRun {
  GlobalSolutionTables& tables;
  NormalEquations& equations;
  Console& console;
  std::vector<std::string> missing_inputs;  // optional inputs the run goes without
  std::optional<std::uint64_t> station_file_read;
  ListingFile prs;
  // A set archived without record is solved on probation: its print file is
  // written under a temporary name and takes its own name only when
  // STNQAW.KTB proved to be the set's input, so that the stop otherwise
  // leaves the folder as it was.
  std::string prs_name, prs_path;
  ScratchFiles prs_on_probation;
  IersComparison comparison;
  // From the merge of an accepted solution on, a stop signal waits until
  // the archive, the report and the station file are complete: a rerun
  // finds the set archived and would never apply its station corrections.
  std::optional<InterruptionDeferred> results_written_together;
};

// The names the run writes from here on, tried before the first of them is
// written; `prs_name` empty: no print file.
void try_the_names_of_the_run(const GlobsolRun& run, const std::string& prs_name, bool solution) {
  GlobsolWrites writes;
  writes.print_file = prs_name;
  writes.solution = solution;
  writes.archive_merged = solution && file_exists_nocase(kResultsArchiveName);
  writes.station_file = solution && file_exists_nocase(kEarthRotationFileName) &&
                        run.tables.run.intervals_read >= kMinimumComparedIntervals;
  writes.report = solution || file_exists_nocase(kResultsArchiveName);
  check_run_outputs(names_globsol_writes(writes));
}

// Steps 6-12 for the data set of the open ZEKLQAW.DAT (first pass done):
// the print file, the adjustment, the comparison with ERP.KTB, the record
// and the merge. False when the rank test rejected the solution (nothing
// merged).
bool solve_data_set(GlobsolRun& run, SequentialRecordFile& residuals, const SetAgainstStationFile& set,
                    const std::string& solved_again, ComputingStage& stage) {
  GlobalSolutionTables& tables = run.tables;
  if (!solved_again.empty()) run.console.say(solved_again);
  stage.move_on("listing the interval results of ZEKLQAW.DAT");
  run.prs_name = dated_prs_file_name(tables.run.first_start);
  try_the_names_of_the_run(run, run.prs_name, true);
  run.prs_path = run.prs_name;
  // The temporary print file of a run on probation that was killed.
  remove_stale_temporaries({run.prs_name.c_str()});
  if (set.road == SetRoad::kSolveAndProveInput) {
    run.prs_path = temporary_name_for(run.prs_name);
    run.prs_on_probation.add(run.prs_path);
  }
  run.prs.open(run.prs_path);
  select_stations_and_parameters(tables);
  write_run_listing(tables, run.console, run.prs);
  for (const std::string& line : run.missing_inputs) run.prs.say(line);
  if (!solved_again.empty()) run.prs.say(solved_again);
  if (selected_station_count(tables) == 0) {
    const std::string line = "no station has 3 passes and 30 normal points in the intervals:"
                             " no station coordinates can be adjusted";
    run.console.say(line);
    run.prs.say(line);
  }
  stage.move_on("solving the global adjustment of the intervals of ZEKLQAW.DAT");
  const bool accepted = global_adjustment(residuals, tables, run.equations, run.console, run.prs);
  if (accepted && set.road == SetRoad::kSolveAndProveInput) {
    const std::string difference = difference_from_solved_input(set.archived, ers_record_set_of_run(tables));
    if (!difference.empty()) {
      // Not the set's input: the print file on probation goes with the
      // rest of the run, and nothing is changed.
      run.prs.close();
      run.prs_on_probation.clean();
      residuals.close();
      stop_program_with_hint(not_the_solved_input_line(tables.run, difference), solve_again_hint(set.recorded));
    }
  }
  if (accepted) {
    // A damaged archive is found before anything is written.
    check_results_archive();
    EopSeries erp;
    if (erp.open()) {
      stage.move_on("comparing the Earth rotation results of the intervals of ZEKLQAW.DAT with ERP.KTB");
      run.comparison = compare_intervals_with_iers(tables, erp, run.prs, run.console, kStationFileName, false);
      erp.close();
      const std::string not_rewritten = station_file_not_rewritten_line(run.comparison, tables.run);
      if (!not_rewritten.empty()) {
        run.console.say(not_rewritten);
        run.prs.say(not_rewritten);
      }
    }
  }
  // A set of a rejected solution holds zero coefficients and counts and
  // the unadjusted coordinates; merged, it would replace a good set of
  // the same mean epoch. It is left out, and the run says so.
  const std::string not_merged = not_merged_message(tables.run.mean_epoch);
  residuals.close();
  if (!accepted) {
    run.prs.say(not_merged);
    run.console.say(not_merged);
    return false;
  }
  run.results_written_together.emplace();
  // The record of the station file the set was solved from and of the one
  // it is to write comes first: a run stopped anywhere after it leaves
  // STNQAW.KTB as one of the two, and the rerun tells which.
  if (set.residual_file && run.station_file_read) {
    stage.move_on("recording the station files of the data set in STNQAW.SOL");
    record_solved_data_set(
        solved_data_set_record(tables, run.comparison, *set.residual_file, *run.station_file_read, set.normal_points));
  }
  stage.move_on("merging the results of the global adjustment into ZEKLQAW.ERS");
  merge_into_results_archive(ers_record_set_of_run(tables), run.console);
  return true;
}

// Step 13 and the station file: the report rebuilt from the archive, the
// print file closed (and given its name when it was on probation), then
// STNQAW.KTB rewritten last.
void complete_the_run(GlobsolRun& run) {
  std::vector<std::int32_t> outside_erp;
  ComputingStage stage("rebuilding KORVANT.TXT from the sets of ZEKLQAW.ERS and the velocities of ITRF93RV.KTB");
  rebuild_technical_report(run.tables.station_file, run.equations.N, run.equations.N_plus, &outside_erp);
  if (!outside_erp.empty()) {
    std::string epochs;
    for (std::int32_t e : outside_erp) epochs += " " + std::to_string(e);
    const std::string line = std::string(kEarthRotationFileName) + " does not cover the archived sets of epoch" +
                             epochs + ": " + kTechnicalReportName + " has no station summary";
    run.console.say(line);
    if (run.prs.is_open()) run.prs.say(line);
  }
  if (run.prs.is_open()) {
    run.prs.close();
    if (run.prs_path != run.prs_name) commit_file(run.prs_path, run.prs_name);
  }
  stage.move_on("rewriting STNQAW.KTB with the station coordinates of the global adjustment");
  if (write_pending_station_file(run.comparison)) {
    const std::string datum = datum_change_line(run.comparison);
    if (!datum.empty()) run.console.say(datum);
  }
}

}  // namespace

void globsol_main() {
  Console& console = screen();
  // Tables of fixed capacity for the whole run (the normal matrix and its
  // inverse are 151 KiB each), allocated once.
  auto tables = std::make_unique<GlobalSolutionTables>();
  auto equations = std::make_unique<NormalEquations>();
  GlobsolRun run{*tables, *equations, console, {}, std::nullopt, {}, {}, {}, {}, {}, {}};

  // Every input is read and checked before the first user file is
  // rewritten: ITRF93RV.KTB is read again by the report at the end.
  read_zekinit_dat(tables->satellite.Kt, tables->satellite.p, tables->satellite.Mf);
  read_global_station_file(tables->station_file);
  // The station file as read: a solved data set records it, and a rerun
  // tells by it whether the set's corrections are in the file already.
  run.station_file_read = fingerprint_of_file_nocase(kStationFileName);
  {
    auto velocities = std::make_unique<StationVelocityTable>();
    read_station_velocity_file(*velocities, StationVelocityFields::kVelocitiesAndSigmas);
  }

  // The optional inputs the run goes without, one line each, on the
  // screen now and in the print file after its counts.
  run.missing_inputs = missing_input_lines(
      {{kEarthRotationFileName, "no comparison with the IERS series: STNQAW.KTB is not rewritten and the report "
                                "has no station summary, coordinates or velocities"},
       {kStationVelocityFileName, "the report has no ITRF93 velocity lines"},
       {"ZEK.SAT", "the report has no satellite description"}});
  for (const std::string& line : run.missing_inputs) console.say(line);

  // Set when the run had data but its adjustment was not accepted: the
  // archive keeps its sets, and the run ends with exit code 2 once the
  // report has been rebuilt.
  bool solution_rejected = false;
  SequentialRecordFile residuals;
  if (!residuals.open_existing(kResidualFileName)) {
    const std::string why_no_residual_file = missing_residual_file_reason();
    if (!file_exists_nocase(kResultsArchiveName)) {
      stop_for_missing_input(std::string("no ") + kResidualFileName + " and no " + kResultsArchiveName +
                                 ": nothing to solve and no report to rebuild",
                             why_no_residual_file.empty()
                                 ? std::string("run ZEKLQAW first: it writes ") + kResidualFileName
                                 : why_no_residual_file);
    }
    try_the_names_of_the_run(run, "", false);
    console.say(std::string("no ") + kResidualFileName + ": only the report " + kTechnicalReportName +
                " is rebuilt from " + kResultsArchiveName);
    if (!why_no_residual_file.empty()) console.say(why_no_residual_file);
  } else {
    ComputingStage stage("reading the interval results of ZEKLQAW.DAT");
    first_pass_over_residuals(residuals, *tables, console);
    if (tables->run.intervals_read == 0) {
      // An empty file has no epoch: a result set from it would be archived
      // under MJD 0.
      try_the_names_of_the_run(run, "", false);
      console.say("ZEKLQAW.DAT holds no interval: only the report is rebuilt");
      residuals.close();
    } else {
      const SetAgainstStationFile set = set_against_station_file(*tables, run.station_file_read);
      const DataSetAnswer answer = answer_for_data_set(set, tables->run);
      if (answer.action == DataSetAction::kStop) {
        residuals.close();
        stop_program_with_hint(answer.lines.at(0), answer.lines.at(1));
      }
      if (answer.action == DataSetAction::kReportOnly) {
        try_the_names_of_the_run(run, "", false);
        for (const std::string& line : answer.lines) console.say(line);
        residuals.close();
      } else {
        // From the print file on, a run that ends early says why in its
        // last line.
        run_noting_stops(run.prs, "globsol", [&] {
          solution_rejected = !solve_data_set(run, residuals, set, answer.solved_again, stage);
        });
      }
    }
  }

  run_noting_stops(run.prs, "globsol", [&] { complete_the_run(run); });
  console.finish();
  // The reason is already on the screen and in the print file.
  if (solution_rejected) stop_program_already_shown(not_merged_message(tables->run.mean_epoch));
}

}  // namespace slr
