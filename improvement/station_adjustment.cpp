/*
 * Keeps the station residual records of variant-0 runs from run to run and solves station
 * coordinate corrections from them. copy_residual_file loads ZEKLcoor.qaw at start-up, leaving out
 * damaged records, and writes the kept ones renumbered into the staging file.
 * append_station_residual then adds the run's own records to that file. At the end,
 * adjust_station_coordinates reads the staging file back with merging, rewrites ZEKLcoor.qaw and,
 * for each status-0 station, calls solve_station_coordinates and report_station_solution. The
 * table is the shared state: its count, its entry order (oldest first) and the rejected flags and
 * current residuals that the solutions set.
 */
#include "improvement/station_adjustment.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "orbit_core/pseudo_inverse.hpp"
#include "orbit_core/time_scales.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// Puts an entry into the table: in place of an entry of the same station
// whose epoch differs by at most the tolerance when `merge` is set, else at
// the end; a full table lets its oldest entry (entry 1) go first.
void add_entry(StationResidualTable& table, const StationResidualRecord& record, bool merge, int& dropped) {
  // A fresh entry starts unrejected, and its current residual starts equal to the loaded range
  // residual.
  StationResidualEntry entry;
  entry.station = record.station;
  entry.epoch_mjd = record.epoch_mjd;
  entry.range_residual_m = record.range_residual_m;
  entry.current_residual_m = record.range_residual_m;
  entry.partials = record.partials;
  // The scan is linear and the first matching entry wins; without merge (the start-up copy),
  // duplicate records of a file are all kept.
  if (merge) {
    for (int i = 1; i <= table.count; ++i) {
      StationResidualEntry& old = table.entry(i);
      if (old.station == entry.station && std::abs(old.epoch_mjd - entry.epoch_mjd) <= kEqualEpochTolerance) {
        // The replacement keeps the old entry's slot, so its place in the oldest-first order does
        // not change and the count stays the same.
        old = entry;
        return;
      }
    }
  }
  // For a full table, entries 2..1579 shift down by one and entry 1 (the oldest in file order) is
  // lost. For example, the count goes from 1579 to 1578 and the increment below brings it back to
  // 1579, with dropped raised by one.
  if (table.count == kStationResidualCapacity) {
    std::move(table.entries.begin() + 1, table.entries.end(), table.entries.begin());
    --table.count;
    ++dropped;
  }
  ++table.count;
  table.entry(table.count) = entry;
}

// Damaged records of ZEKLcoor.qaw named one by one before only their count.
constexpr int kDamagedResidualsNamed = 10;

// Writes entries 1..count numbered 1, 2, ... into a file being written.
void write_table(SequentialRecordFile& file, const StationResidualTable& table) {
  // The sequence number is the table position, so a file written from the table is numbered 1, 2,
  // ...; the rejected flags and current residuals are not stored.
  for (int i = 1; i <= table.count; ++i) {
    const StationResidualEntry& e = table.entry(i);
    StationResidualRecord record;
    record.sequence = static_cast<std::int16_t>(i);
    record.station = e.station;
    record.epoch_mjd = e.epoch_mjd;
    record.range_residual_m = e.range_residual_m;
    record.partials = e.partials;
    write_station_residual_record(file, record);
  }
}

std::string dropped_warning(int dropped) {
  return std::string(kStationResidualFileName) + ": more than " + std::to_string(kStationResidualCapacity) +
         " station residual records, the oldest " + std::to_string(dropped) + " are left out";
}

// A line to the console and the listing.
void both(Console& console, ListingFile& listing, const std::string& cc_line) {
  // The console always gets the line; the listing gets it only while it is open.
  console.line(cc_line);
  if (listing.is_open()) listing.line(cc_line);
}

void to_listing(ListingFile& listing, const std::string& cc_line) {
  if (listing.is_open()) listing.line(cc_line);
}

std::string residual_range_line(double minimum, double maximum, double sigma) {
  return format_line("(1X,'min d(RO) -',F7.3,4X,'max d(RO) -',F7.3,4X,'stand. deviation -',F7.3)",
                     {minimum, maximum, sigma});
}

}  // namespace

