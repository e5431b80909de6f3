#include "lunisolar_fit/ephemeris.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "record_files/direct_record_file.hpp"
#include "record_files/dos_paths.hpp"
#include "record_files/errors.hpp"

namespace slr {
namespace {

// Body order, first coefficient (1-based double of the record), coefficients
// per component, days per sub-interval and sub-intervals per 32-day record:
// DE200 without nutations, one time word per record.
constexpr EphemerisBodyLayout kBodies[kEphemerisBodyCount] = {
    {2, 12, 8, 4},     // Mercury
    {146, 12, 32, 1},  // Venus
    {182, 15, 16, 2},  // Earth-Moon barycentre
    {272, 10, 32, 1},  // Mars
    {302, 9, 32, 1},   // Jupiter
    {329, 8, 32, 1},   // Saturn
    {353, 8, 32, 1},   // Uranus
    {377, 6, 32, 1},   // Neptune
    {395, 6, 32, 1},   // Pluto
    {413, 12, 4, 8},   // Moon, geocentric
    {701, 15, 32, 1},  // Sun
};

// Most coefficients per component of any body.
constexpr int kMaxCoefficients = 15;

std::string mjd_text(double mjd) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.5f", mjd);
  return buf;
}

constexpr double kLargestEphemerisCoefficientKm = 1e11;

// Reads record r (from 0) of the open file into the buffer.
void read_record(EphemerisFile& eph, std::int32_t r) {
  const long offset = static_cast<long>(r) * static_cast<long>(kEphemerisRecordBytes);
  std::uint8_t bytes[kEphemerisRecordBytes];
  if (std::fseek(eph.handle, offset, SEEK_SET) != 0) {
    throw_file_error("seek", eph.file_name,
                     "record " + std::to_string(r + 1) + ": " + std::strerror(errno));
  }
  const std::size_t got = std::fread(bytes, 1, kEphemerisRecordBytes, eph.handle);
  if (got != kEphemerisRecordBytes) {
    throw_file_error("read", eph.file_name,
                     "record " + std::to_string(r + 1) + ": short record (" + std::to_string(got) +
                         " of " + std::to_string(kEphemerisRecordBytes) + " bytes)");
  }
  for (int i = 0; i < kEphemerisRecordDoubles; ++i) {
    eph.record.value[i] = get_f64(bytes, static_cast<std::size_t>(8 * i));
  }
  ++eph.record_reads;
  if (!std::isfinite(eph.record.D(1))) {
    throw_file_error("read", eph.file_name,
                     "record " + std::to_string(r + 1) + ": start date is not a number");
  }
  // Positions (km) and their Chebyshev coefficients stay below the distance
  // of Pluto from the barycentre, 7.4e9 km: a value past 1e11 km, or one
  // that is not a number, is a damaged record.
  for (int i = 2; i <= kEphemerisRecordDoubles; ++i) {
    const double v = eph.record.D(i);
    if (std::isfinite(v) && std::fabs(v) <= kLargestEphemerisCoefficientKm) continue;
    throw_file_error("read", eph.file_name,
                     "record " + std::to_string(r + 1) + ": coefficient " + std::to_string(i) + " = " + value_text(v) +
                         " is not a finite number below 1e11 km");
  }
}

}  // namespace

const EphemerisBodyLayout& ephemeris_body_layout(int body) {
  if (body < 1 || body > kEphemerisBodyCount) {
    throw std::out_of_range("ephemeris body index " + std::to_string(body) + " outside 1-11");
  }
  return kBodies[body - 1];
}

EphemerisFile::~EphemerisFile() { close(); }

void EphemerisFile::close() {
  if (handle != nullptr) std::fclose(handle);
  handle = nullptr;
  is_open = false;
  current_record = -1;
}

void open_ephemeris_file(double /*epoch_mjd*/, EphemerisFile& eph) {
  eph.path = kEphemerisPath;
  if (eph.handle != nullptr) {
    std::fclose(eph.handle);
    eph.handle = nullptr;
  }
  const auto found = map_dos_path(eph.path);
  if (!found) {
    throw_file_error("open", eph.path, dos_path_not_found(eph.path));
  }
  eph.file_name = *found;
  eph.handle = std::fopen(eph.file_name.c_str(), "rb");
  if (eph.handle == nullptr) throw_file_error("open", eph.file_name, std::strerror(errno));
  ++eph.opens;

  if (std::fseek(eph.handle, 0, SEEK_END) != 0) {
    throw_file_error("seek", eph.file_name, std::strerror(errno));
  }
  const long size = std::ftell(eph.handle);
  if (size <= 0) throw_file_error("read", eph.file_name, "empty file");
  if (size % static_cast<long>(kEphemerisRecordBytes) != 0) {
    // A partial record at the end: the file was cut short.
    throw_file_error("read", eph.file_name,
                     "size " + std::to_string(size) + " bytes is not a whole number of " +
                         std::to_string(kEphemerisRecordBytes) + "-byte records");
  }
  eph.record_count = static_cast<std::int32_t>(size / static_cast<long>(kEphemerisRecordBytes));

  read_record(eph, 0);
  eph.first = eph.record.D(1) - kJulianDateOfMjdZero;
  read_record(eph, eph.record_count - 1);
  eph.last = eph.record.D(1) - kJulianDateOfMjdZero;
  eph.current_record = eph.record_count - 1;
}

