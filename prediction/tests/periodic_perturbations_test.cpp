// Loading of the term files ZEKTH.DAT and ZEKPR.DAT and of the Chebyshev
// block file zekchap.dat.
#include "prediction/periodic_perturbations.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>

#include <cstring>

#include <cstdio>
#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"
#include "testing/captured_console.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;

// Builds one series term from nine angle multipliers, four coefficients and a kind letter, with
// 'C' when no kind is given.
TermRecord term(std::array<std::int16_t, 9> k, std::array<double, 4> c, char kind = 'C') {
  TermRecord t;
  t.mult = k;
  t.coef = c;
  t.kind = kind;
  return t;
}

// Writes the terms as one record each, in vector order, to a sequential record file under the
// given name, which the loader then reads back in that order.
void write_terms(const std::string& name, const std::vector<TermRecord>& terms) {
  SequentialRecordFile file;
  file.create(name);
  for (const TermRecord& t : terms) write_term_record(file, t);
  file.close();
}

// Thresholds 10 > 5 > 2 > 0.5 and rates 1, 2, 3 (x, v, H), 0.1 for L.
const ClassThresholds kThresholds{10.0, 5.0, 2.0, 0.5};
// Only positions 1, 2, 3 and 5 have nonzero rates, so a term's frequency is |k1 + 2 k2 + 3 k3 +
// 0.1 k5|; for example k5 = 5 gives 0.5.
const AngleRates kRates{1.0, 2.0, 3.0, 0.0, 0.1, 0.0, 0.0, 0.0, 0.0};

// The cases fix the class rule: class 1 for s >= a(1), class j for a(j) <= s < a(j-1), and 0 for s
// below a(4), including s = 0. The sign of the sum does not matter, as the -5 case shows.
TEST(FrequencyClass, ClassBoundsBelongToTheLowerThreshold) {
  struct Case {
    std::array<std::int16_t, 9> k;
    std::int16_t expected;
  };
  const Case cases[] = {
      {{10, 0, 0, 0, 0, 0, 0, 0, 0}, 1},  // s = 10 = a(1)
      {{-5, 0, 0, 0, 0, 0, 0, 0, 0}, 2},  // s = 5 = a(2)
      {{4, 0, 0, 0, 0, 0, 0, 0, 0}, 3},   // 2 <= 4 < 5
      {{0, 1, 0, 0, 0, 0, 0, 0, 0}, 3},   // s = 2 = a(3)
      {{1, -1, 0, 0, 0, 0, 0, 0, 0}, 4},  // |1 - 2| = 1
      {{0, 0, 0, 0, 5, 0, 0, 0, 0}, 4},   // 0.5 = a(4)
      {{0, 0, 0, 0, 4, 0, 0, 0, 0}, 0},   // 0.4 < a(V)
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},   // s = 0: in no class
      {{2, 1, 1, 0, 0, 0, 0, 0, 0}, 2},   // 2 + 2 + 3 = 7
  };
  for (const Case& c : cases) {
    // The message prints only positions 1, 2, 3 and 5, the only ones with nonzero rates, so those
    // are all that can change the class.
    EXPECT_EQ(frequency_class(term(c.k, {1, 0, 0, 0}), kThresholds, kRates, 4), c.expected)
        << c.k[0] << " " << c.k[1] << " " << c.k[2] << " " << c.k[4];
  }
}