// The field order gives the 44-byte layout: 2 + 2 + 8 + 8 + 3 * 8.
void write_station_residual_record(SequentialRecordFile& file, const StationResidualRecord& record) {
  RecordBuilder b;
  b.i16(record.sequence).i16(record.station).f64(record.epoch_mjd).f64(record.range_residual_m);
  for (double a : record.partials) b.f64(a);
  file.write(b);
}

bool read_station_residual_record(SequentialRecordFile& file, StationResidualRecord& record) {
  // A false return ends the caller's read loop at the end of the file.
  if (!file.read_at_least(kStationResidualRecordBytes)) return false;
  RecordCursor c = file.cursor();
  record.sequence = c.i16();
  record.station = c.i16();
  record.epoch_mjd = c.f64();
  record.range_residual_m = c.f64();
  for (double& a : record.partials) a = c.f64();
  return true;
}

// Each test is written as a negated "within bounds" comparison, so a NaN value is reported as
// damage instead of passing.
const char* station_residual_damage(const StationResidualRecord& record) {
  if (!plausible_mjd(record.epoch_mjd)) return "the epoch is not a plausible MJD";
  if (!(std::fabs(record.range_residual_m) <= kLargestStationResidualM)) return "the range residual is beyond 100 km";
  for (double a : record.partials) {
    if (!(std::fabs(a) <= 1.0)) return "a range partial lies outside -1..1";
  }
  return nullptr;
}

void append_station_residual(SequentialRecordFile& staging, std::int32_t& run_record_count, std::int16_t station,
                             double epoch_mjd, double range_residual_m, const std::array<double, 3>& partials) {
  ++run_record_count;
  StationResidualRecord record;
  // Only the low 16 bits of the count are kept: for example, a run count of 65537 gives sequence
  // 1.
  record.sequence = static_cast<std::int16_t>(static_cast<std::uint16_t>(run_record_count & 0xFFFF));
  record.station = station;
  record.epoch_mjd = epoch_mjd;
  record.range_residual_m = range_residual_m;
  record.partials = partials;
  write_station_residual_record(staging, record);
}

void station_adjust_flag(const std::int16_t& station, const ObservedStationList& observed, char& answer,
                         Console& console) {
  // '0' stays when find returns 0 (station absent) or the status is negative.
  answer = '0';
  const int j = observed.find(station);
  if (j > 0) {
    const std::int16_t s = observed.Status(j);
    if (s >= 1) answer = 'N';
    if (s == 0) answer = 'Y';
  }
  if (answer != 'Y' && answer != 'N') console.say(std::string("strange Case ") + answer);
}

int copy_residual_file(SequentialRecordFile& staging, StationResidualTable& table, Console& console) {
  // The table is rebuilt from the file alone; the damage test runs before add_entry, so a damaged
  // record never takes a slot.
  table.count = 0;
  int dropped = 0;
  SequentialRecordFile coor;
  if (coor.open_existing(kStationResidualFileName)) {
    StationResidualRecord record;
    int number = 0, damaged = 0;
    while (read_station_residual_record(coor, record)) {
      ++number;
      // `number` counts every record read, damaged or not, so the console names the record's
      // position in the file.
      if (const char* damage = station_residual_damage(record)) {
        // One damaged value would move the station's coordinates by as
        // much, in this run and every later one.
        if (++damaged <= kDamagedResidualsNamed) {
          console.say("record " + std::to_string(number) + " of " + kStationResidualFileName + ": " + damage +
                      ": the record is left out");
        }
        continue;
      }
      add_entry(table, record, false, dropped);
    }
    coor.close();
    // Past ten damaged records, one summary line gives the total, which includes the ten already
    // named.
    if (damaged > kDamagedResidualsNamed) {
      console.say(std::to_string(damaged) + " records of " + kStationResidualFileName + " are left out as damaged");
    }
  }
  // The staging file is created only after reading, so it holds just the kept records; it stays
  // open for append_station_residual.
  staging.create(kStationResidualStagingName, WriteMode::kDirect);
  write_table(staging, table);
  if (dropped > 0) console.say(dropped_warning(dropped));
  return dropped;
}

