// The prediction file ZEKL.DAT: a direct record file of 100-byte records in
// time order, one prediction record per normal point and two shadow records
// (ingress, egress) per eclipse, told apart by the station field (bytes
// 88-89): 11 marks a shadow record, 1000 and above a normal point, -11000 and
// below a point rejected by the orbit improvement (-10000 - station).
//
// Records are packed field by field, little-endian, without padding:
//
//   offset  type        prediction record            shadow record
//    0      f64         MJD day                       T_ui (ingress) / T_uo (egress)
//    8      f64         day fraction (TT)             T_uo / T_ui
//   16      f64         one-way range, m              umbral duration T_uo - T_ui, d
//   24      3 x f64     action corrections            action change across the umbra
//   48      3 x f64     angle corrections, rad        angle change across the umbra
//   72      f32         zonal-tide UT1 correction, d  penumbral phase length, d
//   76      3 x f32     station displacement, m       fraction sum, occulted length (d),
//                                                     normal points in the entry phase
//   88      i16         station (>= 1000)             11
//   90      i16         wavelength, Angstrom          1 ingress / 2 egress
//   92      i16         refraction indicator          ingress record number
//   94      i16         pressure, 0.1 mbar            egress record number
//   96      i16         humidity, %                   normal points in the umbra
//   98      i16         temperature, 0.1 K            eclipse serial number
//
// Record numbers are 16-bit in the shadow records, so the file holds at most
// 32767 records; every write checks the number first.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "record_files/direct_record_file.hpp"

namespace slr {

constexpr std::size_t kPredictionRecordLength = 100;
constexpr std::int32_t kMaxPredictionRecords = 32767;
constexpr std::int16_t kShadowRecordMarker = 11;
constexpr const char* kPredictionFileName = "ZEKL.DAT";

using PredictionRecordBytes = std::array<std::uint8_t, kPredictionRecordLength>;

// One normal point (fields 1-3 and 6-15 are those of the prepared observation).
struct PredictionRecord {
  double mjd_day = 0.0;                            // 1: MJD day of the epoch
  double day_fraction = 0.0;                       // 2: day fraction, TT
  double range_m = 0.0;                            // 3: observed one-way range, m
  std::array<double, 3> action_correction{};       // 4: mean-element action corrections
  std::array<double, 3> angle_correction{};        // 5: mean-element angle corrections, rad
  float dut1_days = 0.0f;                          // 6: zonal-tide UT1 correction, days
  std::array<float, 3> displacement_m{};           // 7-9: station displacement (inertial), m
  std::int16_t station = 0;                        // 10: station number, >= 1000
  std::int16_t wavelength_angstrom = 0;            // 11: 0 = not given
  std::int16_t refraction_indicator = 0;           // 12
  std::int16_t pressure_dmbar = 0;                 // 13: 0.1 mbar
  std::int16_t humidity_percent = 0;               // 14
  std::int16_t temperature_dK = 0;                 // 15: 0.1 K