// Variant 4 keeps only the class-4 terms of ZEKTH.DAT, in file order. So the 'S' term comes first
// and the 'C' term second, and the other four records are dropped.
TEST(ReadSeriesDatFiles, LoadsOneClassOfTheTheoryTerms) {
  testing::TempDirectory dir;
  write_terms("ZEKTH.DAT", {
                               term({4, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4}, 'C'),      // class 3
                               term({17, 0, 0, 0, 0, 0, 0, 0, 0}, {9, 9, 9, 9}, 'S'),     // beyond 16: skipped
                               term({10, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0}, 'S'),     // class 1
                               term({0, 1, 0, 0, -3, 0, 0, 0, 0}, {6, 7, 8, 9}, 'S'),     // 2 - 0.3: class 4
                               term({0, -1, 0, 0, 2, 0, 0, 0, 0}, {-1, -2, -3, -4}, 'C'), // |-2 + 0.2| = 1.8: class 4
                               term({0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1}, 'C'),      // no class
                           });
  CapturedConsole screen;
  ListingFile listing;
  listing.open("LIST.PRT");
  PerturbationSeries series;
  // A stale bound must be cleared: the loaded terms have no multiplier at position 9, so NMAX(9)
  // ends at 0 and not 5.
  series.NMAX(9) = 5;  // left from an earlier load: reset
  read_series_dat_files(kThresholds, kRates, 4, 4, 2.0, series, screen.console(), listing);
  listing.close();
  ASSERT_EQ(series.n, 2);
  EXPECT_EQ(series.MULT(1, 2), 1);
  EXPECT_EQ(series.MULT(1, 5), -3);
  // The scale 2.0 leaves ZEKTH.DAT coefficients as stored; only ZEKPR.DAT terms are scaled, as the
  // next test shows.
  EXPECT_EQ(series.COEF(1, 4), 9.0);  // unscaled
  EXPECT_EQ(series.KIND(1), 'S');
  EXPECT_EQ(series.MULT(2, 2), -1);
  EXPECT_EQ(series.COEF(2, 1), -1.0);
  EXPECT_EQ(series.KIND(2), 'C');
  // NMAX(j) is the largest |multiplier| at position j over the kept terms: position 2 holds 1 and
  // -1, so 1; position 5 holds -3 and 2, so 3.
  EXPECT_EQ(series.NMAX(1), 0);
  EXPECT_EQ(series.NMAX(2), 1);
  EXPECT_EQ(series.NMAX(5), 3);
  EXPECT_EQ(series.NMAX(9), 0);
  // The screen gets plain "\n" line ends, while LIST.PRT gets "\r\n" with a leading space on each
  // line. The count is right-aligned in five columns after "is ".
  EXPECT_EQ(screen.text(), "\nnumber of terms is     2  when variant of calculations is  4\n\n");
  EXPECT_EQ(testing::read_text("LIST.PRT"),
            " \r\n number of terms is     2  when variant of calculations is  4\r\n \r\n");

  // A second load into the same series replaces its terms rather than appending, so n is 1 and not
  // 3. The 17 term is not kept here, even though its frequency, 17, is class 1.
  CapturedConsole screen1;
  read_series_dat_files(kThresholds, kRates, 4, 1, 1.0, series, screen1.console(), listing);
  ASSERT_EQ(series.n, 1);
  EXPECT_EQ(series.MULT(1, 1), 10);
}

// Variant 5 reads ZEKPR.DAT, multiplies every coefficient by the scale and applies no class test.
// A multiplier of absolute value 16 is still accepted, while 17 is refused and counted in a screen
// message.
TEST(ReadSeriesDatFiles, RadiationTermsAreScaledAndOversizedMultipliersRefused) {
  testing::TempDirectory dir;
  write_terms("ZEKPR.DAT", {
                               term({1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4}, 'C'),
                               term({0, 0, 0, 0, 0, 0, 0, 0, 17}, {5, 5, 5, 5}, 'S'),   // beyond the tables
                               term({0, 0, 0, 0, 0, 0, 0, 0, 0}, {0.5, 0, 0, -1}, 'S'), // no class test here
                               term({0, -16, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0}, 'C'),
                           });
  CapturedConsole screen;
  ListingFile listing;
  PerturbationSeries series;
  read_series_dat_files(kThresholds, kRates, 4, 5, 2.0, series, screen.console(), listing);
  ASSERT_EQ(series.n, 3);
  // The first term's coefficients 2 and 4 are doubled to 4 and 8, and the zero-multiplier term
  // follows as term 2 with 0.5 -> 1 and -1 -> -2.
  EXPECT_EQ(series.COEF(1, 2), 4.0);
  EXPECT_EQ(series.COEF(1, 4), 8.0);
  EXPECT_EQ(series.COEF(2, 1), 1.0);
  EXPECT_EQ(series.COEF(2, 4), -2.0);
  EXPECT_EQ(series.MULT(3, 2), -16);
  // The accepted -16 at position 2 sets NMAX(2) to 16, and the refused term leaves NMAX(9) at 0.
  EXPECT_EQ(series.NMAX(2), 16);
  EXPECT_EQ(series.NMAX(9), 0);
  const std::string shown = screen.text();
  EXPECT_NE(shown.find("ZEKPR.DAT: 1 term(s) with a multiplier beyond 16 refused"), std::string::npos);
  EXPECT_NE(shown.find("number of terms is     3  when variant of calculations is  5"), std::string::npos);
}

