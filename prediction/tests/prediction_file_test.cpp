// ZEKL.DAT records: written through the file layer, read back by a reader
// written here from the byte table (fixed offsets, memcpy), and the 16-bit
// record-number limit.
#include "prediction/prediction_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <fstream>
#include <vector>

#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

// Independent decoding of one 100-byte record.
template <typename T>
T field_at(const std::vector<unsigned char>& file, std::size_t record, std::size_t offset) {
  // Record numbers are 1-based and each record is 100 bytes, so record 2 starts at byte 100;
  // memcpy avoids unaligned reads.
  T v;
  std::memcpy(&v, file.data() + (record - 1) * 100 + offset, sizeof v);
  return v;
}

// A normal point whose fields each have a distinct value, so a field written at the wrong offset
// shows up as a mismatch.
PredictionRecord sample_point(double day, double fraction, std::int16_t station) {
  PredictionRecord r;
  r.mjd_day = day;
  r.day_fraction = fraction;
  r.range_m = 5912345.678125;
  r.action_correction = {1.5e-7, -2.25e-9, 3.0e-11};
  r.angle_correction = {-4.0e-6, 5.5e-7, -6.125e-8};
  r.dut1_days = -1.25e-8f;
  r.displacement_m = {0.125f, -0.0625f, 0.25f};
  r.station = station;
  r.wavelength_angstrom = 5320;
  r.refraction_indicator = 1;
  r.pressure_dmbar = 10132;
  r.humidity_percent = 57;
  r.temperature_dK = 2931;
  return r;
}

// Three records are written and the second is rewritten; the exact 300-byte size shows the rewrite
// replaced record 2 instead of appending.
TEST(PredictionFile, RecordsReadBackFromTheByteTable) {
  testing::TempDirectory dir;
  ShadowRecord ingress;
  ingress.time = 50001.25;
  ingress.other_time = 50001.27;
  ingress.umbral_duration_days = 0.02;
  ingress.action_change = {1.0e-9, 2.0e-9, 3.0e-9};
  ingress.angle_change = {4.0e-7, 5.0e-7, 6.0e-7};
  ingress.phase_length_days = 0.0005f;
  ingress.fraction_sum = 5.0f;
  ingress.occulted_length_days = 0.00025f;
  ingress.entry_phase_points = 2.0f;
  ingress.boundary = 1;
  ingress.ingress_record = 2;
  ingress.egress_record = 3;
  ingress.umbra_points = 0;
  ingress.serial = 7;
  {
    DirectRecordFile file;
    create_prediction_file(file);
    write_prediction_record(file, 1, sample_point(50001, 0.125, 7839));
    write_shadow_record(file, 2, ingress);
    write_prediction_record(file, 3, sample_point(50001, 0.5, 1863));
    // The ingress record is rewritten in place once its egress is known.
    ingress.egress_record = 4;
    // Record 2 is written again at the same number with the updated egress record and umbra point
    // count.
    ingress.umbra_points = 1;
    write_shadow_record(file, 2, ingress);
    file.close();
  }
  const auto bytes = testing::read_bytes("ZEKL.DAT");
  ASSERT_EQ(bytes.size(), 300u);

  // EXPECT_EQ on doubles is meant: the bytes are copied bit for bit, so the values must match
  // exactly.
  EXPECT_EQ(field_at<double>(bytes, 1, 0), 50001.0);
  EXPECT_EQ(field_at<double>(bytes, 1, 8), 0.125);
  EXPECT_EQ(field_at<double>(bytes, 1, 16), 5912345.678125);
  EXPECT_EQ(field_at<double>(bytes, 1, 24), 1.5e-7);
  EXPECT_EQ(field_at<double>(bytes, 1, 32), -2.25e-9);
  EXPECT_EQ(field_at<double>(bytes, 1, 40), 3.0e-11);
  EXPECT_EQ(field_at<double>(bytes, 1, 48), -4.0e-6);
  EXPECT_EQ(field_at<double>(bytes, 1, 56), 5.5e-7);
  EXPECT_EQ(field_at<double>(bytes, 1, 64), -6.125e-8);
  EXPECT_EQ(field_at<float>(bytes, 1, 72), -1.25e-8f);
  EXPECT_EQ(field_at<float>(bytes, 1, 76), 0.125f);
  EXPECT_EQ(field_at<float>(bytes, 1, 80), -0.0625f);
  EXPECT_EQ(field_at<float>(bytes, 1, 84), 0.25f);
  EXPECT_EQ(field_at<std::int16_t>(bytes, 1, 88), 7839);
  EXPECT_EQ(field_at<std::int16_t>(bytes, 1, 90), 5320);
  EXPECT_EQ(field_at<std::int16_t>(bytes, 1, 92), 1);
  EXPECT_EQ(field_at<std::int16_t>(bytes, 1, 94), 10132);
  EXPECT_EQ(field_at<std::int16_t>(bytes, 1, 96), 57);
  EXPECT_EQ(field_at<std::int16_t>(bytes, 1, 98), 2931);

  // Record 2 starts at byte 100.
  EXPECT_EQ(field_at<double>(bytes, 2, 0), 50001.25);
  EXPECT_EQ(field_at<double>(bytes, 2, 8), 50001.27);
  EXPECT_EQ(field_at<double>(bytes, 2, 16), 0.02);
  // Offset 40 is the third action change and offset 48 the first angle change.
  EXPECT_EQ(field_at<double>(bytes, 2, 40), 3.0e-9);
  EXPECT_EQ(field_at<double>(bytes, 2, 48), 4.0e-7);
  EXPECT_EQ(field_at<float>(bytes, 2, 72), 0.0005f);
  EXPECT_EQ(field_at<float>(bytes, 2, 76), 5.0f);
  EXPECT_EQ(field_at<float>(bytes, 2, 80), 0.00025f);
  EXPECT_EQ(field_at<float>(bytes, 2, 84), 2.0f);
  // Station 11, then the boundary code, ingress record, egress record, umbra points and serial;
  // the 4 and the 1 prove the rewritten values reached the file.
  const std::int16_t shadow_ints[6] = {11, 1, 2, 4, 1, 7};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(field_at<std::int16_t>(bytes, 2, 88 + 2 * static_cast<std::size_t>(k)), shadow_ints[k]) << k;
  }
  EXPECT_EQ(field_at<double>(bytes, 3, 8), 0.5);
  EXPECT_EQ(field_at<std::int16_t>(bytes, 3, 88), 1863);
}

