/*
 * Tests the term files ZEKTH.SEQ and ZEKPR.SEQ: the fixed byte layout of one term record (nine
 * 16-bit multipliers, four doubles, one kind byte), reading records from a sequential record file,
 * and read_series_seq_files, which loads the first file and then the second, scaled, into a
 * PerturbationSeries. The fixture moves the working directory into a fresh temporary directory for
 * each test, because the loader opens the files by relative name. write_terms builds records with
 * encode_term_record and stores them as raw bytes so that non-finite coefficients can be written.
 * load captures stdout to check the capacity warnings, the once-per-file warnings and the silence
 * of clean loads.
 */
#include "earth_models/term_files.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "testing/damaged_inputs.hpp"

namespace slr {
namespace {

// Each test runs in a fresh temporary working directory.
class TermFiles : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX, giving each test its own empty directory.
  void SetUp() override {
    char templ[] = "/tmp/slr_term_files_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    series_ = std::make_unique<PerturbationSeries>();
  }
  void TearDown() override {
    // Steps back out before deleting, so the process never sits in a removed directory.
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // Values differ per index so a test can tell which record landed in which slot. For index 2 the
  // coefficients are 21, 22, 23, 24. The multipliers (index + j) % 7 - 3 stay within -3..3; index
  // 1, j 1 gives -1.
  static TermRecord term(int index, char kind = 'C') {
    TermRecord t;
    for (int j = 1; j <= 9; ++j) t.K(j) = static_cast<std::int16_t>((index + j) % 7 - 3);
    for (int i = 1; i <= 4; ++i) t.C(i) = index * 10.0 + i;
    t.kind = kind;
    return t;
  }
  static void write_terms(const std::string& name, const std::vector<TermRecord>& terms) {
    SequentialRecordFile f;
    f.create(name);
    // As bytes: some fixtures hold coefficients that are not numbers.
    for (const TermRecord& t : terms) {
      RecordBuilder r;
      encode_term_record(t, r);
      slr::testing::write_damaged_record(f, r);
    }
    f.close();
  }
  static std::vector<TermRecord> numbered(int first, int count) {
    std::vector<TermRecord> terms;
    for (int i = 0; i < count; ++i) terms.push_back(term(first + i));
    return terms;
  }
  // Writes bytes with no record framing, for files damaged at the framing level.
  static void write_bytes(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Loads with the screen captured; returns what was shown.
  std::string load(double scale) {
    ::testing::internal::CaptureStdout();
    read_series_seq_files(scale, *series_);
    // Flushes the console before the capture ends, or buffered warnings would be missed.
    screen().flush();
    return ::testing::internal::GetCapturedStdout();
  }
  static int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    // Restarting at at + 1 counts overlapping matches too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string dir_;
  std::filesystem::path old_dir_;
  std::unique_ptr<PerturbationSeries> series_;
};

TEST_F(TermFiles, RecordBytesAreTheFixedLayout) {
  TermRecord t;
  t.mult = {1, -1, 2, 0, 0, 0, 0, 0, 13};
  t.coef = {1.0, -2.0, 0.0, 0.5};
  t.kind = 'S';
  RecordBuilder rb;
  encode_term_record(t, rb);
  // Hand-written: nine little-endian 16-bit integers, four IEEE doubles,
  // the kind byte.
  const std::vector<std::uint8_t> expected = {
      0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x0D, 0x00,                                      // multipliers
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,        // 1.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,        // -2.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // 0.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,        // 0.5
      'S'};
  // 9 * 2 + 4 * 8 + 1 = 51 bytes.
  ASSERT_EQ(rb.size(), kTermRecordBytes);
  EXPECT_EQ(rb.bytes(), expected);

  RecordCursor cursor(expected.data(), expected.size(), dir_);
  TermRecord back;
  decode_term_record(cursor, back);
  EXPECT_EQ(back.mult, t.mult);
  EXPECT_EQ(back.coef, t.coef);
  EXPECT_EQ(back.kind, 'S');
}

// A record with 10 extra bytes still reads as one term, with the extra bytes skipped. A record of
// only 10 bytes (2 + 8) is shorter than a term and must raise a FileError naming the file.
TEST_F(TermFiles, ReaderSkipsBytesBeyondTheTermAndRefusesShortRecords) {
  {
    SequentialRecordFile f;
    f.create("T.SEQ");
    RecordBuilder long_record;
    encode_term_record(term(1), long_record);
    // Appended after the full term, so the term fields keep their offsets.
    long_record.f64(99.0).i16(7);  // 10 more bytes
    f.write(long_record);
    write_term_record(f, term(2, 'S'));
    RecordBuilder short_record;
    short_record.i16(1).f64(2.0);
    f.write(short_record);
    f.close();
  }
  SequentialRecordFile f;
  ASSERT_TRUE(f.open_existing("T.SEQ"));
  TermRecord t;
  ASSERT_TRUE(read_term_record(f, t));
  EXPECT_EQ(t.coef, term(1).coef);
  ASSERT_TRUE(read_term_record(f, t));
  EXPECT_EQ(t.mult, term(2).mult);
  EXPECT_EQ(t.kind, 'S');
  try {
    read_term_record(f, t);
    FAIL() << "a 10-byte record read as a term";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("T.SEQ"), std::string::npos) << e.what();
  }
}

// The second file's coefficients are multiplied by 2.5 and the first file's are not. The
// multipliers and kinds of both files are stored as they are.
TEST_F(TermFiles, LoadsBothFilesScalingOnlyTheSecond) {
  std::vector<TermRecord> th = numbered(1, 3);
  TermRecord pr1 = term(4, 'S');
  pr1.mult = {-3, 0, 0, 0, 0, 0, 0, 0, 2};
  std::vector<TermRecord> pr = {pr1, term(5)};
  write_terms("ZEKTH.SEQ", th);
  write_terms("ZEKPR.SEQ", pr);
  const std::string shown = load(2.5);
  // A clean load prints nothing.
  EXPECT_EQ(shown, "");
  const PerturbationSeries& s = *series_;
  ASSERT_EQ(s.n, 5);
  for (int i = 1; i <= 3; ++i) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(s.COEF(i, c), th[i - 1].C(c));
    for (int j = 1; j <= 9; ++j) EXPECT_EQ(s.MULT(i, j), th[i - 1].K(j));
    EXPECT_EQ(s.KIND(i), 'C');
  }
  for (int i = 4; i <= 5; ++i) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(s.COEF(i, c), 2.5 * pr[i - 4].C(c));
    for (int j = 1; j <= 9; ++j) EXPECT_EQ(s.MULT(i, j), pr[i - 4].K(j));
  }
  EXPECT_EQ(s.KIND(4), 'S');
  // NMAX is the largest |k| per angle over both files.
  for (int j = 1; j <= 9; ++j) {
    int largest = 0;
    for (int i = 1; i <= 5; ++i) largest = std::max(largest, std::abs(int{s.MULT(i, j)}));
    EXPECT_EQ(s.NMAX(j), largest) << j;
  }
  EXPECT_EQ(s.NMAX(1), 3);
  EXPECT_GE(s.NMAX(9), 2);
}

