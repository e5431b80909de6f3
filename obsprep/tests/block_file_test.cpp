// The Chebyshev block file: the split of the terms, the fitted series read
// back with a reader written here from the file layout and with ZEKL's own
// loader, and the limits beyond which no block file is written.
#include "obsprep/block_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "obsprep/tests/obsprep_test_files.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/chebyshev_series.hpp"
#include "prediction/periodic_perturbations.hpp"
#include "record_files/sequential_record_file.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::Bytes;
using testing::file_exists;
using testing::read_record_file;
using testing::TempDirectory;
using testing::TestTerm;

// Copies the multipliers of k into t.k and the coefficients of c into t.c, each from index 0;
// positions past the end of a list keep their TestTerm defaults. Positions 0..3 of k form the row
// key, and positions 4..8 multiply the five lunisolar mean arguments (see direct_amplitudes).
TestTerm make_term(std::initializer_list<int> k, std::initializer_list<double> c, char kind = 'C') {
  TestTerm t;
  int j = 0;
  for (int v : k) t.k[j++] = static_cast<std::int16_t>(v);
  int i = 0;
  for (double v : c) t.c[i++] = v;
  t.kind = kind;
  return t;
}

// Writes one record per term, in vector order, so the file order of zekth.dat is the order the
// split and the fit see.
void write_terms(const std::vector<TestTerm>& terms, const std::string& name = "zekth.dat") {
  std::vector<std::vector<std::uint8_t>> records;
  for (const TestTerm& t : terms) records.push_back(testing::term_bytes(t));
  testing::write_record_file(name, records);
}

// zekchap.dat as its layout describes it.
struct BlockFileContents {
  // Terms copied unchanged and read in order after the first record, which holds their count.
  std::vector<TestTerm> direct;
  // m1 counts index rows, m2 counts intervals and m3 counts groups of at most 150 rows.
  int m1 = 0, m2 = 0, m3 = 0;
  // The four-multiplier key of each index row, one per row, in row order.
  std::vector<std::array<std::int16_t, 4>> idx;
  struct Block {
    double centre = 0, half_length = 0;
    // One element per index row of the group; each has 13 arrays, one per Chebyshev degree 0..12,
    // and each array holds the eight components in the order the comment gives.
    std::vector<std::array<std::array<double, 8>, 13>> rows;  // rows of the group: record c, values A1..A4 B1..B4
  };
  // Intervals are nested inside groups because the file writes every interval of group 1 before
  // group 2.
  std::vector<std::vector<Block>> blocks;  // [group][interval]
};

// Reads the layout in this order: a 2-byte count n, n term records, a 6-byte record with m1 m2 m3,
// m1 key records of 8 bytes, and then for each group and each of its intervals a 16-byte record
// (centre, half length) followed by 13 records of 64 bytes per row. A wrong record size only fails
// an EXPECT and reading goes on. Running out of records throws.
BlockFileContents read_block_file() {
  const auto records = read_record_file("zekchap.dat");
  BlockFileContents f;
  std::size_t p = 0;
  // Throwing here stops a short file from reading past the end of records.
  const auto next = [&]() -> const std::vector<std::uint8_t>& {
    if (p >= records.size()) throw std::runtime_error("zekchap.dat ends early");
    return records[p++];
  };
  const auto& n_record = next();
  EXPECT_EQ(n_record.size(), 2u);
  const int n = Bytes(n_record).i16();
  for (int t = 0; t < n; ++t) f.direct.push_back(testing::term_from(next()));
  const auto& counts = next();
  EXPECT_EQ(counts.size(), 6u);
  Bytes c(counts);
  f.m1 = c.i16();
  f.m2 = c.i16();
  f.m3 = c.i16();
  for (int r = 0; r < f.m1; ++r) {
    const auto& rec = next();
    EXPECT_EQ(rec.size(), 8u);
    Bytes b(rec);
    f.idx.push_back({b.i16(), b.i16(), b.i16(), b.i16()});
  }
  f.blocks.resize(static_cast<std::size_t>(f.m3));
  for (int g = 1; g <= f.m3; ++g) {
    // Group g covers rows 150(g-1)+1 to min(150g, m1). With m1 = 151, group 1 holds rows 1..150
    // and group 2 holds row 151. With m1 = 0 and m3 = 1, last is 0, so only the interval records
    // are read.
    const int first = (g - 1) * 150 + 1;
    const int last = std::min(g * 150, f.m1);
    for (int i = 1; i <= f.m2; ++i) {
      BlockFileContents::Block block;
      const auto& interval = next();
      EXPECT_EQ(interval.size(), 16u);
      Bytes b(interval);
      block.centre = b.f64();
      block.half_length = b.f64();
      for (int r = first; r <= last; ++r) {
        std::array<std::array<double, 8>, 13> row{};
        for (int k = 0; k < 13; ++k) {
          const auto& rec = next();
          EXPECT_EQ(rec.size(), 64u);
          Bytes v(rec);
          // Each 64-byte record gives eight doubles, A1..A4 then B1..B4, for one degree.
          for (double& x : row[static_cast<std::size_t>(k)]) x = v.f64();
        }
        block.rows.push_back(row);
      }
      f.blocks[static_cast<std::size_t>(g - 1)].push_back(block);
    }
  }
  // Once every block has been read, a leftover record means the counts do not describe the file.
  EXPECT_EQ(p, records.size()) << "records after the last block";
  return f;
}

