#include "record_files/direct_record_file.hpp"

#include <gtest/gtest.h>

#include "testing/temp_directory.hpp"

namespace slr {
namespace {

TEST(DirectRecordFile, RecordsAtFixedOffsets) {
  testing::TempDirectory dir;
  DirectRecordFile f;
  f.create("ZEKL.DAT", 100);
  std::uint8_t rec[100] = {};
  for (int n = 1; n <= 3; ++n) {
    put_i16(rec, 0, static_cast<std::int16_t>(n));
    put_f64(rec, 2, n * 1.5);
    f.write(n, rec);
  }
  EXPECT_EQ(f.record_count(), 3);
  put_i16(rec, 0, 22);
  f.write(2, rec);  // replaced in place
  f.write(5, rec);  // record 4 filled with zeros
  EXPECT_EQ(f.record_count(), 5);
  f.close();

  const auto bytes = testing::read_bytes("ZEKL.DAT");
  ASSERT_EQ(bytes.size(), 500u);
  EXPECT_EQ(bytes[100], 22);
  EXPECT_EQ(bytes[200], 3);
  EXPECT_EQ(bytes[300], 0);

  ASSERT_TRUE(f.open_existing("zekl.dat", 100));
  ASSERT_TRUE(f.read(3, rec));
  EXPECT_EQ(get_i16(rec, 0), 3);
  EXPECT_EQ(get_f64(rec, 2), 4.5);
  EXPECT_FALSE(f.read(6, rec));
  EXPECT_FALSE(f.read(0, rec));
  f.close(false);
  EXPECT_FALSE(f.open_existing("ZEKL.DAT", 100));
}

TEST(DirectRecordFile, FieldPackingIsLittleEndian) {
  std::uint8_t rec[16] = {};
  put_i16(rec, 0, -2);
  put_i32(rec, 2, 0x01020304);
  put_f32(rec, 6, 1.0f);
  EXPECT_EQ(rec[0], 0xFE);
  EXPECT_EQ(rec[1], 0xFF);
  EXPECT_EQ(rec[2], 0x04);
  EXPECT_EQ(rec[5], 0x01);
  EXPECT_EQ(rec[9], 0x3F);
  EXPECT_EQ(rec[8], 0x80);
  EXPECT_EQ(get_i32(rec, 2), 0x01020304);
  EXPECT_EQ(get_f32(rec, 6), 1.0f);
}

}  // namespace
}  // namespace slr