// With scale 0 the second file's terms are still appended, with zero coefficients, and their
// multipliers still raise NMAX (11 in angle 7).
TEST_F(TermFiles, ScaleZeroStillCountsTheSecondFile) {
  write_terms("ZEKTH.SEQ", numbered(1, 2));
  TermRecord big = term(3);
  big.mult = {0, 0, 0, 0, 0, 0, 11, 0, 0};
  write_terms("ZEKPR.SEQ", {big});
  load(0.0);
  ASSERT_EQ(series_->n, 3);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(series_->COEF(3, c), 0.0);
  EXPECT_EQ(series_->NMAX(7), 11);
}

TEST_F(TermFiles, MissingFiles) {
  // A series left from an earlier load is reset.
  series_->n = 12;
  series_->NMAX(2) = 9;
  EXPECT_EQ(load(1.0), "");
  EXPECT_EQ(series_->n, 0);
  EXPECT_EQ(series_->NMAX(2), 0);

  // Without ZEKTH.SEQ, ZEKPR.SEQ is not read.
  write_terms("ZEKPR.SEQ", numbered(1, 4));
  EXPECT_EQ(load(1.0), "");
  EXPECT_EQ(series_->n, 0);

  // Without ZEKPR.SEQ the ZEKTH.SEQ terms stay.
  std::filesystem::remove("ZEKPR.SEQ");
  write_terms("ZEKTH.SEQ", numbered(1, 2));
  EXPECT_EQ(load(1.0), "");
  EXPECT_EQ(series_->n, 2);
}