// The amplitude functions of terms at epoch t, summed directly: phi =
// k5 L + k6 l + k7 l' + k8 F + k9 D.
void direct_amplitudes(const std::vector<TestTerm>& terms, double t, double (&a)[4], double (&b)[4]) {
  double arg[5];
  // Computes the five mean arguments at t, in the order multiplied by k[4..8].
  lunisolar_mean_arguments(t, arg[0], arg[1], arg[2], arg[3], arg[4]);
  for (int i = 0; i < 4; ++i) a[i] = b[i] = 0.0;
  for (const TestTerm& term : terms) {
    double phi = 0.0;
    for (int j = 0; j < 5; ++j) phi += term.k[j + 4] * arg[j];
    for (int i = 0; i < 4; ++i) {
      // A cosine term adds c cos phi to A and -c sin phi to B. A sine term adds c sin phi to A and
      // c cos phi to B. Any other kind adds nothing.
      if (term.kind == 'C') {
        a[i] += term.c[i] * std::cos(phi);
        b[i] -= term.c[i] * std::sin(phi);
      } else if (term.kind == 'S') {
        a[i] += term.c[i] * std::sin(phi);
        b[i] += term.c[i] * std::cos(phi);
      }
    }
  }
}

// A series of 13 coefficients at x in [-1, 1]: sum of c_k cos(k arccos x).
double chebyshev_sum(const std::array<std::array<double, 8>, 13>& row, int component, double x) {
  double s = 0.0;
  // T_k(x) = cos(k arccos x) holds only on [-1, 1]. The degree-0 coefficient counts in full, not
  // halved, so a row whose only nonzero value is c0 = 13 sums to 13 at every x.
  for (int k = 0; k < 13; ++k) s += row[static_cast<std::size_t>(k)][static_cast<std::size_t>(component)] * std::cos(k * std::acos(x));
  return s;
}

struct Generation {
  // Holds the return of generate_chebyshev_block_file; screen holds everything printed while it
  // ran.
  bool written;
  std::string screen;
};

// screen().finish() runs before the capture ends, so whatever it prints is part of the captured
// screen text.
Generation generate(double start, double end, ListingFile& report) {
  auto buffer = std::make_unique<TermBuffer>();
  ::testing::internal::CaptureStdout();
  const bool written = generate_chebyshev_block_file(start, end, kBlockStepDays, *buffer, report);
  screen().finish();
  return {written, ::testing::internal::GetCapturedStdout()};
}

// The report passed on here is never opened.
Generation generate(double start, double end) {
  ListingFile report;
  return generate(start, end, report);
}