TEST(ReadSeriesDatFiles, MissingFiles) {
  testing::TempDirectory dir;
  PerturbationSeries series;
  ListingFile listing;
  {
    CapturedConsole screen;  // ZEKTH.DAT missing: nothing printed
    read_series_dat_files(kThresholds, kRates, 4, 2, 1.0, series, screen.console(), listing);
    EXPECT_EQ(series.n, 0);
    EXPECT_EQ(screen.text(), "");
  }
  {
    CapturedConsole screen;  // ZEKPR.DAT missing: the count 0 is printed
    // The same series is reused from the first call and stays empty. Unlike the ZEKTH.DAT case,
    // the count line is still printed.
    read_series_dat_files(kThresholds, kRates, 4, 5, 1.0, series, screen.console(), listing);
    EXPECT_EQ(series.n, 0);
    EXPECT_EQ(screen.text(), "\nnumber of terms is     0  when variant of calculations is  5\n\n");
  }
}

// Every term is class 1, and coefficient 1 holds its position from 0, so the last kept term shows
// how many terms were taken. The messages spell the capacity as 3931.
TEST(ReadSeriesDatFiles, MoreThanCapacityKeepsTheFirstTerms) {
  testing::TempDirectory dir;
  std::vector<TermRecord> terms;
  for (int i = 0; i < kSeriesCapacity + 2; ++i) terms.push_back(term({10, 0, 0, 0, 0, 0, 0, 0, 0}, {double(i), 0, 0, 0}));
  write_terms("ZEKTH.DAT", terms);
  CapturedConsole screen;
  ListingFile listing;
  PerturbationSeries series;
  read_series_dat_files(kThresholds, kRates, 4, 1, 1.0, series, screen.console(), listing);
  EXPECT_EQ(series.n, kSeriesCapacity);
  EXPECT_EQ(series.COEF(kSeriesCapacity, 1), kSeriesCapacity - 1.0);
  const std::string shown = screen.text();
  EXPECT_NE(shown.find("number of Terms >3931\n"), std::string::npos);
  EXPECT_NE(shown.find("number of terms is  3931"), std::string::npos);
}

// A raw zekchap.dat with coefficients that encode their place:
// A(j, c) = 1000 g + 100 i + r + c/100 + j/1000, B = -A.
struct RawBlockFile {
  // Direct terms are written as full term records after a count record and before the block part.
  std::vector<TermRecord> direct;
  // M1 is the number of index rows, M2 the number of intervals and M3 the group count written in
  // the header.
  int M1 = 0, M2 = 0, M3 = -1;  // M3 -1: the right value
  // One record of four int16 multipliers per index row, M1 rows in all.
  std::vector<std::array<std::int16_t, 4>> rows;
  // Interval i is centred at first_centre + 2 half_length (i - 1). With these defaults, interval 1
  // is [50000, 50003.5] and interval 2 is [50003.5, 50007].
  double first_centre = 50001.75, half_length = 1.75;
  int drop_last_records = 0;    // leave records off the end
  double last_coefficient = 0;  // else: the last B coefficient of the file
  bool stop_after_direct = false;
};

