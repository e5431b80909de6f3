#include "record_files/direct_record_file.hpp"

#include <gtest/gtest.h>

#include <vector>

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

// Reading and writing in any order, with the layer keeping its own
// position: every record read back is the one last written there.
TEST(DirectRecordFile, MixedReadsAndWritesInAnyOrder) {
  testing::TempDirectory dir;
  DirectRecordFile f;
  f.create("WORK.DAT", 8);
  std::uint8_t rec[8] = {};
  std::vector<std::int32_t> value(41, 0);
  const std::int32_t order[] = {1, 2, 3, 3, 1, 7, 4, 5, 6, 8, 2, 9, 10, 40, 20, 21, 22, 5};
  std::int32_t step = 0;
  for (std::int32_t n : order) {
    ++step;
    if (n <= f.record_count() && step % 3 == 0) {
      ASSERT_TRUE(f.read(n, rec));
      EXPECT_EQ(get_i32(rec, 0), value[static_cast<std::size_t>(n)]) << "record " << n;
    }
    put_i32(rec, 0, 1000 * step + n);
    f.write(n, rec);
    value[static_cast<std::size_t>(n)] = 1000 * step + n;
    for (std::int32_t k = 1; k <= f.record_count(); ++k) {
      ASSERT_TRUE(f.read(k, rec));
      EXPECT_EQ(get_i32(rec, 0), value[static_cast<std::size_t>(k)]) << "record " << k << " after step " << step;
    }
  }
  EXPECT_EQ(f.record_count(), 40);
  f.close();
  EXPECT_EQ(testing::read_bytes("WORK.DAT").size(), 320u);
}

// A file whose last record is incomplete (its writer was interrupted)
// shows the bytes after its last whole record.
TEST(DirectRecordFile, IncompleteLastRecordIsSeen) {
  testing::TempDirectory dir;
  testing::write_bytes("ZEKL.DAT", std::vector<unsigned char>(250, 1));
  DirectRecordFile f;
  ASSERT_TRUE(f.open_existing("ZEKL.DAT", 100));
  EXPECT_EQ(f.record_count(), 2);
  EXPECT_EQ(f.trailing_bytes(), 50u);
}

// A replaced file takes its name only when it is complete: a file dropped
// or unwound leaves the old one.
TEST(DirectRecordFile, ReplaceModeLeavesTheOldFileUntilClosed) {
  testing::TempDirectory dir;
  testing::write_bytes("ZEKL.DAT", std::vector<unsigned char>(100, 7));
  std::uint8_t rec[100] = {};
  {
    DirectRecordFile f;
    f.create("ZEKL.DAT", 100, WriteMode::kReplace);
    f.write(1, rec);
    f.write(2, rec);
    EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), std::vector<unsigned char>(100, 7));
  }  // unwound without close
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), std::vector<unsigned char>(100, 7));
  DirectRecordFile f;
  f.create("ZEKL.DAT", 100, WriteMode::kReplace);
  f.write(1, rec);
  f.write(2, rec);
  f.close();
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), std::vector<unsigned char>(200, 0));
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