TEST(ApproximationIntervals, StepsOverTheSpan) {
  struct Case {
    double start, end;
    int needed;
    double first_centre, first_half, last_centre, last_half;
  };
  // With a 3.5-day step, a 7-day span gives 2 intervals. A span shorter than the step gives one
  // interval fitted to the span itself. A 3.6-day span still gives 1 interval. A 120-day span
  // needs 35, but only kMaxApproximationIntervals are kept: the last centre, 50000 + 101.5 - 1.75,
  // is that of the 29th interval.
  const Case cases[] = {
      {50000, 50007, 2, 50001.75, 1.75, 50005.25, 1.75},
      {50000, 50002, 1, 50001.0, 1.0, 50001.0, 1.0},
      {50000, 50001, 1, 50000.5, 0.5, 50000.5, 0.5},
      {50000, 50003.6, 1, 50001.75, 1.75, 50001.75, 1.75},  // a last piece of 0.1 d is too short
      {50000, 50120, 35, 50001.75, 1.75, 50000 + 101.5 - 1.75, 1.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    const int needed = count_approximation_intervals(c.start, c.end, kBlockStepDays);
    BlockIntervals iv;
    approximation_intervals(c.start, c.end, kBlockStepDays, iv);
    EXPECT_EQ(needed, c.needed);
    // The count needed is reported uncapped, while the intervals actually built are capped.
    EXPECT_EQ(iv.count, std::min(c.needed, kMaxApproximationIntervals));
    EXPECT_EQ(iv.centre_mjd[0], c.first_centre);
    EXPECT_EQ(iv.half_length_days[0], c.first_half);
    EXPECT_EQ(iv.centre_mjd[iv.count - 1], c.last_centre);
    EXPECT_EQ(iv.half_length_days[iv.count - 1], c.last_half);
  }
  // A step that is zero or negative gives no interval.
  EXPECT_EQ(count_approximation_intervals(50000, 50007, 0.0), 0);
  EXPECT_EQ(count_approximation_intervals(50000, 50007, -3.5), 0);
}

TEST(BlockNodes, ChebyshevExtremaFromMinusOneToOne) {
  double x[kBlockNodes];
  block_nodes(x);
  EXPECT_EQ(x[0], -1.0);
  EXPECT_EQ(x[kBlockNodes - 1], 1.0);
  // The nodes must be strictly increasing, so none repeats.
  for (int k = 1; k < kBlockNodes; ++k) EXPECT_LT(x[k - 1], x[k]);
  // The extrema of T of degree 13: |T13(x_k)| = 1.
  for (double v : x) EXPECT_NEAR(std::fabs(std::cos(13.0 * std::acos(v))), 1.0, 1e-13);
}

TEST(RowAmplitudes, AgreeWithTheAnglesSummedDirectly) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> angle(-6.2, 6.2);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  std::uniform_int_distribution<int> multiplier(-16, 16);
  auto table = std::make_unique<LunisolarArgumentTable>();
  auto buffer = std::make_unique<TermBuffer>();
  double a[5];
  for (int j = 0; j < 5; ++j) {
    // Every cos and sin is filled in slot 7 only; evaluate_row_amplitudes is later asked for epoch
    // slot 7.
    a[j] = angle(random);
    table->COS(7, j + 1) = std::cos(a[j]);
    table->SIN(7, j + 1) = std::sin(a[j]);
  }
  const int n = 40;
  std::int16_t nmax[5] = {0, 0, 0, 0, 0};
  double expected_a[4] = {0, 0, 0, 0};
  double expected_b[4] = {0, 0, 0, 0};
  for (int t = 1; t <= n; ++t) {
    double phi = 0.0;
    for (int j = 1; j <= 5; ++j) {
      const int k = multiplier(random);
      // Multiplier columns 5..9 of the 1-based buffer match k[4..8] of a TestTerm.
      buffer->MULT(t, j + 4) = static_cast<std::int16_t>(k);
      // nmax keeps the largest |k| of each argument over all 40 terms and is passed to the routine
      // with the terms.
      nmax[j - 1] = std::max<std::int16_t>(nmax[j - 1], static_cast<std::int16_t>(std::abs(k)));
      phi += k * a[j - 1];
    }
    // Every fifth term gets kind 'X' (t = 10 included, since %5 is tested first). The expected
    // sums leave it out, so the routine must ignore that kind.
    const char kind = t % 5 == 0 ? 'X' : (t % 2 == 0 ? 'S' : 'C');
    buffer->KIND(t) = kind;
    for (int i = 1; i <= 4; ++i) {
      const double c = coefficient(random);
      buffer->COEF(t, i) = c;
      if (kind == 'C') {
        expected_a[i - 1] += c * std::cos(phi);
        expected_b[i - 1] -= c * std::sin(phi);
      } else if (kind == 'S') {
        expected_a[i - 1] += c * std::sin(phi);
        expected_b[i - 1] += c * std::cos(phi);
      }
    }
  }
  double f_a[4];
  double f_b[4];
  evaluate_row_amplitudes(n, 7, *table, *buffer, nmax, f_a, f_b);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(f_a[i], expected_a[i], 1e-12);
    EXPECT_NEAR(f_b[i], expected_b[i], 1e-12);
  }

  // A sine term with phi = 0 adds its coefficient to F_B only.
  buffer->MULT(1, 5) = buffer->MULT(1, 6) = buffer->MULT(1, 7) = buffer->MULT(1, 8) = buffer->MULT(1, 9) = 0;
  buffer->KIND(1) = 'S';
  evaluate_row_amplitudes(1, 7, *table, *buffer, nmax, f_a, f_b);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f_a[i], 0.0);
    EXPECT_EQ(f_b[i], buffer->COEF(1, i + 1));
  }
}

