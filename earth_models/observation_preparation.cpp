#include "earth_models/observation_preparation.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "earth_models/ocean_loading.hpp"
#include "earth_models/station_file.hpp"
#include "orbit_core/time_scales.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"

namespace slr {

namespace {

// Epochs above this end the observation file; its first/last start values.
constexpr double kEpochLimit = 1000000.0;
constexpr int kProgressEvery = 100;

// Stations seen in the data with their observation counts, in the order of
// their first observation. Stations past the capacity are tallied together.
struct StationCounts {
  int entries = 0;
  std::int16_t stations[kStationCapacity] = {};
  std::int32_t observations[kStationCapacity] = {};
  std::int32_t further_observations = 0;  // of stations that found no room in the list
  bool has_low_number = false;            // a number below kLowestStationNumber is listed

  void count(std::int16_t station) {
    for (int i = 0; i < entries; ++i) {
      if (stations[i] == station) {
        ++observations[i];
        return;
      }
    }
    if (entries == kStationCapacity) {
      ++further_observations;
      return;
    }
    stations[entries] = station;
    observations[entries] = 1;
    ++entries;
    if (station < kLowestStationNumber) has_low_number = true;
  }
};

// A line for the screen and the listing file.
void report(Console& console, ListingFile& listing, const std::string& cc_line) {
  console.line(cc_line);
  if (listing.is_open()) listing.line(cc_line);
}

// Outliers named one by one before only their count is given.
constexpr int kOutliersNamed = 10;

// Plausible ranges of the values of an observation record (a value outside
// is damage, not data; real values lie far inside):
//   day fraction 0 to 1.001 (the UTC time of day plus TT - UTC);
//   MJD day at most 1.001 day before the epoch and not after it (judged
//     once the epochs are, so that a damaged epoch is named as such);
//   one-way range 1e5-1e8 m (a satellite 100 km to 100000 km away, the
//     bounds ZEKL.DAT is read with);
//   wavelength 0 (none given) or 2000-30000 angstrom (0.2-3 micrometres);
//   pressure 0 (none) or 4000-11000 (400-1100 mbar), humidity 0-100 %,
//   temperature 0 (none) or 2000-3400 (200-340 K).
// Station and refraction indicator take any value (an unknown station is
// listed, any indicator other than 0 asks for the tropospheric correction).
constexpr double kLongestDayFraction = 1.001;
// Rounding of an MJD near 50000 held in a double, with margin (day).
constexpr double kEpochRoundingDays = 1.0e-9;
constexpr double kShortestRangeM = 1.0e5;
constexpr double kLongestRangeM = 1.0e8;

struct ObservationDamage {
  int field = 0;  // 0: every value plausible; fields numbered as in the record
  const char* what = "";
  double value = 0.0;
};

bool zero_or_within(std::int16_t v, int low, int high) { return v == 0 || (v >= low && v <= high); }

ObservationDamage observation_damage(const ObservationRecord& o) {
  if (!(o.day_fraction >= 0.0 && o.day_fraction < kLongestDayFraction)) return {3, "day fraction", o.day_fraction};
  if (!(o.range_m >= kShortestRangeM && o.range_m <= kLongestRangeM)) return {4, "range", o.range_m};
  if (!zero_or_within(o.wavelength_angstrom, 2000, 30000)) return {6, "wavelength", double(o.wavelength_angstrom)};
  if (!zero_or_within(o.pressure_0p1mbar, 4000, 11000)) return {8, "pressure", double(o.pressure_0p1mbar)};
  if (!(o.humidity_percent >= 0 && o.humidity_percent <= 100)) return {9, "humidity", double(o.humidity_percent)};
  if (!zero_or_within(o.temperature_0p1k, 2000, 3400)) return {10, "temperature", double(o.temperature_0p1k)};
  return {};
}

// The day of an observation whose epoch is sound.
ObservationDamage day_damage(const ObservationRecord& o) {
  const double days_before_epoch = o.epoch_mjd_tt - o.mjd_day;
  if (!(days_before_epoch >= -kEpochRoundingDays && days_before_epoch < kLongestDayFraction)) {
    return {2, "MJD day", o.mjd_day};
  }
  return {};
}

struct NumberedObservation {
  long record;
  ObservationRecord obs;
};

// Reads ZEKE.DAT whole. Records with a negative epoch are passed over (a
// record taken out). A record whose epoch is not a plausible MJD, that
// stands out of time order between two neighbours in order, or that stands
// at an end of the file out of order or more than the longest arc from its
// neighbour (epoch_order_faults), is a damaged record: it is named (the first ten) and skipped, and the count goes to the
// screen and the listing, so that one damaged epoch can neither stretch the
// run interval nor end the reading early. A record with another value
// outside its plausible range (observation_damage) is named and skipped the
// same way, before the epochs are judged. A record that is not an
// observation at all (short) is a file error.
std::vector<NumberedObservation> read_observations(SequentialRecordFile& observations, Console& console,
                                                   ListingFile& listing) {
  std::vector<NumberedObservation> all;
  std::vector<std::uint8_t> bytes;
  long record_number = 0;
  std::int32_t outliers = 0, damaged_values = 0;
  auto skip = [&](long record, double epoch, const char* why) {
    ++outliers;
    if (outliers + damaged_values <= kOutliersNamed) {
      report(console, listing,
             format_line("(1X,'record',I6,' of ZEKE.DAT: the epoch',1PE12.4,' ',A,': the observation is skipped')",
                         {static_cast<std::int64_t>(record), Reported{epoch}, why}));
    }
  };
  auto skip_damaged = [&](long record, const ObservationDamage& damage) {
    ++damaged_values;
    if (outliers + damaged_values <= kOutliersNamed) {
      report(console, listing,
             format_line("(1X,'record',I6,' of ZEKE.DAT: field',I3,' (',A,')',1PE12.4,' lies outside its',"
                         "' plausible range: the observation is skipped')",
                         {static_cast<std::int64_t>(record), damage.field, damage.what, Reported{damage.value}}));
    }
  };
  while (observations.read(bytes)) {
    ++record_number;
    if (bytes.size() < kObservationRecordBytes) {
      throw_file_error("read", observations.name(),
                       "record " + std::to_string(record_number) + " holds " + std::to_string(bytes.size()) +
                           " bytes, an observation needs 44");
    }
    RecordCursor cursor(bytes.data(), bytes.size(), observations.name());
    const ObservationRecord obs = decode_observation_record(cursor);
    if (obs.epoch_mjd_tt < 0.0) continue;
    if (!plausible_mjd(obs.epoch_mjd_tt)) {
      skip(record_number, obs.epoch_mjd_tt, "is not a plausible MJD");
      continue;
    }
    const ObservationDamage damage = observation_damage(obs);
    if (damage.field != 0) {
      skip_damaged(record_number, damage);
      continue;
    }
    all.push_back({record_number, obs});
  }
  std::vector<double> epochs;
  epochs.reserve(all.size());
  for (const NumberedObservation& o : all) epochs.push_back(o.obs.epoch_mjd_tt);
  const std::vector<EpochOrderFault> faults = epoch_order_faults(epochs);
  std::vector<NumberedObservation> kept;
  kept.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (faults[i] != EpochOrderFault::kNone) {
      skip(all[i].record, all[i].obs.epoch_mjd_tt, epoch_order_fault_text(faults[i]));
      continue;
    }
    const ObservationDamage damage = day_damage(all[i].obs);
    if (damage.field != 0) {
      skip_damaged(all[i].record, damage);
      continue;
    }
    kept.push_back(all[i]);
  }
  if (outliers > 0) {
    report(console, listing,
           format_line("(1X,I6,' observations of ZEKE.DAT with a damaged epoch are skipped')", {outliers}));
  }
  if (damaged_values > 0) {
    report(console, listing,
           format_line("(1X,I6,' observations of ZEKE.DAT with a damaged value are skipped')", {damaged_values}));
  }
  return kept;
}

void report_station_counts(Console& console, ListingFile& listing, const StationCounts& counts) {
  report(console, listing, " There are Observations on" + fmt_i(counts.entries, 4) + "  Stations");
}

void report_station_lines(Console& console, ListingFile& listing, const StationCounts& counts) {
  for (int i = 0; i < counts.entries; ++i) {
    report(console, listing,
           " Station" + fmt_i(counts.stations[i], 6) + "   > " + fmt_i(counts.observations[i], 4) + "  Observations");
  }
  if (counts.further_observations > 0) {
    report(console, listing,
           " further Stations" + std::string("   > ") + fmt_i(counts.further_observations, 4) + "  Observations");
  }
}

// First match in the station table; 0 when the station is not there.
int find_station(const StationTable& table, std::int16_t station) {
  for (int i = 1; i <= table.count; ++i) {
    if (table.station(i).number == station) return i;
  }
  return 0;
}

}  // namespace