namespace {

// The solutions of one station (at most three): dX, dY, dZ from its
// records within k sigma0, editing at k sigma after each; true when a
// solution stands (sol holds it), false when the station has too few
// records, a rank below 3 or no degree of freedom left.
bool solve_station_coordinates(StationResidualTable& table, std::int16_t s, std::int16_t passes, double k,
                               double tolerance, double scale_factor, bool& announced, StationSolution& sol,
                               Console& console, ListingFile& listing) {
  // j numbers the solutions of this station; the loop leaves by break (no solution, false) or by
  // the return true below.
  for (int j = 1;; ++j) {
    // Statistics of the station's records still in use.
    int c = 0;
    // The statistics use the raw range residuals of the station's unrejected entries, not the
    // post-fit residuals.
    double sum = 0.0, minimum = 0.0, maximum = 0.0;
    for (int i = 1; i <= table.count; ++i) {
      const StationResidualEntry& e = table.entry(i);
      if (e.station != s || e.rejected) continue;
      if (c == 0) minimum = maximum = e.range_residual_m;
      minimum = std::min(minimum, e.range_residual_m);
      maximum = std::max(maximum, e.range_residual_m);
      sum += e.range_residual_m;
      ++c;
    }
    sol.records = c;
    // A station needs more than 10 usable records; this also keeps c - 1 positive for sigma0.
    if (c <= kMinStationResidualRecords) break;

    // The shared flag puts the heading into the listing once per adjustment run, and only when
    // some station reaches this point.
    if (!announced) {
      to_listing(listing, "");
      to_listing(listing, " a try to adjust the Stations coordinates.");
      to_listing(listing, "");
      announced = true;
    }

    const double mean = sum / c;
    double ss = 0.0;
    for (int i = 1; i <= table.count; ++i) {
      const StationResidualEntry& e = table.entry(i);
      if (e.station != s || e.rejected) continue;
      ss += (e.range_residual_m - mean) * (e.range_residual_m - mean);
    }
    // The limit is k times the sample standard deviation of the raw residuals: for example, with k
    // = 3 and sigma0 = 0.5 m the limit is 1.5 m.
    const double sigma0 = std::sqrt(ss / (c - 1));
    const double limit = k * sigma0;

    if (j == 1) {
      both(console, listing, "");
      both(console, listing,
           format_line("(1X,'Station  number  ',I6,'  - ',I6,'  observations',1X,'on',I4,'  pass.')",
                       {s, c, passes}));
    }
    to_listing(listing, residual_range_line(minimum, maximum, sigma0));

    // Normal equations of dX, dY, dZ from the records within the limit.
    WorkMatrix N, B;
    std::array<double, 3> b{};
    for (int i = 1; i <= table.count; ++i) {
      const StationResidualEntry& e = table.entry(i);
      // A record beyond the limit is skipped for this solution only; it is not marked rejected.
      if (e.station != s || e.rejected || std::abs(e.range_residual_m) > limit) continue;
      for (int r = 1; r <= 3; ++r) {
        b[r - 1] += e.partials[r - 1] * e.range_residual_m;
        for (int q = 1; q <= 3; ++q) N(r, q) += e.partials[r - 1] * e.partials[q - 1];
      }
    }
    std::int16_t rank = 0;
    std::int16_t order[3] = {0, 0, 0};
    // A rank below 3 means the used partials do not span all three coordinate directions.
    greville_pseudo_inverse(N, 3, 3, tolerance, rank, order, B);
    sol.rank = rank;
    sol.solutions = j;
    if (rank != 3) {
      both(console, listing, format_line("(1X,'a try is not successful - rank is',I2,' < 3')", {rank}));
      break;
    }

    // The corrections are the pseudo-inverse times the right-hand side, multiplied by the scale
    // factor.
    std::array<double, 3> d{};
    for (int r = 1; r <= 3; ++r) {
      double x = 0.0;
      for (int q = 1; q <= 3; ++q) x += B(r, q) * b[q - 1];
      d[r - 1] = x * scale_factor;
    }
    to_listing(listing, format_line("(1X,'Rank of Matrix =',I5,'  Vectors  --> ',3I5)",
                                    {rank, order[0], order[1], order[2]}));
    to_listing(listing, " Corrections to  Station coordinates :");
    to_listing(listing, format_line("(1X,'<  dX  dY  dZ  > :',3F12.3)", {d[0], d[1], d[2]}));

    // Post-fit residuals of the records used.
    int nu = 0;
    double vsum = 0.0, vmin = 0.0, vmax = 0.0;
    for (int i = 1; i <= table.count; ++i) {
      StationResidualEntry& e = table.entry(i);
      if (e.station != s || e.rejected || std::abs(e.range_residual_m) > limit) continue;
      double fit = 0.0;
      // Dividing by the scale factor removes the scaling from d, so the fit uses the unscaled
      // solution.
      for (int r = 0; r < 3; ++r) fit += e.partials[r] * d[r] / scale_factor;
      const double v = e.range_residual_m - fit;
      // Only the entries used in this solution get a new current residual; the others keep their
      // earlier value.
      e.current_residual_m = v;
      if (nu == 0) vmin = vmax = v;
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
      vsum += v;
      ++nu;
    }
    sol.used = nu;
    if (nu <= rank) {
      // No degrees of freedom left: a standard deviation cannot be formed.
      both(console, listing,
           format_line("(1X,'a try is not successful - only',I6,' observations within the limit')", {nu}));
      break;
    }
    const double vmean = vsum / nu;
    double vss = 0.0;
    for (int i = 1; i <= table.count; ++i) {
      const StationResidualEntry& e = table.entry(i);
      if (e.station != s || e.rejected || std::abs(e.current_residual_m) > limit) continue;
      vss += (e.current_residual_m - vmean) * (e.current_residual_m - vmean);
    }
    // The divisor is the degrees of freedom, nu - 3: for example, nu = 20 and vss = 17 m² give
    // sigma = 1 m.
    const double sigma = std::sqrt(vss / (nu - rank));
    const double new_limit = k * sigma;

    // Editing: a rejected record takes no further part in the station's
    // solutions (it stays in the table and in ZEKLcoor.qaw).
    bool any = false;
    // Any unrejected entry of the station whose current residual exceeds k times the post-fit
    // sigma is rejected for good.
    for (int i = 1; i <= table.count; ++i) {
      StationResidualEntry& e = table.entry(i);
      if (e.station != s || e.rejected || std::abs(e.current_residual_m) <= new_limit) continue;
      e.rejected = true;
      ++sol.rejected;
      any = true;
    }

    // These values are overwritten in every round, so the last solution is the one reported.
    sol.correction_m = d;
    sol.sigma_m_post = sigma;
    sol.min_residual_m = vmin;
    sol.max_residual_m = vmax;
    // Each RMS value is the square root of a diagonal element of the pseudo-inverse, times the
    // post-fit sigma and the scale factor.
    for (int r = 1; r <= 3; ++r) sol.sigma_m[r - 1] = std::sqrt(B(r, r)) * sigma * scale_factor;
    // Another round follows only after a rejection and while fewer than 3 solutions are made; the
    // third solution stands even if it rejected records.
    if (any && j < kMaxStationSolutions) continue;
    return true;
  }
  // After a break, sol still carries the record count, rank and solution count reached.
  return false;
}

// The listing lines and the possible coordinate of a station solved.
void report_station_solution(const ImprovementStationTable& stations, std::int16_t s, StationSolution& sol,
                             Console& console, ListingFile& listing, ListingFile& protocol) {
  to_listing(listing, " the Values for resulting Residuals in Metr :");
  to_listing(listing, residual_range_line(sol.min_residual_m, sol.max_residual_m, sol.sigma_m_post));
  to_listing(listing, format_line("(1X,'RMS values for coordinate corrections :',3F10.3)",
                                  {sol.sigma_m[0], sol.sigma_m[1], sol.sigma_m[2]}));
  // find returns 0 for a station missing from the table; the corrections are then printed but
  // `solved` stays false.
  const int index = stations.find(s);
  if (index == 0) {
    const std::string message =
        "station " + std::to_string(s) + " is not in the station table: no possible coordinate";
    console.say(message);
    if (listing.is_open()) listing.say(message);
  } else {
    sol.solved = true;
    sol.coordinates_m = {stations.X(index) + sol.correction_m[0], stations.Y(index) + sol.correction_m[1],
                         stations.Z(index) + sol.correction_m[2]};
    // Besides the coordinates, the line carries the station's laser type flag and a fixed 1.
    const std::string coordinate_line =
        format_line("(1X,I6,3F20.3,I2,I2)", {s, sol.coordinates_m[0], sol.coordinates_m[1],
                                             sol.coordinates_m[2], stations.laser_type_flag(index), 1});
    to_listing(listing, "");
    to_listing(listing, " a possible coordinate of this Station");
    to_listing(listing, "");
    to_listing(listing, coordinate_line);
    to_listing(listing, "");
    // The protocol gets the coordinate line and, below it, the three RMS values.
    if (protocol.is_open()) {
      protocol.line(coordinate_line);
      protocol.line(format_line("(1X,6X,3F20.3)", {sol.sigma_m[0], sol.sigma_m[1], sol.sigma_m[2]}));
    }
  }
}

}  // namespace

