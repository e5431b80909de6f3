// Inputs of the orbit improvement program ZEKLQAW, read once at start-up
// (the initial elements a second time when the data begin well before the
// element epoch):
//   ZEK.SAT      satellite description; its first line becomes the title of
//                the middle-elements output, every line is echoed;
//   STNQAW.KTB   station coordinates and flags, with the geodetic values of
//                each station for the tropospheric correction;
//   ZEKINIT.DAT  parameter vector, element epoch and physical constants.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "earth_models/station_file.hpp"
#include "prediction/initial_elements_file.hpp"
#include "record_files/console.hpp"

namespace slr {

constexpr const char* kSatelliteFileName = "ZEK.SAT";
constexpr int kSatelliteTitleLength = 72;

// The title the main run starts with: 72 blanks, which reach the rewritten
// ZEK.SAT when ZEK.SAT was missing at start-up (a text file gets no NUL
// bytes).
inline std::string empty_satellite_title() { return std::string(kSatelliteTitleLength, ' '); }

// Echoes ZEK.SAT (every line as a blank and 72 columns, shorter lines padded
// with blanks, longer ones cut) to the screen and to `listing` and takes its
// first line, so padded or cut, as `title`. One empty screen line comes
// first. A missing or empty ZEK.SAT leaves `title` as it is, with a
// one-line warning on the screen (and in the listing).
void read_satellite_text(std::string& title, ListingFile& listing,
                         const std::string& file_name = kSatelliteFileName);

// Reference ellipsoid of the station geodetic values.
constexpr double kStationEllipsoidRadius_m = 6378144.11;
constexpr double kStationEllipsoidFlattening = 0.0033528131778969143;  // 1/298.257
constexpr double kStationEllipsoidEccentricitySquared = 0.006694384999587949;  // 2f - f^2

// The station table of ZEKLQAW: the records of STNQAW.KTB in file order with
// the geodetic latitude phi and the ellipsoidal height of each station.
// Entries are 1-based as in the station file; entries past `count` hold 0.
struct ImprovementStationTable {
  std::int16_t count = 0;
  std::array<std::int16_t, kStationCapacity> numbers{};
  std::array<double, kStationCapacity> x_m{}, y_m{}, z_m{};  // Earth-fixed, metres
  std::array<std::int16_t, kStationCapacity> laser_type_flags{};
  std::array<std::int16_t, kStationCapacity> status_flags{};
  std::array<double, kStationCapacity> cos_phi{}, sin_phi{}, cos_2phi{};
  std::array<double, kStationCapacity> height_m{};  // ellipsoidal height

  std::int16_t number(int i) const { return numbers[static_cast<std::size_t>(i - 1)]; }
  double X(int i) const { return x_m[static_cast<std::size_t>(i - 1)]; }
  double Y(int i) const { return y_m[static_cast<std::size_t>(i - 1)]; }
  double Z(int i) const { return z_m[static_cast<std::size_t>(i - 1)]; }
  std::int16_t laser_type_flag(int i) const { return laser_type_flags[static_cast<std::size_t>(i - 1)]; }
  std::int16_t status_flag(int i) const { return status_flags[static_cast<std::size_t>(i - 1)]; }
  double cos_latitude(int i) const { return cos_phi[static_cast<std::size_t>(i - 1)]; }
  double sin_latitude(int i) const { return sin_phi[static_cast<std::size_t>(i - 1)]; }
  double cos_2latitude(int i) const { return cos_2phi[static_cast<std::size_t>(i - 1)]; }
  double height(int i) const { return height_m[static_cast<std::size_t>(i - 1)]; }
  // Entry of a station number (first match), 0 when absent.
  int find(std::int16_t station) const;
};

// Geodetic values of one station from its Earth-fixed X, Y, Z (metres): four
// steps of the iteration on u = h/N (N the radius of curvature in the prime
// vertical) from u = 0, without a convergence test. A station on the polar
// axis (X = Y = 0) takes the limit of the same four steps (cos phi = 0,
// sin phi = sign Z); one at the geocentre gets the equator values with
// h = -a.
struct StationGeodetic {
  double cos_phi = 1.0, sin_phi = 0.0, cos_2phi = 1.0, height_m = 0.0;
};
StationGeodetic station_geodetic_values(double x_m, double y_m, double z_m);

// Reads STNQAW.KTB (number, X, Y, Z and both flags of at most 119 records;
// the name is not read) and computes the geodetic values. A missing file
// stops the run with "no File STNQAW.KTB"; a field that is not a number is a
// FileError naming the file and line.
void read_station_table(ImprovementStationTable& table, const std::string& file_name = kStationFileName);

// Reads ZEKINIT.DAT. The call counter is counted up first; the first call
// reads groups A-H, every later call also the moved set (groups I-J, as far
// as the file reaches). A nominal scale p0 below 1e-9 is taken as 1.0 with a
// warning line on the screen, repeated in `listing` when one is given; a
// mean motion that is not positive stops the run. A missing file or one
// ending inside groups A-H is a FileError naming the file.
void read_initial_elements(std::int16_t& call_counter, InitialElements& elements, ListingFile* listing = nullptr,
                           const std::string& file_name = kInitialElementsFileName);

}  // namespace slr