RecordBuilder encode_observation_record(const ObservationRecord& r) {
  RecordBuilder b;
  b.f64(r.epoch_mjd_tt).f64(r.mjd_day).f64(r.day_fraction).f64(r.range_m);
  b.i16(r.station).i16(r.wavelength_angstrom).i16(r.refraction_indicator);
  b.i16(r.pressure_0p1mbar).i16(r.humidity_percent).i16(r.temperature_0p1k);
  return b;
}

ObservationRecord decode_observation_record(RecordCursor& c) {
  ObservationRecord r;
  r.epoch_mjd_tt = c.f64();
  r.mjd_day = c.f64();
  r.day_fraction = c.f64();
  r.range_m = c.f64();
  r.station = c.i16();
  r.wavelength_angstrom = c.i16();
  r.refraction_indicator = c.i16();
  r.pressure_0p1mbar = c.i16();
  r.humidity_percent = c.i16();
  r.temperature_0p1k = c.i16();
  return r;
}

RecordBuilder encode_prepared_observation_record(const PreparedObservationRecord& r) {
  RecordBuilder b;
  b.f64(r.mjd_day).f64(r.day_fraction).f64(r.range_m);
  b.f32(r.dut1_days).f32(r.displacement_m[0]).f32(r.displacement_m[1]).f32(r.displacement_m[2]);
  b.i16(r.station).i16(r.wavelength_angstrom).i16(r.refraction_indicator);
  b.i16(r.pressure_0p1mbar).i16(r.humidity_percent).i16(r.temperature_0p1k);
  return b;
}