// For g = 2, i = 2, r = 155, c = 7, j = 3 this gives 2000 + 200 + 155 + 0.07 + 0.003 = 2355.073.
double coefficient(int g, int i, int r, int c, int j) { return 1000.0 * g + 100.0 * i + r + c / 100.0 + j / 1000.0; }

// Record order: the direct-term count, the direct terms, the header (M1, M2, M3) and the index
// rows. Then, for each group of up to 150 rows and each interval within it, a record with centre
// and half-length, followed by 13 records per row, each holding A(1..4, c) and then B(1..4, c).
void write_raw(const RawBlockFile& f) {
  std::vector<RecordBuilder> records;
  RecordBuilder rec;
  rec.i16(static_cast<std::int16_t>(f.direct.size()));
  records.push_back(rec);
  for (const TermRecord& t : f.direct) {
    rec.clear();
    encode_term_record(t, rec);
    records.push_back(rec);
  }
  if (!f.stop_after_direct) {
    rec.clear();
    // With M1 = 301 this gives 300 / 150 + 1 = 3 groups of 150, 150 and 1 rows. With M1 = 0 it
    // gives 1, since -1 / 150 truncates to 0.
    const int M3 = f.M3 >= 0 ? f.M3 : (f.M1 - 1) / 150 + 1;
    rec.i16(static_cast<std::int16_t>(f.M1)).i16(static_cast<std::int16_t>(f.M2)).i16(static_cast<std::int16_t>(M3));
    records.push_back(rec);
    for (int r = 1; r <= f.M1; ++r) {
      rec.clear();
      for (std::int16_t k : f.rows[static_cast<std::size_t>(r - 1)]) rec.i16(k);
      records.push_back(rec);
    }
    // The block loop always uses the group count computed from M1, not f.M3, so a changed M3
    // alters only the header while the data keeps three groups.
    for (int g = 1; g <= (f.M1 - 1) / 150 + 1; ++g) {
      for (int i = 1; i <= f.M2; ++i) {
        rec.clear();
        rec.f64(f.first_centre + 2.0 * f.half_length * (i - 1)).f64(f.half_length);
        records.push_back(rec);
        for (int r = (g - 1) * 150 + 1; r <= std::min(g * 150, f.M1); ++r) {
          for (int c = 1; c <= 13; ++c) {
            rec.clear();
            for (int j = 1; j <= 4; ++j) rec.f64(coefficient(g, i, r, c, j));
            for (int j = 1; j <= 4; ++j) rec.f64(-coefficient(g, i, r, c, j));
            records.push_back(rec);
          }
        }
      }
    }
  }
  SequentialRecordFile file;
  file.create("zekchap.dat");
  // The last record is the final coefficient record, so its last 8 bytes are B(4, 13) of the last
  // row. These bytes are overwritten with the raw double in host byte order and the record is
  // rebuilt byte by byte.
  if (f.last_coefficient != 0) {
    // A damaged value goes in as bytes.
    const double v = f.last_coefficient;
    std::vector<std::uint8_t> bytes = records.back().bytes();
    std::memcpy(bytes.data() + bytes.size() - 8, &v, 8);
    records.back().clear();
    for (std::uint8_t b : bytes) records.back().byte(b);
  }
  // Writes every record except the last drop_last_records, so the file ends early.
  for (std::size_t n = 0; n + static_cast<std::size_t>(f.drop_last_records) < records.size(); ++n) file.write(records[n]);
  file.close();
}

// Gives 2 direct terms, 301 rows (3 groups) and 2 intervals. The row columns reach at most 6 (r %
// 7), 4 (r % 5) and 16 (row 300 only), and column 4 is always 0.
RawBlockFile three_groups() {
  RawBlockFile f;
  f.direct = {term({1, 2, 0, 3, 0, 0, 0, 0, -4}, {1, 2, 3, 4}, 'S'), term({0, 0, 1, 1, 0, 0, 0, 0, 0}, {5, 6, 7, 8})};
  f.M1 = 301;
  f.M2 = 2;
  for (int r = 1; r <= f.M1; ++r)
    f.rows.push_back({static_cast<std::int16_t>(r % 7), static_cast<std::int16_t>(-(r % 5)), static_cast<std::int16_t>(r == 300 ? 16 : 1), 0});
  return f;
}

