/*
 * Tests of SequentialRecordFile's byte framing. A file starts with the mark 0x4B and ends with
 * 0x82, and each record is split into blocks whose length byte stands both before and after the
 * payload, with 0x81 meaning a full 128-byte block that another block continues. Each test works
 * in a fresh TempDirectory: it writes with create, write and close, checks the raw bytes with
 * read_bytes, then reads them back with open_existing and either read or read_at_least plus
 * cursor. independent_records decodes the layout without the class under test, so the framing
 * checks do not rest on the reader they check.
 */
#include "record_files/sequential_record_file.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::read_bytes;
using testing::TempDirectory;
using testing::write_bytes;
using Bytes = std::vector<unsigned char>;

// An independent reader of the framing: returns the records of a file, or
// throws when the framing is broken. Written from the byte layout alone.
std::vector<Bytes> independent_records(const Bytes& file) {
  // The first byte must be the file mark; an empty file fails here as well.
  if (file.empty() || file[0] != 0x4B) throw std::runtime_error("no file mark");
  std::vector<Bytes> records;
  std::size_t i = 1;
  for (;;) {
    if (i >= file.size()) throw std::runtime_error("no end mark");
    // At the start of a record, 0x82 is the end mark and must be the file's last byte.
    if (file[i] == 0x82) {
      if (i + 1 != file.size()) throw std::runtime_error("bytes after end mark");
      return records;
    }
    Bytes rec;
    for (;;) {
      const unsigned L = file.at(i);
      // 0x81 stands for a full 128-byte block followed by another; any other byte is the block's
      // own length.
      const std::size_t n = L == 0x81 ? 128 : L;
      rec.insert(rec.end(), file.begin() + static_cast<long>(i) + 1, file.begin() + static_cast<long>(i + 1 + n));
      // The trailing length byte must repeat the lead one; at() throws std::out_of_range when the
      // file ends before it.
      if (file.at(i + 1 + n) != L) throw std::runtime_error("length bytes differ");
      // Step past lead, payload and trail: for a lead of 0x05, i advances by 7.
      i += n + 2;
      // Only a 0x81 block continues the record, so the last block may hold 0 bytes.
      if (L != 0x81) break;
    }
    records.push_back(rec);
  }
}

TEST(SequentialRecordFile, ExampleRecordOfInt16AndDouble) {
  TempDirectory dir;
  SequentialRecordFile f;
  f.create("EX.DAT");
  f.write(RecordBuilder().i16(5).f64(1.0));
  f.close();
  // The bytes are the mark, lead 10, the int16 5 and the double 1.0, both little-endian, trail 10,
  // and the end mark.
  const Bytes expected = {0x4B, 0x0A, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x0A, 0x82};
  EXPECT_EQ(read_bytes("EX.DAT"), expected);

  ASSERT_TRUE(f.open_existing("ex.dat"));  // names match without regard to case
  ASSERT_TRUE(f.read_at_least(10));
  RecordCursor c = f.cursor();
  EXPECT_EQ(c.i16(), 5);
  EXPECT_EQ(c.f64(), 1.0);
  // At end of file read_at_least returns false rather than throwing.
  EXPECT_FALSE(f.read_at_least(0));
  EXPECT_FALSE(f.read_at_least(0));  // end of file is reported again
}

TEST(SequentialRecordFile, EmptyFileIsTwoMarks) {
  TempDirectory dir;
  SequentialRecordFile f;
  f.create("E.DAT");
  f.close();
  EXPECT_EQ(read_bytes("E.DAT"), (Bytes{0x4B, 0x82}));
  ASSERT_TRUE(f.open_existing("E.DAT"));
  std::vector<std::uint8_t> rec;
  EXPECT_FALSE(f.read(rec));
}

