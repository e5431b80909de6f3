/*
 * Packs, unpacks, writes, reads and checks the 100-byte records of ZEKL.DAT. Both record kinds
 * share one byte layout, so put_common writes either kind from thirteen reals and six 16-bit
 * values, and the two unpack functions read the same offsets into their own structs. The station
 * field at offset 88 tells the kinds apart. Every write goes through write_prediction_file_record,
 * which checks the record length and the record number before the file sees the bytes.
 * prediction_record_damage judges fields in layout order and returns only the first implausible
 * one, which damaged_prediction_record_line turns into a message.
 */
#include "prediction/prediction_file.hpp"

#include <cmath>
#include <filesystem>
#include <string>

#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "orbit_core/constants.hpp"
#include "orbit_core/time_scales.hpp"

namespace slr {

namespace {

// Byte offsets of the fields (field numbers in the comments).
enum : std::size_t {
  kField1 = 0,
  kField2 = 8,
  kField3 = 16,
  kField4 = 24,   // 3 doubles
  kField5 = 48,   // 3 doubles
  kField6 = 72,   // float
  kField7 = 76,   // floats 7, 8, 9 at 76, 80, 84
  kField10 = 88,  // 16-bit fields 10-15 at 88 ... 98
};

// Offset of 16-bit field 10 to 15 is 88 + 2 * (number - 10): field 13 lies at 94, and field 15 at
// 98 fills the last two bytes of the 100.
std::size_t int_field(int number) { return kField10 + 2 * static_cast<std::size_t>(number - 10); }

void put_common(double f1, double f2, double f3, const std::array<double, 3>& f4,
                const std::array<double, 3>& f5, float f6, float f7, float f8, float f9,
                const std::array<std::int16_t, 6>& f10_15, std::uint8_t* rec) {
  put_f64(rec, kField1, f1);
  put_f64(rec, kField2, f2);
  put_f64(rec, kField3, f3);
  for (std::size_t i = 0; i < 3; ++i) {
    put_f64(rec, kField4 + 8 * i, f4[i]);
    put_f64(rec, kField5 + 8 * i, f5[i]);
  }
  put_f32(rec, kField6, f6);
  put_f32(rec, kField7, f7);
  put_f32(rec, kField7 + 4, f8);
  put_f32(rec, kField7 + 8, f9);
  // Array index k - 10 holds field k, so callers list the six values in field order 10 to 15.
  for (int k = 10; k <= 15; ++k) put_i16(rec, int_field(k), f10_15[static_cast<std::size_t>(k - 10)]);
}

// Used before both reads and writes, because another record length would shift every offset; it
// becomes a FileError naming the operation rather than being read as data.
void check_record_length(const DirectRecordFile& file, const char* operation) {
  if (file.record_length() != kPredictionRecordLength) {
    throw_file_error(operation, file.name(),
                     "record length " + std::to_string(file.record_length()) + " is not 100");
  }
}

// field is a slot index of kPredictionRecordReals in layout order, so slots 9 to 12 are fields 6
// to 9. The record's own station field picks the name table, so one slot reads as "UT1 correction"
// or "penumbral phase length". An index of 13 or more falls back to a 1-based number: 13 gives
// "field 14".
std::string prediction_real_name(const std::uint8_t* record, std::size_t field) {
  static const char* const kNormalPoint[13] = {
      "MJD day",           "day fraction",      "range",
      "action correction 1", "action correction 2", "action correction 3",
      "angle correction 1",  "angle correction 2",  "angle correction 3",
      "UT1 correction",    "displacement x",    "displacement y", "displacement z"};
  static const char* const kShadow[13] = {
      "umbra time",           "other umbra time",     "umbral duration",
      "action change 1",      "action change 2",      "action change 3",
      "angle change 1",       "angle change 2",       "angle change 3",
      "penumbral phase length", "shadow field 7",     "shadow field 8", "shadow field 9"};
  const bool shadow = get_i16(record, kField10) == kShadowRecordMarker;
  return field < 13 ? (shadow ? kShadow : kNormalPoint)[field] : "field " + std::to_string(field + 1);
}

}  // namespace

// The entries are offset and byte width, listed in the same order as the name tables of
// prediction_real_name, since the slot index picks the name.
const RealFieldLayout kPredictionRecordReals{
    {{kField1, 8}, {kField2, 8}, {kField3, 8},
     {kField4, 8}, {kField4 + 8, 8}, {kField4 + 16, 8},
     {kField5, 8}, {kField5 + 8, 8}, {kField5 + 16, 8},
     {kField6, 4}, {kField7, 4}, {kField7 + 4, 4}, {kField7 + 8, 4}},
    prediction_real_name};

// The marker is tested first and the other tests are ranges. For example, 7810 gives kNormalPoint
// and -17810 gives kRejected, while -10000, 0 or 500 give kOther.
PredictionRecordKind prediction_record_kind(std::int16_t station) {
  if (station == kShadowRecordMarker) return PredictionRecordKind::kShadow;
  if (station >= 1000) return PredictionRecordKind::kNormalPoint;
  if (station < -10000) return PredictionRecordKind::kRejected;
  return PredictionRecordKind::kOther;
}

void pack_prediction_record(const PredictionRecord& r, PredictionRecordBytes& bytes) {
  put_common(r.mjd_day, r.day_fraction, r.range_m, r.action_correction, r.angle_correction,
             r.dut1_days, r.displacement_m[0], r.displacement_m[1], r.displacement_m[2],
             {r.station, r.wavelength_angstrom, r.refraction_indicator, r.pressure_dmbar,
              r.humidity_percent, r.temperature_dK},
             bytes.data());
}

// The record's marker is written as it stands. Its default is kShadowRecordMarker, and any other
// value makes the record read back as another kind.
void pack_shadow_record(const ShadowRecord& r, PredictionRecordBytes& bytes) {
  put_common(r.time, r.other_time, r.umbral_duration_days, r.action_change, r.angle_change,
             r.phase_length_days, r.fraction_sum, r.occulted_length_days, r.entry_phase_points,
             {r.marker, r.boundary, r.ingress_record, r.egress_record, r.umbra_points, r.serial},
             bytes.data());
}

PredictionRecord unpack_prediction_record(const PredictionRecordBytes& bytes) {
  const std::uint8_t* rec = bytes.data();
  PredictionRecord r;
  r.mjd_day = get_f64(rec, kField1);
  r.day_fraction = get_f64(rec, kField2);
  r.range_m = get_f64(rec, kField3);
  for (std::size_t i = 0; i < 3; ++i) {
    r.action_correction[i] = get_f64(rec, kField4 + 8 * i);
    r.angle_correction[i] = get_f64(rec, kField5 + 8 * i);
    // The float displacement axes lie at stride 4 from offset 76, unlike the doubles at stride 8,
    // so axis 2 is at 84.
    r.displacement_m[i] = get_f32(rec, kField7 + 4 * i);
  }
  r.dut1_days = get_f32(rec, kField6);
  r.station = get_i16(rec, int_field(10));
  r.wavelength_angstrom = get_i16(rec, int_field(11));
  r.refraction_indicator = get_i16(rec, int_field(12));
  r.pressure_dmbar = get_i16(rec, int_field(13));
  r.humidity_percent = get_i16(rec, int_field(14));
  r.temperature_dK = get_i16(rec, int_field(15));
  return r;
}

// Reads every field whatever the marker holds. Callers decide the kind through station_field
// first.
ShadowRecord unpack_shadow_record(const PredictionRecordBytes& bytes) {
  const std::uint8_t* rec = bytes.data();
  ShadowRecord r;
  r.time = get_f64(rec, kField1);
  r.other_time = get_f64(rec, kField2);
  r.umbral_duration_days = get_f64(rec, kField3);
  for (std::size_t i = 0; i < 3; ++i) {
    r.action_change[i] = get_f64(rec, kField4 + 8 * i);
    r.angle_change[i] = get_f64(rec, kField5 + 8 * i);
  }
  r.phase_length_days = get_f32(rec, kField6);
  r.fraction_sum = get_f32(rec, kField7);
  r.occulted_length_days = get_f32(rec, kField7 + 4);
  r.entry_phase_points = get_f32(rec, kField7 + 8);
  r.marker = get_i16(rec, int_field(10));
  r.boundary = get_i16(rec, int_field(11));
  r.ingress_record = get_i16(rec, int_field(12));
  r.egress_record = get_i16(rec, int_field(13));
  r.umbra_points = get_i16(rec, int_field(14));
  r.serial = get_i16(rec, int_field(15));
  return r;
}

// Reads only bytes 88-89, which is enough to choose between the two unpack functions.
std::int16_t station_field(const PredictionRecordBytes& bytes) {
  return get_i16(bytes.data(), int_field(10));
}

// Numbers up to kMaxPredictionRecords pass. A value of 32768 stops the run, since the shadow
// records' 16-bit record number fields could not hold it.
void check_prediction_record_number(std::int32_t n) {
  if (n > kMaxPredictionRecords) {
    stop_program("ZEKL.DAT: more than 32767 records cannot be numbered (record " +
                 std::to_string(n) + ")");
  }
}

void create_prediction_file(DirectRecordFile& file, const std::string& file_name) {
  // The lookup ignores letter case. The screen line appears whichever name the new file is written
  // under.
  if (file_exists_nocase(kPredictionFileName)) {
    screen().say("  old file  ZEKL.DAT  is erased");
    // Written under a work name, the new file takes the old one's place
    // only when it is complete: until then the old file stays, so that a
    // run stopped on the way leaves it as it was.
    if (file_name == kPredictionFileName) delete_file_nocase(kPredictionFileName);
  }
  // Handing over the layout lets the file check the reals of each record it is given.
  file.create(file_name, kPredictionRecordLength, WriteMode::kDirect, &kPredictionRecordReals);
}

void write_prediction_file_record(DirectRecordFile& file, std::int32_t n,
                                  const PredictionRecordBytes& bytes) {
  // The length is checked before the number, so a file of the wrong length is a FileError even for
  // a number that would also stop the run.
  check_record_length(file, "write");
  check_prediction_record_number(n);
  file.write(n, bytes.data());
}

void write_prediction_record(DirectRecordFile& file, std::int32_t n, const PredictionRecord& record) {
  PredictionRecordBytes bytes;
  pack_prediction_record(record, bytes);
  write_prediction_file_record(file, n, bytes);
}

void write_shadow_record(DirectRecordFile& file, std::int32_t n, const ShadowRecord& record) {
  PredictionRecordBytes bytes;
  pack_shadow_record(record, bytes);
  write_prediction_file_record(file, n, bytes);
}

bool read_prediction_file_record(DirectRecordFile& file, std::int32_t n,
                                 PredictionRecordBytes& bytes) {
  check_record_length(file, "read");
  // The file's own result, false past the end, is passed on unchanged.
  return file.read(n, bytes.data());
}

namespace {

// Plausible ranges of the fields (see the header).
constexpr double kShortestRangeM = 1.0e5;
constexpr double kLongestRangeM = 1.0e8;
constexpr double kLargestActionCorrection = 100.0;
constexpr double kLargestAngleCorrectionRad = kTwoPi;
constexpr double kLargestDut1Days = 1.0e-5;
constexpr double kLargestDisplacementM = 10.0;
constexpr double kLongestUmbraDays = 1.0;
constexpr double kLargestShadowQuantity = 1.0e5;

// fabs of NaN compares false, so a NaN field counts as damage, and an infinity exceeds every
// bound.
bool within(double value, double largest_magnitude) { return std::fabs(value) <= largest_magnitude; }  // false for NaN

}  // namespace

PredictionRecordDamage prediction_record_damage(const PredictionRecordBytes& bytes) {
  const std::uint8_t* rec = bytes.data();
  auto damage = [](int field, const char* what, double value) { return PredictionRecordDamage{field, what, value}; };
  const bool shadow = station_field(bytes) == kShadowRecordMarker;
  if (shadow) {
    const ShadowRecord r = unpack_shadow_record(bytes);
    // In a shadow record each umbra time is judged alone. In a prediction record, fields 1 and 2
    // are judged only as their sum and reported as field 1, "epoch".
    if (!plausible_mjd(r.time)) return damage(1, "umbra time", r.time);
    if (!plausible_mjd(r.other_time)) return damage(2, "umbra time", r.other_time);
    // The test is written as a negated conjunction so that NaN, which fails both comparisons, is
    // damage. Exactly 0 or 1 day passes.
    if (!(r.umbral_duration_days >= 0.0 && r.umbral_duration_days <= kLongestUmbraDays))
      return damage(3, "umbral duration", r.umbral_duration_days);
  } else {
    const double epoch = get_f64(rec, kField1) + get_f64(rec, kField2);
    if (!plausible_mjd(epoch)) return damage(1, "epoch", epoch);
    const double range = get_f64(rec, kField3);
    if (!(range >= kShortestRangeM && range <= kLongestRangeM)) return damage(3, "range", range);
  }
  // Action and angle are checked in pairs per component. With a bad action[1] and a bad angle[0],
  // the angle (field 5) is reported, since it is met at i = 0.
  for (std::size_t i = 0; i < 3; ++i) {
    const double action = get_f64(rec, kField4 + 8 * i), angle = get_f64(rec, kField5 + 8 * i);
    if (!within(action, kLargestActionCorrection)) return damage(4, "action correction", action);
    if (!within(angle, kLargestAngleCorrectionRad)) return damage(5, "angle correction", angle);
  }
  const double field6 = get_f32(rec, kField6);
  // Field 6 is a length of 0 to 1 day in a shadow record, but a signed UT1 correction within 1e-5
  // day in a prediction record.
  if (shadow) {
    if (!(field6 >= 0.0 && field6 <= kLongestUmbraDays)) return damage(6, "penumbral phase length", field6);
  } else if (!within(field6, kLargestDut1Days)) {
    return damage(6, "UT1 correction", field6);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const double value = get_f32(rec, kField7 + 4 * i);
    if (shadow ? !within(value, kLargestShadowQuantity) : !within(value, kLargestDisplacementM)) {
      // Component i is reported as field 7 + i, so the value at offset 84 is field 9.
      return damage(7 + static_cast<int>(i), shadow ? "shadow quantity" : "station displacement", value);
    }
  }
  // A field of 0 means every check passed.
  return {};
}

std::string damaged_prediction_record_line(std::int32_t record, const PredictionRecordDamage& damage) {
  // Only a prediction record's epoch gets the MJD wording. A shadow record's field 1, named "umbra
  // time", takes the general line.
  if (damage.field == 1 && std::string(damage.what) == "epoch") {
    return format_line("(1X,'record',I6,' of ZEKL.DAT: the epoch',1PE12.4,' is not a plausible MJD:',"
                       "' the record is skipped')",
                       {record, Reported{damage.value}});
  }
  return format_line("(1X,'record',I6,' of ZEKL.DAT: field',I3,' (',A,')',1PE12.4,' lies outside its',"
                     "' plausible range: the record is skipped')",
                     {record, damage.field, damage.what, Reported{damage.value}});
}

void refuse_empty_prediction_file(const std::string& consequence) {
  // A missing file, or one whose size cannot be read, is left to the readers. Only a size of
  // exactly 0 stops the run.
  const std::optional<std::string> path = find_file_nocase(kPredictionFileName);
  if (!path) return;
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(*path, error);
  if (!error && bytes == 0) {
    stop_program_with_hint(std::string(kPredictionFileName) + " is empty: " + consequence,
                           "run ZEKL first: it writes ZEKL.DAT");
  }
}

}  // namespace slr