// A failed open is recorded by EXPECT_TRUE but does not stop the read.
ChebyshevBlockFileStatus read_raw(ChebyshevBlockFile& blocks, PerturbationSeries& series, std::string& problem) {
  SequentialRecordFile file;
  EXPECT_TRUE(file.open_existing("zekchap.dat"));
  return read_chebyshev_block_file(file, series, blocks, problem);
}

// The header M3 = 3 matches the computed group count, so the file loads. The two direct terms go
// into the series, and their position-4 multipliers 3 and 1 give NMAX(4) = 3.
TEST(ChebyshevBlockFile, ReadsEveryGroupAndInterval) {
  testing::TempDirectory dir;
  write_raw(three_groups());
  ChebyshevBlockFile blocks;
  PerturbationSeries series;
  std::string problem;
  ASSERT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kLoaded) << problem;
  EXPECT_EQ(blocks.N, 2);
  EXPECT_EQ(blocks.M1, 301);
  EXPECT_EQ(blocks.M2, 2);
  EXPECT_EQ(blocks.M3, 3);
  ASSERT_EQ(series.n, 2);
  EXPECT_EQ(series.MULT(1, 9), -4);
  EXPECT_EQ(series.COEF(2, 3), 7.0);
  EXPECT_EQ(series.NMAX(4), 3);
  EXPECT_EQ(blocks.IDX(300, 3), 16);
  // Row 12 has 12 % 7 = 5 in column 1.
  EXPECT_EQ(blocks.IDX(12, 1), 5);
  // nmax holds the largest |value| in each index-row column: 6, 4 and 16.
  EXPECT_EQ(blocks.nmax[0], 6);
  EXPECT_EQ(blocks.nmax[1], 4);
  EXPECT_EQ(blocks.nmax[2], 16);
  EXPECT_EQ(blocks.group_first_row(3), 301);
  EXPECT_EQ(blocks.group_last_row(3), 301);
  EXPECT_EQ(blocks.group_last_row(2), 300);
  // Block (g = 2, i = 2), row 151 + 4, coefficient c = 7, component 3.
  const std::size_t b = blocks.block_index(2, 2);
  // Interval 2 is centred one full length, 2 x 1.75, after interval 1.
  EXPECT_EQ(blocks.centre[b], 50001.75 + 3.5);
  EXPECT_EQ(blocks.half_length[b], 1.75);
  // Row series are stored per block from first_series[b], so offset 4 in block (2, 2) is row 155.
  const ChebyshevRowSeries& s = blocks.series[blocks.first_series[b] + 4];
  EXPECT_EQ(s.A(3, 7), coefficient(2, 2, 155, 7, 3));
  EXPECT_EQ(s.B(3, 7), -coefficient(2, 2, 155, 7, 3));
  // The single row of group 3, last interval, last coefficient.
  const ChebyshevRowSeries& last = blocks.series[blocks.first_series[blocks.block_index(3, 2)]];
  EXPECT_EQ(last.A(4, 13), coefficient(3, 2, 301, 13, 4));
  // The block of group 3, interval 2 comes last, so series are stored group by group with
  // intervals inside, in file order.
  EXPECT_EQ(&last, &blocks.series.back());
}

// An empty file, or a file that ends right after the direct terms, is reported as kIncomplete
// rather than thrown as a FileError.
TEST(ChebyshevBlockFile, IncompleteHeadersMeanNoBlockFile) {
  testing::TempDirectory dir;
  {
    SequentialRecordFile file;
    file.create("zekchap.dat");
    file.close();
  }
  ChebyshevBlockFile blocks;
  PerturbationSeries series;
  std::string problem;
  EXPECT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kIncomplete);
  RawBlockFile f = three_groups();
  f.stop_after_direct = true;
  write_raw(f);
  EXPECT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kIncomplete);
}