PreparedObservationRecord decode_prepared_observation_record(RecordCursor& c) {
  PreparedObservationRecord r;
  r.mjd_day = c.f64();
  r.day_fraction = c.f64();
  r.range_m = c.f64();
  r.dut1_days = c.f32();
  for (float& d : r.displacement_m) d = c.f32();
  r.station = c.i16();
  r.wavelength_angstrom = c.i16();
  r.refraction_indicator = c.i16();
  r.pressure_0p1mbar = c.i16();
  r.humidity_percent = c.i16();
  r.temperature_0p1k = c.i16();
  return r;
}

void run_interval_from_epochs(const double& first_epoch, const double& last_epoch, double& start_mjd,
                              double& end_mjd) {
  // The integer part taken as x minus its remainder after division by 1.
  start_mjd = (first_epoch - std::fmod(first_epoch, 1.0)) - 3.0;
  const double last_plus = last_epoch + 3.0;
  end_mjd = last_plus - std::fmod(last_plus, 1.0);
}

void prepare_observations(double& start_mjd, double& end_mjd, const LunisolarTideTables& tables, Console& console,
                          ListingFile& listing) {
  OceanLoadingTable ocean;
  read_ocean_loading_table(ocean, console);

  StationTable stations;
  if (!read_station_file(stations, StationFields::kCoordinates)) {
    stop_for_missing_input(kNoStationFileLine, kStationFileHint);
  }

  SequentialRecordFile observations;
  if (!observations.open_existing(kObservationFileName)) {
    throw_file_error("open", kObservationFileName, "no such file");
  }
  SequentialRecordFile prepared;
  prepared.create(kPreparedObservationFileName, WriteMode::kDirect);
  console.line(" ");

  double first_epoch = kEpochLimit;
  double last_epoch = -kEpochLimit;
  std::int32_t record_count = 0;     // accepted records, listed station or not
  std::int32_t progress_count = 0;
  StationCounts known, unlisted;

  try {
    const std::vector<NumberedObservation> all = read_observations(observations, console, listing);
    for (const NumberedObservation& numbered : all) {
      const ObservationRecord& obs = numbered.obs;
      if (!std::isfinite(obs.range_m)) {
        throw_file_error("read", observations.name(),
                         "record " + std::to_string(numbered.record) + ": the range is not a number");
      }

      if (obs.epoch_mjd_tt < first_epoch) first_epoch = obs.epoch_mjd_tt;
      if (obs.epoch_mjd_tt > last_epoch) last_epoch = obs.epoch_mjd_tt;
      ++record_count;
      ++progress_count;

      const int row = obs.station < kLowestStationNumber ? 0 : find_station(stations, obs.station);
      if (row == 0) {
        unlisted.count(obs.station);
        continue;
      }
      known.count(obs.station);

      // Earth rotation angle from UT1 = UTC + zonal tide correction.
      double dut1_s, tt_minus_utc;
      zonal_tide_dut1(tables.zonal, obs.epoch_mjd_tt, dut1_s);
      const double dut1_days = dut1_s / kSecondsPerDay;
      tt_minus_utc_days(obs.epoch_mjd_tt, tt_minus_utc);
      const double ut1 = obs.epoch_mjd_tt - tt_minus_utc + dut1_days;
      const double theta = greenwich_mean_sidereal_time(ut1);

      // Station in the inertial frame of the epoch.
      const StationRecord& st = stations.station(row);
      const double c = std::cos(theta), s = std::sin(theta);
      const double x = c * st.x_m - s * st.y_m;
      const double y = s * st.x_m + c * st.y_m;
      const double z = st.z_m;

      double tide[3];
      solid_tide_displacement(tables.moon, tables.sun, obs.epoch_mjd_tt, x, y, z, tide[0], tide[1], tide[2]);
      float load[3];
      ocean_loading_displacement(obs.station, ocean, obs.epoch_mjd_tt, theta, x, y, z, load[0], load[1], load[2]);

      if (progress_count >= kProgressEvery) {
        console.line("+" + fmt_i(record_count, 5) + fmt_x(2) + fmt_i(obs.station, 4) + fmt_f(obs.epoch_mjd_tt, 14, 5) +
                     fmt_f(obs.range_m, 20, 3) + fmt_i(obs.pressure_0p1mbar, 8) + fmt_i(obs.temperature_0p1k, 6) +
                     fmt_i(obs.humidity_percent, 4) + fmt_i(obs.wavelength_angstrom, 8));
        progress_count = 0;
      }

      PreparedObservationRecord out;
      out.mjd_day = obs.mjd_day;
      out.day_fraction = obs.day_fraction;
      out.range_m = obs.range_m;
      out.dut1_days = static_cast<float>(dut1_days);
      for (int i = 0; i < 3; ++i) out.displacement_m[i] = static_cast<float>(tide[i] + load[i]);
      out.station = obs.station;
      out.wavelength_angstrom = obs.wavelength_angstrom;
      out.refraction_indicator = obs.refraction_indicator;
      out.pressure_0p1mbar = obs.pressure_0p1mbar;
      out.humidity_percent = obs.humidity_percent;
      out.temperature_0p1k = obs.temperature_0p1k;
      prepared.write(encode_prepared_observation_record(out));
    }
  } catch (...) {
    prepared.close(false);  // a partial ZEKL.TMP must not look complete
    throw;
  }
  observations.close();  // ZEKE.DAT stays until the run has written ZEKL.DAT

  run_interval_from_epochs(first_epoch, last_epoch, start_mjd, end_mjd);
  report(console, listing, " there are  " + fmt_i(record_count, 5) + "  Observations in Interval");
  report(console, listing,
         fmt_x(15) + "from  " + fmt_f(first_epoch, 8, 2) + "  to  " + fmt_f(last_epoch, 8, 2) + "  in MJD");

  if (unlisted.entries > 0) {
    report_station_counts(console, listing, unlisted);
    report(console, listing, " with the unknown Coordinates  :");
    report_station_lines(console, listing, unlisted);
    if (unlisted.has_low_number) {
      report(console, listing, " station numbers below 1000 are not taken as stations");
    }
  }
  if (known.entries == 0) {
    prepared.close(false);
    stop_program("  no Observations in this Case");
  }
  prepared.close();
  report_station_counts(console, listing, known);
  report_station_lines(console, listing, known);
}

}  // namespace slr