// Terms that share a four-multiplier key become an index row when there are 13 or more of them; a
// key with 12 is dissolved into direct terms. A nonzero k[3] makes a term direct whatever its
// count. A multiplier of 17 gets the term refused. Rows are numbered in order of first appearance.
TEST(PrepareTermFile, SplitsIntoDirectTermsAndIndexRows) {
  TempDirectory dir;
  // Row C (2, 0, -1, 0) appears first and keeps 14 terms; row A (1, 0, 0, 0)
  // 13 terms; key B (0, 1, 0, 0) only 12 and is dissolved; a GMST term
  // with the key of row A is direct; a multiplier 17 is refused.
  std::vector<TestTerm> zekth;
  std::vector<TestTerm> row_a, row_c, direct;
  int serial = 0;
  // Each term carries its serial number in its coefficients, so same_term can tell them apart. A
  // null group marks the refused term.
  const auto add = [&](std::vector<TestTerm>* group, std::initializer_list<int> k, char kind = 'C') {
    const TestTerm t = make_term(k, {1e-7 * ++serial, 2.0 * serial, -3.0, 0.5}, kind);
    zekth.push_back(t);
    if (group) group->push_back(t);
  };
  // This term comes before any row A term, which makes row C var 1.
  add(&row_c, {2, 0, -1, 0, 1, 0, 0, 0, 0});
  for (int i = 0; i < 14; ++i) {
    if (i < 13) add(&row_a, {1, 0, 0, 0, 0, i % 3, 0, 0, -1}, i % 2 ? 'S' : 'C');
    if (i < 12) add(&direct, {0, 1, 0, 0, 0, 0, 1, 0, 0});
    if (i < 13) add(&row_c, {2, 0, -1, 0, 0, 0, 0, 1, i % 2});
    // Its key (1,0,0,1) differs from row A's key only in k[3], and that nonzero k[3] sends it to
    // the direct terms.
    if (i == 5) add(&direct, {1, 0, 0, 1, 0, 0, 0, 0, 0});
    if (i == 6) add(nullptr, {1, 0, 0, 0, 17, 0, 0, 0, 0});
  }
  // The direct terms in file order.
  std::vector<TestTerm> direct_in_order;
  // Rebuilds the expected direct terms in file order: the 12 of key (0,1,0,0) and the one with
  // k[3] = 1, skipping the refused term.
  for (const TestTerm& t : zekth) {
    if (t.k[4] == 17) continue;
    if (t.k[3] != 0 || (t.k[0] == 0 && t.k[1] == 1)) direct_in_order.push_back(t);
  }
  ASSERT_EQ(direct_in_order.size(), 13u);
  write_terms(zekth);

  auto buffer = std::make_unique<TermBuffer>();
  ::testing::internal::CaptureStdout();
  const TermFileSplit split = prepare_term_file(*buffer);
  screen().finish();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // 14 + 13 + 12 + 1 + 1 = 41 read; 40 remain after the refusal, 13 direct and 27 in the two rows.
  EXPECT_EQ(split.terms_read, 41);
  EXPECT_EQ(split.terms_refused, 1);
  EXPECT_EQ(split.terms_copied, 40);
  EXPECT_EQ(split.direct_terms, 13);
  EXPECT_EQ(split.index_rows, 2);
  EXPECT_EQ(split.approximated_terms, 27);
  // The screen texts are matched word for word, spelling included.
  EXPECT_NE(out.find("a try to built Chebyshev approximation"), std::string::npos);
  EXPECT_NE(out.find("var    1  n.of terms   14   14  for     2   0  -1   0"), std::string::npos) << out;
  EXPECT_NE(out.find("var    2  n.of terms   13   13  for     1   0   0   0"), std::string::npos) << out;
  EXPECT_NE(out.find("number of terms    40  no appox.    13  approx.    27"), std::string::npos) << out;
  EXPECT_FALSE(file_exists("zekthap.tmp"));

  const auto records = read_record_file("zekthap.dat");
  // One count record, 13 direct terms, then for each row a count record, a key record and its
  // terms.
  ASSERT_EQ(records.size(), 1u + 13u + (2u + 14u) + (2u + 13u));
  std::size_t p = 0;
  EXPECT_EQ(Bytes(records[p++]).i16(), 13);
  for (const TestTerm& t : direct_in_order) EXPECT_TRUE(testing::same_term(testing::term_from(records[p++]), t));
  // Rows come out in order of first appearance, so C precedes A.
  for (const auto* row : {&row_c, &row_a}) {
    EXPECT_EQ(Bytes(records[p++]).i16(), static_cast<std::int16_t>(row->size()));
    Bytes key(records[p++]);
    // The key record repeats the first four multipliers shared by every term of the row.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(key.i16(), row->front().k[j]);
    for (const TestTerm& t : *row) EXPECT_TRUE(testing::same_term(testing::term_from(records[p++]), t));
  }
}