// Each case changes one value of an otherwise loadable file and must give kOutOfRange with a
// non-empty problem text. Setting M3 to 2 refuses the header because the data still holds three
// groups of rows.
TEST(ChebyshevBlockFile, HeadersOutOfRangeAreRefused) {
  testing::TempDirectory dir;
  struct Case {
    const char* what;
    void (*change)(RawBlockFile&);
    const char* quoted = nullptr;  // the last coefficient as the line quotes it
  };
  const Case cases[] = {
      {"rows", [](RawBlockFile& f) {
         f.M1 = 602;
         f.rows.resize(602, {1, 0, 0, 0});
       }},
      {"intervals", [](RawBlockFile& f) { f.M2 = 30; }},
      {"groups", [](RawBlockFile& f) { f.M3 = 2; }},
      {"direct term multiplier", [](RawBlockFile& f) { f.direct[1].mult[6] = 17; }},
      {"index row multiplier", [](RawBlockFile& f) { f.rows[200][3] = -17; }},
      {"half-length", [](RawBlockFile& f) { f.half_length = 0.0; }},
      {"coefficient Inf", [](RawBlockFile& f) { f.last_coefficient = std::numeric_limits<double>::infinity(); },
       "+Inf"},
      {"coefficient -Inf", [](RawBlockFile& f) { f.last_coefficient = -std::numeric_limits<double>::infinity(); },
       "-Inf"},
      {"coefficient NaN", [](RawBlockFile& f) { f.last_coefficient = std::nan(""); }, "NaN"},
      {"coefficient -NaN", [](RawBlockFile& f) { f.last_coefficient = -std::nan(""); }, "NaN"},
      {"coefficient 1e300", [](RawBlockFile& f) { f.last_coefficient = -1e300; }, "-1e+300"},
  };
  for (const Case& c : cases) {
    RawBlockFile f = three_groups();
    c.change(f);
    write_raw(f);
    ChebyshevBlockFile blocks;
    PerturbationSeries series;
    std::string problem;
    EXPECT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kOutOfRange) << c.what;
    EXPECT_FALSE(problem.empty()) << c.what;
    if (f.last_coefficient != 0) {
      // 1 count + 2 direct terms + 1 header + 301 rows, then per group of
      // 150, 150 and 1 rows 2 intervals of (1 + rows x 13) records.
      const int last = 1 + 2 + 1 + 301 + 2 * (1 + 150 * 13) * 2 + 2 * (1 + 1 * 13);
      EXPECT_EQ(problem, "record " + std::to_string(last) + " (interval 2 of group 3): coefficient " + c.quoted +
                             " is not a finite number of usable size");
    }
  }
  // A direct-term count beyond the series capacity is refused before any term is read.
  {
    SequentialRecordFile file;
    file.create("zekchap.dat");
    RecordBuilder rec;
    // 3932 is one more than the capacity of 3931.
    rec.i16(3932);
    file.write(rec);
    file.close();
    ChebyshevBlockFile blocks;
    PerturbationSeries series;
    std::string problem;
    EXPECT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kOutOfRange);
  }
}

TEST(ChebyshevBlockFile, FileEndingInsideItsPartsIsAFileError) {
  testing::TempDirectory dir;
  // Dropping 1 record cuts the final coefficient record. Dropping 30 removes the 28 records of
  // group 3 and the last 2 of group 2.
  for (int drop : {1, 30}) {  // inside the last block; inside the blocks of group 2
    RawBlockFile f = three_groups();
    f.drop_last_records = drop;
    write_raw(f);
    ChebyshevBlockFile blocks;
    PerturbationSeries series;
    std::string problem;
    EXPECT_THROW(read_raw(blocks, series, problem), FileError) << drop;
  }
  RawBlockFile rows_only = three_groups();
  // With no intervals the file has no blocks and ends with the index rows, so dropping 5 records
  // cuts into the rows themselves.
  rows_only.M2 = 0;
  rows_only.drop_last_records = 5;  // inside the index rows
  write_raw(rows_only);
  ChebyshevBlockFile blocks;
  PerturbationSeries series;
  std::string problem;
  EXPECT_THROW(read_raw(blocks, series, problem), FileError);
}