TEST(SequentialRecordFile, BlockFramingOfRecordLengths) {
  struct Case {
    std::size_t size;
    Bytes framing;  // the length bytes in order, each block's lead and trail
  };
  // 128 bytes still fit one 0x80 block; 129 needs a continued block plus 1; 300 is 128 + 128 + 44
  // (0x2C).
  const Case cases[] = {
      {0, {0x00, 0x00}},
      {1, {0x01, 0x01}},
      {128, {0x80, 0x80}},
      {129, {0x81, 0x81, 0x01, 0x01}},
      {256, {0x81, 0x81, 0x80, 0x80}},
      {300, {0x81, 0x81, 0x81, 0x81, 0x2C, 0x2C}},
  };
  for (const Case& c : cases) {
    TempDirectory dir;
    Bytes payload(c.size);
    // Varied bytes, so a payload shifted or cut at a block edge does not compare equal.
    for (std::size_t k = 0; k < c.size; ++k) payload[k] = static_cast<unsigned char>(k * 7 + 3);
    SequentialRecordFile f;
    f.create("R.DAT");
    f.write(payload.data(), payload.size());
    f.close();
    const Bytes file = read_bytes("R.DAT");
    // Two marks, the payload, and two length bytes for each block.
    ASSERT_EQ(file.size(), 2 + c.size + c.framing.size()) << c.size;
    // Collect the length bytes by walking the blocks.
    Bytes framing;
    std::size_t i = 1;
    // Walks the blocks the same way independent_records does, taking each lead and its trail at i
    // + n + 1.
    while (file[i] != 0x82) {
      const std::size_t n = file[i] == 0x81 ? 128 : file[i];
      framing.push_back(file[i]);
      framing.push_back(file[i + n + 1]);
      i += n + 2;
    }
    EXPECT_EQ(framing, c.framing) << c.size;
    const auto records = independent_records(file);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], payload);
    ASSERT_TRUE(f.open_existing("R.DAT"));
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(f.read(back));
    EXPECT_EQ(Bytes(back.begin(), back.end()), payload) << c.size;
  }
}

TEST(SequentialRecordFile, ReadsHandMadeFileWithEmptyFinalBlock) {
  TempDirectory dir;
  // A 128-byte record written as a full continued block plus an empty last
  // block, then a 2-byte record.
  Bytes file = {0x4B, 0x81};
  for (int k = 0; k < 128; ++k) file.push_back(static_cast<unsigned char>(k));
  // Trail 0x81, an empty last block 00 00, then a 2-byte record holding 0x1234 little-endian, and
  // the end mark.
  file.insert(file.end(), {0x81, 0x00, 0x00, 0x02, 0x34, 0x12, 0x02, 0x82});
  write_bytes("H.DAT", file);
  SequentialRecordFile f;
  ASSERT_TRUE(f.open_existing("H.DAT"));
  std::vector<std::uint8_t> rec;
  ASSERT_TRUE(f.read(rec));
  EXPECT_EQ(rec.size(), 128u);
  EXPECT_EQ(rec[127], 127);
  ASSERT_TRUE(f.read_at_least(2));
  EXPECT_EQ(f.cursor().i16(), 0x1234);
  EXPECT_FALSE(f.read(rec));
}

TEST(SequentialRecordFile, PartialReadSkipsRestOfRecord) {
  TempDirectory dir;
  SequentialRecordFile f;
  f.create("T.DAT");
  RecordBuilder term;
  for (int k = 1; k <= 9; ++k) term.i16(static_cast<std::int16_t>(k));
  for (int k = 1; k <= 4; ++k) term.f64(k * 0.5);
  term.chars("C");
  // 9 int16 values, 4 doubles and 1 char: 18 + 32 + 1 = 51 bytes.
  ASSERT_EQ(term.size(), 51u);
  f.write(term);
  f.write(RecordBuilder().i32(-7));
  f.close();
  ASSERT_TRUE(f.open_existing("T.DAT"));
  // Only 18 of the 51 bytes are read, so the next read must skip the other 33 and land on the i32
  // record.
  ASSERT_TRUE(f.read_at_least(18));
  RecordCursor c = f.cursor();
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(c.i16(), k);
  ASSERT_TRUE(f.read_at_least(4));
  EXPECT_EQ(f.cursor().i32(), -7);
}