TEST(PrepareTermFile, CountOfDirectTermsWrittenAlsoWhenThereIsNone) {
  TempDirectory dir;
  std::vector<TestTerm> zekth;
  // 13 terms sharing key (0,0,1,0) form a single row and leave no direct term.
  for (int i = 0; i < 13; ++i) zekth.push_back(make_term({0, 0, 1, 0, i, 0, 0, 0, 0}, {1.0}));
  write_terms(zekth);
  auto buffer = std::make_unique<TermBuffer>();
  ::testing::internal::CaptureStdout();
  prepare_term_file(*buffer);
  screen().finish();
  ::testing::internal::GetCapturedStdout();
  const auto records = read_record_file("zekthap.dat");
  ASSERT_EQ(records.size(), 1u + 2u + 13u);
  // The direct-term count comes first even when it is 0, followed by the row's count record.
  EXPECT_EQ(Bytes(records[0]).i16(), 0);
  EXPECT_EQ(Bytes(records[1]).i16(), 13);
}

// Terms of a fitted row: small lunisolar multipliers, so that 13
// coefficients over 3.5 days reproduce the amplitudes to rounding.
std::vector<TestTerm> smooth_row(std::mt19937& random) {
  // Picks one of the five lunisolar positions, 4 + 0..4.
  std::uniform_int_distribution<int> pick(0, 4);
  std::uniform_int_distribution<int> sign(0, 1);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  std::vector<TestTerm> row;
  for (int i = 0; i < 14; ++i) {
    TestTerm t = make_term({3, -1, 0, 0, 0, 0, 0, 0, 0}, {}, i % 3 == 0 ? 'S' : 'C');
    t.k[4 + pick(random)] = static_cast<std::int16_t>(sign(random) ? 1 : -1);
    // The second step may land on the position the first one set, so a multiplier ends at -2, 0 or
    // 2 there, or ±1 where only one step landed.
    t.k[4 + pick(random)] += static_cast<std::int16_t>(sign(random) ? 1 : -1);
    for (double& c : t.c) c = coefficient(random);
    row.push_back(t);
  }
  return row;
}

// Agreement of a fitted amplitude with the direct sum.
constexpr double kArgumentNoise = 1e-8;

