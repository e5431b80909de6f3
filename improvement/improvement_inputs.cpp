#include "improvement/improvement_inputs.hpp"

#include <cmath>
#include <string>

#include "record_files/errors.hpp"
#include "record_files/text_files.hpp"

namespace slr {

namespace {

// A line taken as 72 columns: padded with blanks or cut, control bytes
// written as blanks (the title goes into ZEK.SAT and the listings).
std::string as_title_columns(const std::string& line) {
  std::string columns = control_bytes_as_blanks(line.substr(0, kSatelliteTitleLength));
  columns.resize(kSatelliteTitleLength, ' ');
  return columns;
}

}  // namespace

void read_satellite_text(std::string& title, ListingFile& listing, const std::string& file_name) {
  screen().line(" ");
  TextReader file;
  if (!file.open(file_name)) {
    const std::string warning = file_name + " is missing: the new " + file_name + " gets a blank title line";
    screen().say(warning);
    if (listing.is_open()) listing.say(warning);
    return;
  }
  std::string line;
  std::string first;
  bool any = false;
  while (file.read_line(line)) {
    const std::string columns = as_title_columns(line);
    if (!any) first = columns;
    any = true;
    screen().line(" " + columns);
    if (listing.is_open()) listing.line(" " + columns);
  }
  file.close();
  if (!any) {
    screen().say(file.name() + " is empty: the title line keeps its previous text");
    return;
  }
  title = first;
}

int ImprovementStationTable::find(std::int16_t station) const {
  for (int i = 1; i <= count; ++i) {
    if (number(i) == station) return i;
  }
  return 0;
}

StationGeodetic station_geodetic_values(double x_m, double y_m, double z_m) {
  constexpr double a = kStationEllipsoidRadius_m;
  constexpr double e2 = kStationEllipsoidEccentricitySquared;
  StationGeodetic g;
  const double p = std::sqrt(x_m * x_m + y_m * y_m);
  if (p == 0.0 && z_m == 0.0) {
    // The geocentre has no latitude: the limit of the equator values.
    g.height_m = -a;
    return g;
  }
  double u = 0.0;
  double N = a;
  for (int step = 1; step <= 4; ++step) {
    const double z_scaled = (1.0 + u) * z_m;
    const double p_scaled = (1.0 - e2 + u) * p;
    const double D = std::sqrt(z_scaled * z_scaled + p_scaled * p_scaled);
    g.sin_phi = z_scaled / D;
    g.cos_phi = p_scaled / D;
    N = a / std::sqrt(1.0 - e2 * g.sin_phi * g.sin_phi);
    if (p > 0.0) {
      u = p / (N * g.cos_phi) - 1.0;
    } else {
      // On the polar axis p/cos(phi) tends to (1 + u)|Z|/(1 - e^2 + u).
      u = (1.0 + u) * std::fabs(z_m) / (N * (1.0 - e2 + u)) - 1.0;
    }
  }
  g.cos_2phi = g.cos_phi * g.cos_phi - g.sin_phi * g.sin_phi;
  g.height_m = u * N;
  return g;
}

void read_station_table(ImprovementStationTable& table, const std::string& file_name) {
  // Numbers, status flags and coordinates of all entries start at zero; the
  // laser type flags keep what they held, as only entries 1..count are read.
  table.count = 0;
  table.numbers.fill(0);
  table.status_flags.fill(0);
  table.x_m.fill(0.0);
  table.y_m.fill(0.0);
  table.z_m.fill(0.0);

  StationTable records;
  if (!read_station_file(records, StationFields::kCoordinatesAndFlags, kStationCapacity, file_name)) {
    stop_for_missing_input("no File STNQAW.KTB", kStationFileHint);
  }
  for (int i = 1; i <= records.count; ++i) {
    const StationRecord& s = records.station(i);
    const std::size_t k = static_cast<std::size_t>(i - 1);
    table.numbers[k] = s.number;
    table.x_m[k] = s.x_m;
    table.y_m[k] = s.y_m;
    table.z_m[k] = s.z_m;
    table.laser_type_flags[k] = s.laser_type_flag;
    table.status_flags[k] = s.status_flag;
    const StationGeodetic g = station_geodetic_values(s.x_m, s.y_m, s.z_m);
    table.cos_phi[k] = g.cos_phi;
    table.sin_phi[k] = g.sin_phi;
    table.cos_2phi[k] = g.cos_2phi;
    table.height_m[k] = g.height_m;
  }
  table.count = static_cast<std::int16_t>(records.count);
}

void read_initial_elements(std::int16_t& call_counter, InitialElements& elements, ListingFile* listing,
                           const std::string& file_name) {
  call_counter = static_cast<std::int16_t>(call_counter + 1);
  // Only a call after the first takes the moved set (the data begin more
  // than 16 days before the improved epoch).
  const InitialElementsReading& how = call_counter == 1 ? kImprovementFirstReading : kImprovementSecondReading;
  read_initial_elements_file(how, elements, file_name);
  if (elements.p0_replaced && listing != nullptr && listing->is_open()) {
    listing->say(p0_replaced_message(elements.p0_in_file));
  }
}

}  // namespace slr