TEST(PredictionFile, PackedRecordsUnpackUnchangedAndClassifyByStation) {
  const PredictionRecord p = sample_point(49999, 0.999, 1000);
  PredictionRecordBytes bytes;
  pack_prediction_record(p, bytes);
  const PredictionRecord q = unpack_prediction_record(bytes);
  // Packing followed by unpacking must return every field unchanged.
  EXPECT_EQ(q.epoch(), p.epoch());
  EXPECT_EQ(q.range_m, p.range_m);
  EXPECT_EQ(q.action_correction, p.action_correction);
  EXPECT_EQ(q.angle_correction, p.angle_correction);
  EXPECT_EQ(q.displacement_m, p.displacement_m);
  EXPECT_EQ(q.dut1_days, p.dut1_days);
  EXPECT_EQ(q.temperature_dK, p.temperature_dK);

  struct Case {
    std::int16_t station;
    PredictionRecordKind kind;
  };
  // 11 marks a shadow record, 1000 and above a normal point, negative stations a rejected one, and
  // 0 or 999 neither.
  const Case cases[] = {{11, PredictionRecordKind::kShadow},
                        {1000, PredictionRecordKind::kNormalPoint},
                        {7839, PredictionRecordKind::kNormalPoint},
                        {-17839, PredictionRecordKind::kRejected},
                        {-11000, PredictionRecordKind::kRejected},
                        {0, PredictionRecordKind::kOther},
                        {999, PredictionRecordKind::kOther}};
  for (const Case& c : cases) {
    EXPECT_EQ(prediction_record_kind(c.station), c.kind) << c.station;
  }
  // station_field reads the station straight from the packed bytes without unpacking the whole
  // record.
  EXPECT_EQ(station_field(bytes), 1000);
}

TEST(PredictionFile, ReadingBeyondTheLastRecordIsEndOfFile) {
  testing::TempDirectory dir;
  DirectRecordFile file;
  create_prediction_file(file);
  write_prediction_record(file, 1, sample_point(50000, 0.1, 7080));
  PredictionRecordBytes bytes;
  ASSERT_TRUE(read_prediction_file_record(file, 1, bytes));
  EXPECT_EQ(unpack_prediction_record(bytes).station, 7080);
  // Reading past the last record returns false instead of throwing.
  EXPECT_FALSE(read_prediction_file_record(file, 2, bytes));
}

TEST(PredictionFile, OldFileIsErasedWithAScreenLine) {
  testing::TempDirectory dir;
  // An old file of 500 bytes, not a whole number of records, filled with 0xAB.
  testing::write_bytes("zekl.dat", std::vector<unsigned char>(500, 0xAB));
  ::testing::internal::CaptureStdout();
  DirectRecordFile file;
  create_prediction_file(file);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Creation announces the erasure on standard output; flushing stdout first keeps the line from
  // being lost in a buffer.
  EXPECT_NE(out.find("  old file  ZEKL.DAT  is erased"), std::string::npos) << out;
  EXPECT_EQ(file.record_count(), 0);
  write_prediction_record(file, 1, sample_point(50000, 0.1, 7080));
  file.close();
  // After one write the file holds exactly one record, so none of the old bytes survive.
  EXPECT_EQ(testing::read_bytes(file.name()).size(), 100u);
}