  double epoch() const { return mjd_day + day_fraction; }
};

// One boundary of an eclipse's umbral phase. Times are MJD (TT), lengths days.
// The approximation pass later puts radiation-pressure corrections at T_ui
// into fields 7-9 (actions in the ingress, angles in the egress record).
struct ShadowRecord {
  double time = 0.0;                        // 1: T_ui (ingress) or T_uo (egress)
  double other_time = 0.0;                  // 2: T_uo (ingress) or T_ui (egress)
  double umbral_duration_days = 0.0;        // 3: T_uo - T_ui
  std::array<double, 3> action_change{};    // 4
  std::array<double, 3> angle_change{};     // 5
  float phase_length_days = 0.0f;           // 6: T_ui - T_pi (ingress), T_po - T_uo (egress)
  float fraction_sum = 0.0f;                // 7: trapezoid sum of the 11 visible fractions
  float occulted_length_days = 0.0f;        // 8: effective occulted length of the phase
  float entry_phase_points = 0.0f;          // 9: normal points in the entry phase (egress: 0)
  std::int16_t marker = kShadowRecordMarker;  // 10
  std::int16_t boundary = 1;                // 11: 1 ingress, 2 egress
  std::int16_t ingress_record = 0;          // 12: record number of the ingress record
  std::int16_t egress_record = 0;           // 13: record number of the egress record
  std::int16_t umbra_points = 0;            // 14: normal points with T_ui <= epoch <= T_uo
  std::int16_t serial = 0;                  // 15: eclipse serial number (SHAD.MOM order)
};

// Where the reals of a ZEKL.DAT record lie (nine doubles, four 32-bit
// reals) and their names by record kind: every program that writes ZEKL.DAT
// opens it with this layout, so that no value that is not a finite number
// enters it.
extern const RealFieldLayout kPredictionRecordReals;

enum class PredictionRecordKind { kNormalPoint, kShadow, kRejected, kOther };

// Kind of a record from its station field.
PredictionRecordKind prediction_record_kind(std::int16_t station);

void pack_prediction_record(const PredictionRecord& record, PredictionRecordBytes& bytes);
void pack_shadow_record(const ShadowRecord& record, PredictionRecordBytes& bytes);
PredictionRecord unpack_prediction_record(const PredictionRecordBytes& bytes);
ShadowRecord unpack_shadow_record(const PredictionRecordBytes& bytes);
std::int16_t station_field(const PredictionRecordBytes& bytes);

// Stops the run with a message when record number n cannot be numbered in
// the file's 16-bit fields (n > 32767).
void check_prediction_record_number(std::int32_t n);

// Creates ZEKL.DAT anew as a file of 100-byte records; an existing one is
// announced with the screen line "  old file  ZEKL.DAT  is erased". ZEKL
// writes it under a work name (file_name) that takes the name ZEKL.DAT
// only when the file is complete, and the old file stays until then;
// written under its own name, the old file is erased first.
void create_prediction_file(DirectRecordFile& file, const std::string& file_name = kPredictionFileName);

// Writes record n (1-based; n = count + 1 appends, an existing number is
// replaced in place). Stops the run before a number above 32767; a file of
// another record length is a FileError.
void write_prediction_file_record(DirectRecordFile& file, std::int32_t n,
                                  const PredictionRecordBytes& bytes);
void write_prediction_record(DirectRecordFile& file, std::int32_t n, const PredictionRecord& record);
void write_shadow_record(DirectRecordFile& file, std::int32_t n, const ShadowRecord& record);

// Reads record n; false when it lies beyond the end of the file.
bool read_prediction_file_record(DirectRecordFile& file, std::int32_t n,
                                 PredictionRecordBytes& bytes);

// --- Damaged records --------------------------------------------------------
//
// Plausible ranges of the fields, from what each one holds (a value outside
// is damage, not data; the values of real runs lie far inside):
//   prediction record: epoch (fields 1 + 2) an MJD of 1957-2100; one-way
//     range 1e5-1e8 m (a satellite 100 km to 100000 km from the station);
//     action corrections within +-100 action units and angle corrections
//     within +-2 pi rad (a periodic correction of a mean-element state; real
//     ones stay below 0.3); zonal-tide UT1 correction within +-1e-5 day
//     (0.86 s, the tides give a few ms); station displacement within +-10 m
//     per axis (solid tide and ocean loading give well under 1 m);
//   shadow record: both umbra times MJDs of 1957-2100; umbral duration and
//     penumbral phase length 0-1 day; changes across the umbra as the
//     corrections above; fields 7-9 (fraction sums, lengths, point counts or
//     radiation-pressure corrections) within +-1e5.
// Rejected points (station field below -10000) are judged like prediction
// records; readers pass them over anyway.
struct PredictionRecordDamage {
  int field = 0;             // 0: every field plausible; 1 for the epoch
  const char* what = "";     // the field's name in a message
  double value = 0.0;
  bool damaged() const { return field != 0; }
};
PredictionRecordDamage prediction_record_damage(const PredictionRecordBytes& bytes);

// The line that names a damaged record of ZEKL.DAT and says it is skipped,
// e.g. " record  3426 of ZEKL.DAT: field  5 (angle correction)  1.0000E+300
// lies outside its plausible range: the record is skipped".
std::string damaged_prediction_record_line(std::int32_t record, const PredictionRecordDamage& damage);

// Stops the run (exit code 2, second line "run ZEKL first: it writes
// ZEKL.DAT") when ZEKL.DAT exists but holds no byte: ZEKL never leaves it
// so, and no reader has anything to work on. `consequence` ends the first
// line ("nothing to correct; Approx.Dif is kept").
void refuse_empty_prediction_file(const std::string& consequence);

}  // namespace slr