TEST(BlockFile, SeriesReproduceTheRowAmplitudes) {
  TempDirectory dir;
  std::mt19937 random(5);
  const std::vector<TestTerm> fitted = smooth_row(random);
  std::vector<TestTerm> constant;  // 13 cosine terms, phi = 0, amplitude (1, 0, 0, 0)
  // No lunisolar multipliers means phi = 0, so the row's A1 is the constant 13.
  for (int i = 0; i < 13; ++i) constant.push_back(make_term({0, 2, 0, 0, 0, 0, 0, 0, 0}, {1.0, 0.0, 0.0, 0.0}));
  // The first term is direct because of its nonzero k[3]. The second is the only term with key
  // (0,0,0,0), too few for a row.
  std::vector<TestTerm> direct{make_term({1, 0, 0, 2, 0, 0, 0, 0, 1}, {0.25, 1, 2, 3}, 'S'),
                               make_term({0, 0, 0, 0, 1, 0, 0, 0, 0}, {0.5, 0, 0, 0})};
  std::vector<TestTerm> zekth = direct;
  zekth.insert(zekth.end(), constant.begin(), constant.end());
  zekth.insert(zekth.end(), fitted.begin(), fitted.end());
  write_terms(zekth);
  testing::write_text("zekchap.dat", "an old block file");

  const Generation g = generate(50000.0, 50007.0);
  ASSERT_TRUE(g.written) << g.screen;
  EXPECT_NE(g.screen.find("number of variants 2"), std::string::npos) << g.screen;
  EXPECT_NE(g.screen.find("number of interval for approximation equal 2"), std::string::npos);
  EXPECT_NE(g.screen.find("n.of interval   2,  mean point of interval  50005.250"), std::string::npos);
  // After a successful write, the intermediate files are gone.
  EXPECT_FALSE(file_exists("zekthap.dat"));
  EXPECT_FALSE(file_exists("zekthap.tmp"));

  const BlockFileContents f = read_block_file();
  ASSERT_EQ(f.direct.size(), 2u);
  EXPECT_TRUE(testing::same_term(f.direct[0], direct[0]));
  EXPECT_TRUE(testing::same_term(f.direct[1], direct[1]));
  EXPECT_EQ(f.m1, 2);
  EXPECT_EQ(f.m2, 2);
  EXPECT_EQ(f.m3, 1);
  // Index rows follow first appearance: the constant key precedes the fitted one.
  EXPECT_EQ(f.idx[0], (std::array<std::int16_t, 4>{0, 2, 0, 0}));
  EXPECT_EQ(f.idx[1], (std::array<std::int16_t, 4>{3, -1, 0, 0}));
  const double centres[2] = {50001.75, 50005.25};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& block = f.blocks[0][static_cast<std::size_t>(i)];
    EXPECT_EQ(block.centre, centres[i]);
    EXPECT_EQ(block.half_length, 1.75);
    ASSERT_EQ(block.rows.size(), 2u);
    // Constant row: A(1, 1) = 13, everything else 0.
    for (int c = 0; c < 13; ++c) {
      for (int v = 0; v < 8; ++v) {
        const double expected = (c == 0 && v == 0) ? 13.0 : 0.0;
        EXPECT_NEAR(block.rows[0][static_cast<std::size_t>(c)][static_cast<std::size_t>(v)], expected, 1e-13);
      }
    }
    // Fitted row against the amplitudes summed directly, across the interval.
    // The mean arguments carry about 1e-10 rad of rounding (the epoch passes
    // through a Julian Date), which bounds the agreement of a sum of 14 terms.
    for (double x : {-1.0, -0.73, -0.2, 0.0, 0.41, 0.9, 1.0}) {
      const double t = block.centre + block.half_length * x;
      double a[4];
      double b[4];
      direct_amplitudes(fitted, t, a, b);
      for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(chebyshev_sum(block.rows[1], j, x), a[j], kArgumentNoise) << "A" << j + 1 << " x " << x;
        EXPECT_NEAR(chebyshev_sum(block.rows[1], 4 + j, x), b[j], kArgumentNoise) << "B" << j + 1 << " x " << x;
      }
    }
  }

  // ZEKL's loader takes the same file and gives the same amplitudes.
  SequentialRecordFile file;
  ASSERT_TRUE(file.open_existing("zekchap.dat"));
  auto series = std::make_unique<PerturbationSeries>();
  ChebyshevBlockFile blocks;
  std::string problem;
  ASSERT_EQ(read_chebyshev_block_file(file, *series, blocks, problem), ChebyshevBlockFileStatus::kLoaded) << problem;
  // n counts the direct terms, the two terms written first.
  EXPECT_EQ(series->n, 2);
  ChebyshevBlockState state;
  // 50003.4 and 50003.6 lie on either side of the 50003.5 boundary between the two intervals.
  for (double t : {50000.3, 50003.4, 50003.6, 50006.99}) {
    // Row 2 is the fitted row. The state it returns gives the interval, its bounds and the first
    // row of its group.
    load_chebyshev_block(blocks, 2, t, state);
    ASSERT_GE(t, state.block_start);
    ASSERT_LE(t, state.block_end);
    const ChebyshevRowSeries& row =
        blocks.series[blocks.first_series[blocks.block_index(1, state.interval)] + (2 - state.first_row)];
    double a[4];
    double b[4];
    evaluate_chebyshev_pair4(13, state.centre, state.half_length, row.A, row.B, t, a, b);
    double da[4];
    double db[4];
    direct_amplitudes(fitted, t, da, db);
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(a[j], da[j], kArgumentNoise) << t;
      EXPECT_NEAR(b[j], db[j], kArgumentNoise) << t;
    }
  }
}