// A record number above 32767 would wrap in the 16-bit fields: the write
// stops the run before the file grows.
TEST(PredictionFile, RecordNumbersAbove32767StopTheRun) {
  testing::TempDirectory dir;
  DirectRecordFile file;
  create_prediction_file(file);
  ShadowRecord s;
  s.ingress_record = 32767;
  s.egress_record = 32767;
  // Record 32767 is the largest number the 16-bit fields can hold and is still written.
  write_shadow_record(file, 32767, s);
  EXPECT_EQ(file.record_count(), 32767);
  try {
    // Writing record 32768 must raise ProgramStop; reaching FAIL means it was written.
    write_prediction_record(file, 32768, sample_point(50000, 0.1, 7080));
    FAIL() << "record 32768 was written";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_code(), kExitStopped);
    EXPECT_NE(stop.message().find("32767"), std::string::npos);
  }
  // The failed write left the file at 32767 records, and the last record is still readable with
  // its fields intact.
  EXPECT_EQ(file.record_count(), 32767);
  PredictionRecordBytes bytes;
  ASSERT_TRUE(read_prediction_file_record(file, 32767, bytes));
  EXPECT_EQ(unpack_shadow_record(bytes).egress_record, 32767);
}

TEST(PredictionFile, FileOfAnotherRecordLengthIsRefused) {
  testing::TempDirectory dir;
  DirectRecordFile file;
  // A file created with 44-byte records is refused by both write and read with FileError.
  file.create("ZEKL.DAT", 44);
  EXPECT_THROW(write_prediction_record(file, 1, sample_point(50000, 0.1, 7080)), FileError);
  PredictionRecordBytes bytes;
  EXPECT_THROW(read_prediction_file_record(file, 1, bytes), FileError);
}

// Plausible ranges of the fields: a sound record of each kind, then one
// field at a time just inside and just outside its range (and not a number).
TEST(PredictionFile, DamagedFieldsAreFoundByTheirPlausibleRanges) {
  PredictionRecord point;
  point.mjd_day = 49800.0;
  point.day_fraction = 0.25;
  point.range_m = 6.0e6;
  point.station = 7090;
  ShadowRecord shadow;
  shadow.time = 49800.1;
  shadow.other_time = 49800.12;
  shadow.umbral_duration_days = 0.02;
  shadow.phase_length_days = 0.001f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool shadow;
    std::size_t offset;
    bool single;  // a 32-bit field
    double value;
    int field;    // expected: 0 sound
  };
  // Each case gives the record kind, the byte offset, whether the field is a float, the value put
  // there and the expected damage field. Examples: day 87999 is sound while 35999 and 88000 are
  // not; a range of 1e5 or 1e8 passes while 9.9e4, 1.01e8 and a negative range are flagged; offset
  // 40 reports field 4 and offsets 48 to 64 field 5.
  const Case cases[] = {
      {false, 0, false, 35999.0, 1},  {false, 0, false, 87999.0, 0},   {false, 0, false, 88000.0, 1},
      {false, 8, false, nan, 1},      {false, 16, false, 1.0e5, 0},    {false, 16, false, 9.9e4, 3},
      {false, 16, false, 1.0e8, 0},   {false, 16, false, 1.01e8, 3},   {false, 16, false, -6.0e6, 3},
      {false, 24, false, 100.0, 0},   {false, 40, false, -100.5, 4},   {false, 48, false, 6.28, 0},
      {false, 64, false, 1e300, 5},   {false, 56, false, nan, 5},      {false, 72, true, 1e-5, 0},
      {false, 72, true, 2e-5, 6},     {false, 76, true, -10.0, 0},     {false, 84, true, 10.5, 9},
      {false, 80, true, nan, 8},      {true, 0, false, 1e300, 1},      {true, 8, false, 12.0, 2},
      {true, 16, false, -0.01, 3},    {true, 16, false, 1.5, 3},       {true, 16, false, 1.0, 0},
      {true, 32, false, 1e300, 4},    {true, 72, true, 1.0, 0},        {true, 72, true, -0.001, 6},
      {true, 84, true, 99999.0, 0},   {true, 76, true, 2e5, 7},
  };
  for (const Case& c : cases) {
    // Names each case in failure output by offset, record kind and value.
    SCOPED_TRACE(std::to_string(c.offset) + (c.shadow ? " shadow " : " point ") + std::to_string(c.value));
    PredictionRecordBytes bytes;
    if (c.shadow) {
      pack_shadow_record(shadow, bytes);
    } else {
      pack_prediction_record(point, bytes);
    }
    // Every case starts from a freshly packed sound record, so only the one field written next can
    // be damaged.
    EXPECT_FALSE(prediction_record_damage(bytes).damaged());
    if (c.single) {
      put_f32(bytes.data(), c.offset, static_cast<float>(c.value));
    } else {
      put_f64(bytes.data(), c.offset, c.value);
    }
    const PredictionRecordDamage damage = prediction_record_damage(bytes);
    // Field 0 means the changed value stays inside its plausible range.
    EXPECT_EQ(damage.field, c.field);
  }
  // The line that names one.
  PredictionRecordBytes bytes;
  pack_prediction_record(point, bytes);
  put_f64(bytes.data(), 64, 1e300);
  // The line gives the record number, the field number and name, the value in a
  // mantissa-and-exponent form, and says the record is skipped.
  EXPECT_EQ(damaged_prediction_record_line(3426, prediction_record_damage(bytes)),
            " record  3426 of ZEKL.DAT: field  5 (angle correction)  1.0000+300 lies outside its plausible range:"
            " the record is skipped");
}

}  // namespace
}  // namespace slr