TEST(SequentialRecordFile, OverReadIsFileError) {
  TempDirectory dir;
  SequentialRecordFile f;
  f.create("S.DAT");
  f.write(RecordBuilder().f64(1).f64(2));
  f.close();
  ASSERT_TRUE(f.open_existing("S.DAT"));
  try {
    // The record holds 16 bytes, so asking for 24 must raise a FileError naming the operation and
    // the file.
    f.read_at_least(24);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.operation(), "read");
    EXPECT_EQ(e.file(), "S.DAT");
  }
  ASSERT_TRUE(f.open_existing("S.DAT"));
  ASSERT_TRUE(f.read_at_least(16));
  RecordCursor c = f.cursor();
  c.f64();
  c.f64();
  // A cursor read past the record's 16 bytes throws as well.
  EXPECT_THROW(c.f64(), FileError);
}

TEST(SequentialRecordFile, RewindRereadsAndWritingAfterRewindReplaces) {
  TempDirectory dir;
  SequentialRecordFile f;
  f.create("W.DAT");
  f.write(RecordBuilder().i16(1));
  f.write(RecordBuilder().i16(2));
  f.rewind();
  ASSERT_TRUE(f.read_at_least(2));
  EXPECT_EQ(f.cursor().i16(), 1);
  f.rewind();
  ASSERT_TRUE(f.read_at_least(2));
  EXPECT_EQ(f.cursor().i16(), 1);
  f.rewind();
  // A write after rewind replaces everything from that point, so only the record 9 remains.
  f.write(RecordBuilder().i16(9));
  f.close();
  const auto records = independent_records(read_bytes("W.DAT"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Bytes{9, 0}));
}

TEST(SequentialRecordFile, BrokenFilesAreFileErrors) {
  const Bytes broken[] = {
      {},                                   // empty file
      {0x4C, 0x82},                         // wrong file mark
      {0x4B, 0x02, 0x01, 0x02, 0x03, 0x82}, // trailing length differs
      {0x4B, 0x04, 0x01, 0x02},             // short record, truncated
      {0x4B, 0x02, 0x01, 0x02, 0x02},       // no end mark
      {0x4B, 0x81, 0x01},                   // truncated continued block
      {0x4B, 0x90, 0x00},                   // impossible length byte
  };
  for (const Bytes& file : broken) {
    TempDirectory dir;
    write_bytes("B.DAT", file);
    SequentialRecordFile f;
    ASSERT_TRUE(f.open_existing("B.DAT"));
    std::vector<std::uint8_t> rec;
    // Reads until the broken framing throws; for every case, reaching false without an error fails
    // the test.
    EXPECT_THROW({ while (f.read(rec)) {} }, FileError) << file.size();
  }
}

TEST(SequentialRecordFile, ReplaceModeKeepsOldFileUntilClosed) {
  TempDirectory dir;
  {
    SequentialRecordFile f;
    f.create("ZEKINIT.DAT");
    f.write(RecordBuilder().i16(1));
    f.close();
  }
  const Bytes old = read_bytes("ZEKINIT.DAT");
  {
    SequentialRecordFile f;
    // With kReplace and the name in lower case, the old file must survive until close.
    f.create("zekinit.dat", WriteMode::kReplace);
    f.write(RecordBuilder().i16(2));
    // Destroyed without close: an interrupted rewrite.
  }
  EXPECT_EQ(read_bytes("ZEKINIT.DAT"), old);
  {
    SequentialRecordFile f;
    f.create("zekinit.dat", WriteMode::kReplace);
    f.write(RecordBuilder().i16(2));
    f.close();
  }
  EXPECT_EQ(read_bytes("ZEKINIT.DAT"), (Bytes{0x4B, 0x02, 0x02, 0x00, 0x02, 0x82}));
  // The directory must hold only the one data file.
  EXPECT_EQ(std::system("test $(ls -A | wc -l) -eq 1"), 0) << "temporary file left behind";
}

}  // namespace
}  // namespace slr