// Key (0,0,5,0) gets 2100 terms, all with phi = 0 and A1 = 1, so its c0 is 2100. Each r gives a
// distinct key (r%33-16, r/33), so 1 + 150 rows are formed and row 151 spills into a second group.
TEST(BlockFile, LargeGroupsAndChunks) {
  TempDirectory dir;
  // 2002 direct terms (copied as chunks of 2001 and 1), a row of 2100
  // terms (fitted in two chunks) and 150 rows of 13: 151 rows, two groups.
  std::vector<TestTerm> zekth;
  for (int i = 0; i < 2002; ++i) zekth.push_back(make_term({1, 0, 0, 1, 0, 0, 0, 0, 0}, {1.0 * i, -1.0 * i, 0, 0}));
  for (int i = 0; i < 2100; ++i) zekth.push_back(make_term({0, 0, 5, 0, 0, 0, 0, 0, 0}, {1.0, 0.0, 0.0, 0.0}));
  for (int r = 0; r < 150; ++r)
    for (int i = 0; i < 13; ++i) zekth.push_back(make_term({r % 33 - 16, r / 33, 0, 0, 0, 0, 0, 0, 0}, {0.5, 0, 0, 0}));
  write_terms(zekth);

  const Generation g = generate(50000.0, 50007.0);
  ASSERT_TRUE(g.written) << g.screen.substr(0, 3000);
  EXPECT_NE(g.screen.find("number of variant is   1  number of terms are 2100"), std::string::npos);
  EXPECT_NE(g.screen.find("number of calculations through interval is 2"), std::string::npos);
  const BlockFileContents f = read_block_file();
  ASSERT_EQ(f.direct.size(), 2002u);
  // The direct terms keep their order across the split into chunks.
  for (int i = 0; i < 2002; ++i) EXPECT_EQ(f.direct[static_cast<std::size_t>(i)].c[0], 1.0 * i);
  EXPECT_EQ(f.m1, 151);
  EXPECT_EQ(f.m2, 2);
  EXPECT_EQ(f.m3, 2);
  ASSERT_EQ(f.blocks[0].size(), 2u);
  ASSERT_EQ(f.blocks[1].size(), 2u);
  EXPECT_EQ(f.blocks[0][0].rows.size(), 150u);
  EXPECT_EQ(f.blocks[1][1].rows.size(), 1u);
  EXPECT_EQ(f.blocks[1][1].centre, 50005.25);
  // The value 6.5 is 13 terms of 0.5 each. Row 151 is r = 149: 149 % 33 - 16 = 1 and 149 / 33 = 4.
  EXPECT_NEAR(f.blocks[0][0].rows[0][0][0], 2100.0, 1e-9);  // row 1: the 2100 terms
  EXPECT_NEAR(f.blocks[1][0].rows[0][0][0], 6.5, 1e-12);    // row 151 in group 2
  EXPECT_EQ(f.idx[150], (std::array<std::int16_t, 4>{1, 4, 0, 0}));  // r = 149
}

TEST(BlockFile, OnlyDirectTermsGiveIntervalRecordsWithoutCoefficients) {
  TempDirectory dir;
  write_terms({make_term({1, 0, 0, 1, 0, 0, 0, 0, 0}, {1.0}), make_term({0, 1, 0, 0, 0, 0, 0, 0, 0}, {2.0})});
  const Generation g = generate(50000.0, 50007.0);
  ASSERT_TRUE(g.written);
  const BlockFileContents f = read_block_file();
  EXPECT_EQ(f.direct.size(), 2u);
  // No rows, yet both interval records of the single group are still written.
  EXPECT_EQ(f.m1, 0);
  EXPECT_EQ(f.m2, 2);
  EXPECT_EQ(f.m3, 1);
  EXPECT_EQ(f.blocks[0].size(), 2u);
  EXPECT_TRUE(f.blocks[0][0].rows.empty());
}