TEST(ChebyshevBlockFile, CoverageOfTheEpochs) {
  testing::TempDirectory dir;
  write_raw(three_groups());  // intervals [50000, 50003.5] and [50003.5, 50007]
  ChebyshevBlockFile blocks;
  PerturbationSeries series;
  std::string problem;
  ASSERT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kLoaded);
  // Both interval ends count as covered, including 50003.5, where the two intervals meet.
  EXPECT_TRUE(chebyshev_blocks_cover(blocks, {50000.0, 50003.5, 50006.99, 50007.0}));
  EXPECT_FALSE(chebyshev_blocks_cover(blocks, {50000.5, 50007.001}));
  EXPECT_FALSE(chebyshev_blocks_cover(blocks, {49999.9}));

  // The direct-term list is empty; with M1 = 0 the header group count is computed as 1.
  RawBlockFile no_rows;
  no_rows.M1 = 0;
  no_rows.M2 = 1;
  write_raw(no_rows);
  ASSERT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kLoaded);
  EXPECT_EQ(blocks.M3, 1);
  // With no index rows no epoch needs a block, so even 40000, far outside the interval, is
  // reported as covered.
  EXPECT_TRUE(chebyshev_blocks_cover(blocks, {40000.0}));  // nothing to evaluate from blocks
}

TEST(LoadChebyshevBlock, EveryEpochGetsTheBlockOfItsInterval) {
  testing::TempDirectory dir;
  write_raw(three_groups());
  ChebyshevBlockFile blocks;
  PerturbationSeries series;
  std::string problem;
  ASSERT_EQ(read_raw(blocks, series, problem), ChebyshevBlockFileStatus::kLoaded);

  ChebyshevBlockState state;
  // Class 1 uses only the direct terms, so no block is chosen and group stays 0. In this file
  // classes 3 and 4 map to groups 2 and 3.
  load_chebyshev_block(blocks, 1, 50005.0, state);  // class 1: direct terms, no block
  EXPECT_EQ(state.group, 0);

  load_chebyshev_block(blocks, 3, 50005.0, state);
  EXPECT_EQ(state.group, 2);
  EXPECT_EQ(state.interval, 2);
  EXPECT_EQ(state.first_row, 151);
  EXPECT_EQ(state.last_row, 300);
  EXPECT_EQ(state.block_start, 50003.5);
  EXPECT_EQ(state.block_end, 50007.0);

  load_chebyshev_block(blocks, 3, 50001.0, state);  // back in time: the earlier block again
  EXPECT_EQ(state.interval, 1);
  // At the epoch where two intervals meet, the loaded interval is kept whichever it is, so the
  // result depends on the previous call.
  load_chebyshev_block(blocks, 3, 50003.5, state);  // common end: the loaded block stays
  EXPECT_EQ(state.interval, 1);
  load_chebyshev_block(blocks, 3, 50003.6, state);
  EXPECT_EQ(state.interval, 2);
  load_chebyshev_block(blocks, 3, 50003.5, state);
  EXPECT_EQ(state.interval, 2);

  // Epochs outside every interval take the nearest one: interval 1 before 50000 and interval 2
  // after 50007.
  load_chebyshev_block(blocks, 4, 49990.0, state);  // before every interval: the nearest
  EXPECT_EQ(state.group, 3);
  EXPECT_EQ(state.interval, 1);
  EXPECT_EQ(state.first_row, 301);
  EXPECT_EQ(state.last_row, 301);
  load_chebyshev_block(blocks, 4, 50007.02, state);
  EXPECT_EQ(state.interval, 2);
}

}  // namespace
}  // namespace slr