TEST_F(TermFiles, EmptyFirstFileAndNamesInAnyCase) {
  // A file with no terms adds none. The second file, in mixed case, still loads after it.
  write_terms("zekth.seq", {});  // the file mark and end-of-file mark only
  write_terms("Zekpr.Seq", numbered(7, 2));
  load(1.0);
  ASSERT_EQ(series_->n, 2);
  EXPECT_EQ(series_->COEF(1, 1), term(7).C(1));
}

// 3931 terms fit. The message appears once for each file that holds terms beyond the limit: 3931 +
// 10 and 3925 + 10 overflow in the second file only (1 message), 3932 + 10 overflows in both (2),
// and 3921 + 10 = 3931 fits exactly (0).
TEST_F(TermFiles, CapacityLimit) {
  const std::string message = "number of Terms >3931";
  struct Case {
    int th, pr, messages;
  } cases[] = {{3931, 10, 1}, {3932, 10, 2}, {3925, 10, 1}, {3921, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.th);
    // The files are overwritten for each case; the loader resets the series, so earlier cases
    // leave nothing behind.
    write_terms("ZEKTH.SEQ", numbered(1, c.th));
    write_terms("ZEKPR.SEQ", numbered(100000, c.pr));
    const std::string shown = load(1.0);
    EXPECT_EQ(count_of(shown, message), c.messages) << shown;
    // Terms past 3931 are dropped, not wrapped or shifted.
    const int stored = std::min(c.th + c.pr, 3931);
    EXPECT_EQ(series_->n, stored);
    // The first terms stay; the last stored is the right one.
    EXPECT_EQ(series_->COEF(1, 2), term(1).C(2));
    const int last_th = std::min(c.th, 3931);
    EXPECT_EQ(series_->COEF(last_th, 1), term(last_th).C(1));
    if (stored > last_th) {
      // Stored slot k past the first file holds second-file term k - last_th - 1 from index
      // 100000. For 3925 + 10, slot 3931 holds term(100005).
      EXPECT_EQ(series_->COEF(stored, 1), term(100000 + stored - last_th - 1).C(1));
    }
  }
}

// Two out-of-range multipliers (15 and -40) and two unknown kinds ('X' and lowercase 's') in the
// first file must each give one warning, not one per record.
TEST_F(TermFiles, WarnsOncePerFileAboutMultipliersBeyond13AndUnknownKinds) {
  TermRecord wide = term(1);
  wide.K(2) = 15;
  TermRecord wider = term(2);
  wider.K(5) = -40;
  TermRecord odd = term(3, 'X');
  write_terms("ZEKTH.SEQ", {wide, term(4), wider, odd, term(5, 's')});
  write_terms("ZEKPR.SEQ", {term(6)});
  const std::string shown = load(1.0);
  EXPECT_EQ(count_of(shown, "multiplier beyond 13 in ZEKTH.SEQ"), 1) << shown;
  EXPECT_EQ(count_of(shown, "term kind not C or S in ZEKTH.SEQ"), 1) << shown;
  // The second file is clean, so its name appears in no warning.
  EXPECT_EQ(count_of(shown, "ZEKPR.SEQ"), 0) << shown;
  EXPECT_EQ(count_of(shown, "evaluated directly"), 1) << shown;
  EXPECT_EQ(count_of(shown, "contribute nothing"), 1) << shown;
  // The terms are stored as they are; NMAX shows the true largest value.
  EXPECT_EQ(series_->n, 6);
  // Nothing is clamped: NMAX records 15 and 40 as found.
  EXPECT_EQ(series_->NMAX(2), 15);
  EXPECT_EQ(series_->NMAX(5), 40);
  EXPECT_EQ(series_->KIND(4), 'X');
}

