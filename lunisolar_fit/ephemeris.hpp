// Planetary and lunar ephemeris file of Chebyshev coefficients and the
// geocentric Moon and Sun taken from it.
//
// The file has fixed-length records without header: record r (from 0) of
// 5960 bytes = 745 little-endian doubles starts at byte 5960 r. Double 1 of a
// record is the Julian Date of the start of its 32 days; doubles 2-745 hold
// the Chebyshev coefficients of eleven bodies in the order, with the
// coefficient counts and the sub-interval lengths of JPL DE200 (no nutation
// block). Positions are in kilometres, velocities in kilometres per day, in
// the frame of the mean equator and equinox of J2000.0. Epochs are MJD
// (Julian Date - 2400000.5) in the ephemeris's own time scale.
//
// The file is found from the fixed name "d:\EphJpl\EphemAll.jpl" through
// map_dos_path (its name part in the working directory first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include "orbit_core/constants.hpp"

namespace slr {

constexpr int kEphemerisRecordDoubles = 745;
constexpr std::size_t kEphemerisRecordBytes = 5960;
constexpr double kEphemerisRecordDays = 32.0;
constexpr int kEphemerisBodyCount = 11;
// The path the ephemeris file is known by.
inline constexpr const char* kEphemerisPath = "d:\\EphJpl\\EphemAll.jpl";
// Julian Date of MJD 0.
constexpr double kJulianDateOfMjdZero = 2400000.5;
// Moon / Earth mass ratio, and the factor mu / (1 + mu) that takes the Earth
// from the Earth-Moon barycentre along the geocentric Moon.
constexpr double kMoonMassFactor = kMoonEarthMassRatio / (1.0 + kMoonEarthMassRatio);

// Body indices of the table (1-based).
enum EphemerisBody : int {
  kMercury = 1,
  kVenus = 2,
  kEarthMoonBarycentre = 3,
  kMars = 4,
  kJupiter = 5,
  kSaturn = 6,
  kUranus = 7,
  kNeptune = 8,
  kPluto = 9,
  kMoonGeocentric = 10,
  kSun = 11,
};

// One row of the body table.
struct EphemerisBodyLayout {
  int first;          // position (1-based double of the record) of the first coefficient
  int coefficients;   // n, coefficients per component (degrees 0 .. n-1)
  int days;           // L, length of a sub-interval (days)
  int subintervals;   // sub-intervals per record (32 / L)
};

// The layout of body 1 .. 11; an index outside throws std::out_of_range.
const EphemerisBodyLayout& ephemeris_body_layout(int body);

// One record of the file.
struct EphemerisRecord {
  double value[kEphemerisRecordDoubles] = {};
  // Double i of the record, 1-based as in the layout table (D(1) is the
  // Julian Date of the record's start).
  double& D(int i) { return value[i - 1]; }
  double D(int i) const { return value[i - 1]; }
};

// The ephemeris access of one run: the open file, the record last read and
// the coverage. Closed on destruction.
struct EphemerisFile {
  std::FILE* handle = nullptr;
  bool is_open = false;                // false until the first request
  EphemerisRecord record;              // the record last read
  std::int32_t current_record = -1;    // -1: no record in the buffer
  std::int32_t record_count = 0;       // whole records in the file
  double first = 0.0;                  // MJD of the start of the first record
  double last = 0.0;                   // MJD of the start of the last record
  std::string path;                    // the path literal
  std::string file_name;               // the file found for it on this system
  // Counters of file operations (opens and record reads), for checking
  // that a record is read only when the epoch moves into another one.
  long opens = 0;
  long record_reads = 0;

  EphemerisFile() = default;
  EphemerisFile(const EphemerisFile&) = delete;
  EphemerisFile& operator=(const EphemerisFile&) = delete;
  ~EphemerisFile();
  void close();
};

// Sets the path to "d:\EphJpl\EphemAll.jpl", opens the file for reading and
// finds its coverage: first and last are the MJDs of the starts of its first
// and last records; the buffer then holds the last record. The epoch is not
// used. Throws FileError (naming the file) when the file is missing, empty,
// not a whole number of 5960-byte records, or cannot be read.
void open_ephemeris_file(double epoch_mjd, EphemerisFile& eph);

// Makes eph.record the record whose 32 days hold the epoch t (MJD): the file
// is opened on the first request and opened again for a request outside
// [first, last]; the record is read only when its number changes. An epoch
// that no record holds (before the first record, at or after the end of the
// last one, not a number) and a record whose start does not hold the epoch
// throw FileError naming the file.
void read_ephemeris_record(double t_mjd, EphemerisFile& eph);

// Position (km) and velocity (km/day) of a body (1 .. 11) at the epoch t
// (MJD) from a record, by the body's Chebyshev series over the sub-interval
// that holds t. t must lie in the record's 32 days (read_ephemeris_record
// ensures it); otherwise std::out_of_range is thrown.
void interpolate_ephemeris_body(int body, double t_mjd, const EphemerisRecord& record,
                                double (&position)[3], double (&velocity)[3]);

// Geocentric Sun and Moon at t (MJD) from a record: the Moon as the
// ephemeris holds it; the Sun as Sun - barycentre + k Moon, with k =
// mu / (1 + mu) (kMoonMassFactor). Kilometres and kilometres per day.
void geocentric_moon_sun(double t_mjd, const EphemerisRecord& record, double moon_mass_factor,
                         double (&sun_position)[3], double (&sun_velocity)[3],
                         double (&moon_position)[3], double (&moon_velocity)[3]);

}  // namespace slr