void read_ephemeris_record(double t_mjd, EphemerisFile& eph) {
  if (!eph.is_open) {
    open_ephemeris_file(t_mjd, eph);
    eph.is_open = true;
    eph.current_record = -1;
  } else if (t_mjd < eph.first || t_mjd > eph.last) {
    open_ephemeris_file(t_mjd, eph);
    eph.current_record = -1;
  }

  // Records cover [first, last + 32); an epoch less than 32 days before the
  // first record would truncate to record 0 and be extrapolated: refused.
  const double quotient = (t_mjd - eph.first) / kEphemerisRecordDays;
  if (!std::isfinite(t_mjd) || quotient < 0.0 || quotient >= static_cast<double>(eph.record_count)) {
    throw_file_error("read", eph.file_name,
                     "epoch MJD " + mjd_text(t_mjd) + " outside the ephemeris coverage MJD " +
                         mjd_text(eph.first) + " to " +
                         mjd_text(eph.last + kEphemerisRecordDays) + " (" +
                         std::to_string(eph.record_count) + " records)");
  }
  const auto r = static_cast<std::int32_t>(quotient);
  if (r != eph.current_record) {
    read_record(eph, r);
    eph.current_record = r;
  }

  // The record must hold the epoch (records of 32 days without gaps).
  const double start = eph.record.D(1) - kJulianDateOfMjdZero;
  if (!(t_mjd >= start && t_mjd < start + kEphemerisRecordDays)) {
    throw_file_error("read", eph.file_name,
                     "record " + std::to_string(r + 1) + " starts at MJD " + mjd_text(start) +
                         " and does not hold epoch MJD " + mjd_text(t_mjd));
  }
}

void interpolate_ephemeris_body(int body, double t_mjd, const EphemerisRecord& record,
                                double (&position)[3], double (&velocity)[3]) {
  const EphemerisBodyLayout& b = ephemeris_body_layout(body);
  const double t0 = record.D(1) - kJulianDateOfMjdZero;
  const double L = static_cast<double>(b.days);
  const double offset = t_mjd - t0;
  if (!(offset >= 0.0 && offset < kEphemerisRecordDays)) {
    throw std::out_of_range("epoch MJD " + mjd_text(t_mjd) + " outside the ephemeris record from MJD " +
                            mjd_text(t0));
  }
  // Sub-interval lengths are powers of two, so offset / L < 32 / L exactly.
  const int e = static_cast<int>(offset / L);
  const int block = b.first + 3 * b.coefficients * e;
  const double ts = t0 + L * e;
  const double tau = 2.0 * (t_mjd - ts) / L - 1.0;

  // Chebyshev polynomials of the first (T) and second (U) kind at tau.
  const int n = b.coefficients;
  double T[kMaxCoefficients], U[kMaxCoefficients];
  T[0] = 1.0;
  T[1] = tau;
  U[0] = 1.0;
  U[1] = 2.0 * tau;
  for (int k = 2; k < n; ++k) {
    T[k] = 2.0 * tau * T[k - 1] - T[k - 2];
    U[k] = 2.0 * tau * U[k - 1] - U[k - 2];
  }

  const double rate = 2.0 / L;  // d tau / dt, per day
  for (int c = 0; c < 3; ++c) {
    const int base = block + n * c;  // position of coefficient 0 of component c
    double p = 0.0, v = 0.0;
    for (int j = 0; j < n; ++j) p += record.D(base + j) * T[j];
    for (int j = 1; j < n; ++j) v += j * record.D(base + j) * U[j - 1];
    position[c] = p;
    velocity[c] = rate * v;
  }
}

void geocentric_moon_sun(double t_mjd, const EphemerisRecord& record, double moon_mass_factor,
                         double (&sun_position)[3], double (&sun_velocity)[3],
                         double (&moon_position)[3], double (&moon_velocity)[3]) {
  double emb_position[3], emb_velocity[3];
  interpolate_ephemeris_body(kMoonGeocentric, t_mjd, record, moon_position, moon_velocity);
  interpolate_ephemeris_body(kSun, t_mjd, record, sun_position, sun_velocity);
  interpolate_ephemeris_body(kEarthMoonBarycentre, t_mjd, record, emb_position, emb_velocity);
  // Earth = barycentre - k Moon, so Sun - Earth = Sun - barycentre + k Moon.
  for (int c = 0; c < 3; ++c) {
    sun_position[c] = sun_position[c] - emb_position[c] + moon_mass_factor * moon_position[c];
    sun_velocity[c] = sun_velocity[c] - emb_velocity[c] + moon_mass_factor * moon_velocity[c];
  }
}

}  // namespace slr