// Each damaged byte sequence is tried as either file. The FileError must name that file, the read
// operation and term record 1.
TEST_F(TermFiles, DamagedFilesAreFileErrorsNamingTheFile) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"short record", {0x4B, 0x02, 0x01, 0x00, 0x02, 0x82}},
      {"wrong first byte", {0x4C, 0x02, 0x01, 0x00, 0x02, 0x82}},
      {"length bytes differ", {0x4B, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               'C',  0x34, 0x82}},
      {"truncated tail", {0x4B, 0x33, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    for (const char* file : {"ZEKTH.SEQ", "ZEKPR.SEQ"}) {
      SCOPED_TRACE(std::string(c.what) + " in " + file);
      std::filesystem::remove("ZEKTH.SEQ");
      std::filesystem::remove("ZEKPR.SEQ");
      // When the damaged file is ZEKPR.SEQ, this intact ZEKTH.SEQ is read first, so the error must
      // come from the second file.
      write_terms("ZEKTH.SEQ", numbered(1, 2));
      write_bytes(file, c.bytes);
      try {
        read_series_seq_files(1.0, *series_);
        ADD_FAILURE() << "loaded a damaged file";
      } catch (const FileError& e) {
        EXPECT_EQ(e.file(), file);
        EXPECT_EQ(e.operation(), "read");
        EXPECT_EQ(e.detail().rfind("term record 1: ", 0), 0u) << e.detail();
      }
    }
  }
}

// A coefficient that is not a finite number, or too large for any term,
// is refused naming the file, the term record and the value as the suite
// quotes values (NaN, +Inf, -Inf; one flipped bit in a double gave NaN in
// every record of ZEKL.DAT).
TEST_F(TermFiles, UnusableCoefficientsAreRefusedNamingTheTermRecord) {
  // Coefficients 1 and 4 are each spoilt in record 2. NaN of either sign is quoted as "NaN";
  // infinities keep their sign; finite values are quoted in %g style.
  const struct {
    double bad;
    const char* quoted;
  } cases[] = {{std::numeric_limits<double>::quiet_NaN(), "NaN"},
               {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
               {std::numeric_limits<double>::infinity(), "+Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"},
               {-1e306, "-1e+306"},
               {2e20, "2e+20"}};
  for (const auto& c : cases) {
    for (int coefficient = 1; coefficient <= 4; coefficient += 3) {
      SCOPED_TRACE(std::string(c.quoted) + " as coefficient " + std::to_string(coefficient));
      std::vector<TermRecord> terms = numbered(1, 3);
      terms[1].C(coefficient) = c.bad;
      write_terms("ZEKTH.SEQ", terms);
      try {
        read_series_seq_files(1.0, *series_);
        ADD_FAILURE() << "loaded an unusable coefficient";
      } catch (const FileError& e) {
        EXPECT_EQ(e.file(), "ZEKTH.SEQ");
        EXPECT_EQ(e.detail(), "term record 2: coefficient " + std::to_string(coefficient) + " = " + c.quoted +
                                  " is not a usable number");
      }
    }
  }
  // The largest usable size still loads.
  std::vector<TermRecord> terms = numbered(1, 2);
  // Of size 1e20, in coefficient 2 of record 1, and negative.
  terms[0].C(2) = -1e20;
  write_terms("ZEKTH.SEQ", terms);
  load(1.0);
  EXPECT_EQ(series_->n, 2);
}

}  // namespace
}  // namespace slr