TEST(BlockFile, NotWrittenBeyondItsLimits) {
  struct Case {
    const char* what;
    double end;
    // Empty terms with no_file false write an empty zekth.dat.
    std::vector<TestTerm> terms;  // empty with `no_file`: no zekth.dat
    bool no_file;
    const char* warning;
  };
  std::vector<TestTerm> many_rows;
  for (int r = 0; r < 602; ++r)
    for (int i = 0; i < 13; ++i) many_rows.push_back(make_term({r % 33 - 16, r / 33 - 16, 1, 0, i % 2, 0, 0, 0, 0}, {1.0}));
  std::vector<TestTerm> many_direct(3932, make_term({1, 0, 0, 1, 0, 0, 0, 0, 0}, {1.0}));
  std::vector<TestTerm> too_many(kTermFileCapacity + 1, make_term({1, 0, 0, 1, 0, 0, 0, 0, 0}, {1.0}));
  const std::vector<TestTerm> fine{make_term({1, 0, 0, 1, 0, 0, 0, 0, 0}, {1.0})};
  const Case cases[] = {
      {"more than 29 intervals", 50120.0, fine, false,
       "the data span needs 35 intervals of approximation, more than 29 : no Chebyshev approximation, "
       "zekchap.dat is not written"},
      {"no zekth.dat", 50007.0, {}, true, "no File  zekth.dat  with the Terms of the Theory"},
      {"no term", 50007.0, {}, false, "zekth.dat holds no usable term"},
      {"only refused terms", 50007.0, {make_term({1, 0, 0, 0, 0, 0, -17, 0, 0}, {1.0})}, false,
       "zekth.dat holds no usable term"},
      {"more than 601 rows", 50007.0, many_rows, false, "the terms form 602 index rows, more than 601"},
      {"more than 3931 direct terms", 50007.0, many_direct, false, "the terms leave 3932 direct terms, more than 3931"},
      {"more than 30000 terms", 50007.0, too_many, false, "zekth.dat holds more than 30000 terms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    if (!c.no_file) write_terms(c.terms);
    // Every failing case must also remove this stale block file.
    testing::write_text("zekchap.dat", "an old block file");
    ListingFile report;
    report.open("report.prt");
    const Generation g = generate(50000.0, c.end, report);
    report.close();
    EXPECT_FALSE(g.written);
    EXPECT_NE(g.screen.find(c.warning), std::string::npos) << g.screen.substr(g.screen.size() > 2000 ? g.screen.size() - 2000 : 0);
    // Each warning must reach the report as well as the screen.
    EXPECT_NE(testing::read_text("report.prt").find(c.warning), std::string::npos);
    EXPECT_FALSE(file_exists("zekchap.dat"));
    EXPECT_FALSE(file_exists("zekthap.dat"));
    EXPECT_FALSE(file_exists("zekthap.tmp"));
  }
}

TEST(BlockFile, MalformedTermFileIsReportedAndSkipped) {
  TempDirectory dir;
  // One valid term followed by a 20-byte record of zeros. The whole file is rejected rather than
  // the valid term being used.
  std::vector<std::vector<std::uint8_t>> records{testing::term_bytes(make_term({1, 0, 0, 1}, {1.0})),
                                                 std::vector<std::uint8_t>(20, 0)};
  testing::write_record_file("zekth.dat", records);
  const Generation g = generate(50000.0, 50007.0);
  EXPECT_FALSE(g.written);
  EXPECT_NE(g.screen.find("zekth.dat"), std::string::npos);
  EXPECT_NE(g.screen.find("zekchap.dat is not written"), std::string::npos) << g.screen;
  EXPECT_FALSE(file_exists("zekchap.dat"));
  EXPECT_FALSE(file_exists("zekthap.tmp"));
}

TEST(BlockFile, RefusedTermsAreCountedAndTheRestIsUsed) {
  TempDirectory dir;
  // One term has 18 in a lunisolar position and one has -17 in a key position. Both are left out
  // and only the first term is used.
  write_terms({make_term({1, 0, 0, 1, 0, 0, 0, 0, 0}, {1.0}), make_term({0, 0, 0, 1, 0, 0, 0, 0, 18}, {1.0}),
               make_term({-17, 0, 0, 1, 0, 0, 0, 0, 0}, {1.0})});
  const Generation g = generate(50000.0, 50007.0);
  ASSERT_TRUE(g.written);
  EXPECT_NE(g.screen.find("2 terms of zekth.dat with a multiplier beyond 16 are left out"), std::string::npos);
  EXPECT_EQ(read_block_file().direct.size(), 1u);
}

}  // namespace
}  // namespace slr