void adjust_station_coordinates(SequentialRecordFile& staging, const ObservedStationList& observed,
                                const ImprovementStationTable& stations, const double& scale_factor,
                                const std::int32_t& run_record_count, StationResidualTable& table,
                                const double& tolerance, const double& rejection_factor, Console& console,
                                ListingFile& listing, ListingFile& protocol, StationAdjustmentSummary* summary) {
  StationAdjustmentSummary local;
  // Without a caller's summary, a local one takes the results; either way it is reset first.
  StationAdjustmentSummary& result = summary != nullptr ? *summary : local;
  result = StationAdjustmentSummary{};

  both(console, listing, "");
  both(console, listing, " a try to adjust the Stations coordinates :");
  both(console, listing,
       format_line("(1X,'for this ',I6,'  obs. had been written in file',' ZEKLQAW.TMP')", {run_record_count}));
  both(console, listing, "");

  // Merge the staging file (earlier runs' records, then this run's).
  table.count = 0;
  int dropped = 0;
  // A missing staging file throws, because the run's records would otherwise be lost.
  if (!staging.open_existing(kStationResidualStagingName)) {
    throw_file_error("open", kStationResidualStagingName, "the staging file of the station residuals is missing");
  }
  StationResidualRecord record;
  while (read_station_residual_record(staging, record)) add_entry(table, record, true, dropped);
  staging.close(true);
  result.merged_records = table.count;
  result.dropped_records = dropped;

  // With an empty table, only the staging file is deleted and ZEKLcoor.qaw is left untouched.
  if (table.count == 0) {
    delete_file_nocase(kStationResidualStagingName);
    return;
  }

  // The new ZEKLcoor.qaw replaces the old one only once it is complete; the
  // staging file goes only after that, so no record is lost on a failure.
  SequentialRecordFile coor;
  coor.create(kStationResidualFileName, WriteMode::kReplace);
  write_table(coor, table);
  coor.close(true);
  delete_file_nocase(kStationResidualStagingName);
  if (dropped > 0) {
    console.say(dropped_warning(dropped));
    if (listing.is_open()) listing.say(dropped_warning(dropped));
  }

  // ZEKLcoor.qaw is already rewritten at this point; with fewer than 10 merged records, no station
  // is solved.
  if (table.count < kMinStationResidualRecords) return;

  const double k = rejection_factor;
  bool announced = false;
  // The loop goes no further than the list's capacity, even if the count is larger.
  const int list_count = std::min<int>(observed.count, kObservedStationCapacity);
  for (int jj = 1; jj <= list_count; ++jj) {
    if (observed.Status(jj) != 0) continue;
    const std::int16_t s = observed.Station(jj);
    StationSolution sol;
    sol.station = s;
    const bool have_result = solve_station_coordinates(table, s, observed.Passes(jj), k, tolerance, scale_factor,
                                                       announced, sol, console, listing);
    if (have_result) report_station_solution(stations, s, sol, console, listing, protocol);
    // Every status-0 station gets an entry in the summary, whether or not it was solved.
    result.stations.push_back(sol);
  }
}

}  // namespace slr
