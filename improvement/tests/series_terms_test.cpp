// Series terms of the improvement: the indexed Shell sort, the loader with
// its source marks, constant-term sums, scaling and ordering, the two term
// counts, the capacity limits, and the shadow series.
#include "improvement/series_terms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "improvement/tests/sequential_bytes_fixture.hpp"
#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::Bytes;
using testing::TempDirectory;

// ---------------------------------------------------------------------------
// shell_sort_indexed

TEST(ShellSortIndexed, SmallTablesSortLikeAStableSortAndKeepEqualKeysInOrder) {
  // Up to 17 keys the only gap is 1: an insertion sort that never exchanges
  // equal keys, so the result is that of a stable descending sort.
  const std::vector<double> keys = {3.0, 1.0, 3.0, 0.0, 7.5, 1.0, 3.0, -2.0, 7.5, 0.0, 1.0, 3.0, 9.0, 1.0, 0.5, 3.0, 2.0};
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{9}, keys.size()}) {
    std::vector<double> key(keys.begin(), keys.begin() + static_cast<long>(n));
    std::vector<std::int16_t> index(n);
    std::iota(index.begin(), index.end(), std::int16_t{1});
    std::vector<std::int16_t> expected = index;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::int16_t a, std::int16_t b) { return keys[a - 1] > keys[b - 1]; });
    const std::int16_t count = static_cast<std::int16_t>(n);
    shell_sort_indexed(count, key.data(), index.data());
    EXPECT_EQ(index, expected) << "n = " << n;
    for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(key[j], keys[static_cast<std::size_t>(index[j] - 1)]);
  }
}

TEST(ShellSortIndexed, FullTableIsNonIncreasingAndIndexFollowsTheKeys) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int n : {18, 100, 1000, kSeriesCapacity}) {
    std::vector<double> original(static_cast<std::size_t>(n));
    for (double& v : original) v = std::floor(u(rng) * 500.0);  // many equal keys
    std::vector<double> key = original;
    std::vector<std::int16_t> index(static_cast<std::size_t>(n));
    std::iota(index.begin(), index.end(), std::int16_t{1});
    const std::int16_t count = static_cast<std::int16_t>(n);
    shell_sort_indexed(count, key.data(), index.data());
    std::vector<double> expected = original;
    std::sort(expected.begin(), expected.end(), std::greater<double>());
    EXPECT_EQ(key, expected) << "n = " << n;
    std::vector<std::int16_t> seen = index;
    std::sort(seen.begin(), seen.end());
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(seen[static_cast<std::size_t>(j)], j + 1);
      EXPECT_EQ(key[static_cast<std::size_t>(j)], original[static_cast<std::size_t>(index[static_cast<std::size_t>(j)] - 1)]);
    }
  }
}

// ---------------------------------------------------------------------------
// Term files, written byte by byte: nine int16 multipliers at offsets 0-17,
// four doubles at 18-49, the kind at 50.

struct Term {
  std::array<std::int16_t, 9> k{};
  std::array<double, 4> c{};
  char kind = 'C';
};

Bytes term_bytes(const Term& t) {
  Bytes b(51, 0);
  for (int j = 0; j < 9; ++j) testing::put_i16(b, static_cast<std::size_t>(2 * j), t.k[static_cast<std::size_t>(j)]);
  for (int i = 0; i < 4; ++i) testing::put_f64(b, static_cast<std::size_t>(18 + 8 * i), t.c[static_cast<std::size_t>(i)]);
  b[50] = static_cast<unsigned char>(t.kind);
  return b;
}

void write_terms(const std::string& name, const std::vector<Term>& terms) {
  std::vector<Bytes> records;
  for (const Term& t : terms) records.push_back(term_bytes(t));
  testing::write_sequential_file(name, records);
}

struct LoadedSeries {
  std::unique_ptr<PerturbationSeries> series = std::make_unique<PerturbationSeries>();
  ConstantTermSums sums{};
  TermSourceMarks marks{};
  std::int16_t variational = -1, active = -1;
  void load(double p, double p0, double c) {
    limit_series_terms(*series, sums, marks, variational, active, p, p0, c);
  }
};

std::string captured_screen() {
  screen().flush();
  return ::testing::internal::GetCapturedStdout();
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(SeriesTerms, OrdersByMagnitudeWithMarksScalingAndConstantSums) {
  TempDirectory dir;
  Term t1;  // small periodic term
  t1.k = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  t1.c = {1e-9, 0.0, 0.0, 0.0};
  t1.kind = 'S';
  Term t2;  // constant term of the theory
  t2.c = {5e-8, 1e-3, 2e-3, 3e-3};
  Term t3;  // c1 = 0 but large action factors: sorts to the end
  t3.k = {0, 2, 0, 0, 0, 0, 0, 0, 0};
  t3.c = {0.0, 1e6, 1e6, 1e6};
  Term t4;  // negative c1, multipliers -3 and 15
  t4.k = {-3, 0, 0, 0, 0, 0, 0, 0, 15};
  t4.c = {-3e-8, 0.1, 0.2, 0.3};
  write_terms("ZEKTH.SEQ", {t1, t2, t3, t4});
  Term r1;
  r1.k = {0, 0, 1, 0, 0, 0, 0, 0, 0};
  r1.c = {2e-8, 1.0, 2.0, 4.0};
  Term r2;  // constant radiation-pressure term
  r2.c = {1e-9, 0.5, 0.25, 0.125};
  r2.kind = 'S';
  write_terms("zekpr.seq", {r1, r2});

  LoadedSeries s;
  s.load(1.5, 0.75, 0.0);  // p/p0 = 2
  const PerturbationSeries& q = *s.series;
  ASSERT_EQ(q.n, 6);
  // |c1| after scaling: t2 5e-8, r1 4e-8, t4 3e-8, r2 2e-9, t1 1e-9, t3 0.
  const double c1[] = {5e-8, 4e-8, -3e-8, 2e-9, 1e-9, 0.0};
  const char marks[] = {'Q', 'P', 'Q', 'P', 'Q', 'Q'};
  const char kinds[] = {'C', 'C', 'C', 'S', 'S', 'C'};
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(q.COEF(i, 1), c1[i - 1]);
    EXPECT_EQ(s.marks[static_cast<std::size_t>(i - 1)], marks[i - 1]);
    EXPECT_EQ(q.KIND(i), kinds[i - 1]);
  }
  // Multipliers and the other coefficients travel with their terms.
  EXPECT_EQ(q.MULT(2, 3), 1);
  EXPECT_EQ(q.COEF(2, 4), 8.0);
  EXPECT_EQ(q.MULT(3, 1), -3);
  EXPECT_EQ(q.MULT(3, 9), 15);
  EXPECT_EQ(q.COEF(3, 2), 0.1);
  EXPECT_EQ(q.COEF(4, 2), 1.0);
  EXPECT_EQ(q.MULT(6, 2), 2);
  EXPECT_EQ(q.COEF(6, 3), 1e6);
  EXPECT_EQ(q.MULT(1, 1), 0);
  // NMAX over both files.
  const std::int16_t nmax[] = {3, 2, 1, 0, 0, 0, 0, 0, 15};
  for (int j = 1; j <= 9; ++j) EXPECT_EQ(q.NMAX(j), nmax[j - 1]) << j;
  // Constant terms as read: the radiation-pressure one unscaled.
  EXPECT_EQ(s.sums[0], 5e-8 + 1e-9);
  EXPECT_EQ(s.sums[1], 1e-3 + 0.5);
  EXPECT_EQ(s.sums[2], 2e-3 + 0.25);
  EXPECT_EQ(s.sums[3], 3e-3 + 0.125);
  EXPECT_EQ(s.variational, 6);
  EXPECT_EQ(s.active, 1);  // scale increment exactly 0

  s.load(1.5, 0.75, 1e-300);  // any non-zero increment
  EXPECT_EQ(s.active, 6);
  EXPECT_EQ(s.sums[0], 5e-8 + 1e-9);  // the sums start anew on every load
}

TEST(SeriesTerms, MissingFiles) {
  TempDirectory dir;
  Term r;
  r.c = {1.0, 0.0, 0.0, 0.0};
  r.k = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  write_terms("ZEKPR.SEQ", {r});
  LoadedSeries s;
  s.load(1.0, 1.0, 0.5);  // no ZEKTH.SEQ: nothing at all, not even ZEKPR.SEQ
  EXPECT_EQ(s.series->n, 0);
  EXPECT_EQ(s.series->NMAX(1), 0);
  EXPECT_EQ(s.variational, 0);
  EXPECT_EQ(s.active, 0);

  std::remove("ZEKPR.SEQ");
  Term t;
  t.c = {2.0, 0.0, 0.0, 0.0};
  write_terms("ZEKTH.SEQ", {t});
  s.load(1.0, 1.0, 0.5);  // a single term, theory only
  EXPECT_EQ(s.series->n, 1);
  EXPECT_EQ(s.marks[0], 'Q');
  EXPECT_EQ(s.series->COEF(1, 1), 2.0);
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.variational, 1);
}

// Terms whose c1 are distinct and whose multiplier of angle 2 tells which
// term they are.
std::vector<Term> numbered_terms(int count, int first_id) {
  std::vector<Term> terms(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Term& t = terms[static_cast<std::size_t>(i)];
    const int id = first_id + i;
    t.k[1] = static_cast<std::int16_t>(id);
    t.c = {std::sin(1.0 + id) * 1e-6, static_cast<double>(id), 0.0, 0.0};
  }
  return terms;
}

TEST(SeriesTerms, FullTableKeepsTheFirst3931TermsWithOneMessagePerFile) {
  TempDirectory dir;
  write_terms("ZEKTH.SEQ", numbered_terms(3931, 1));
  write_terms("ZEKPR.SEQ", numbered_terms(10, 5000));
  LoadedSeries s;
  ::testing::internal::CaptureStdout();
  s.load(1.0, 1.0, 0.0);
  std::string out = captured_screen();
  EXPECT_EQ(occurrences(out, "number of Terms >3931"), 1) << out;
  const PerturbationSeries& q = *s.series;
  ASSERT_EQ(q.n, 3931);
  EXPECT_EQ(s.variational, 50);
  for (int i = 1; i <= 3931; ++i) {
    const int id = q.MULT(i, 2);
    ASSERT_LE(id, 3931) << "a ZEKPR.SEQ term was loaded";
    ASSERT_EQ(q.COEF(i, 2), static_cast<double>(id));
    ASSERT_EQ(q.COEF(i, 1), std::sin(1.0 + id) * 1e-6);
    if (i > 1) {
      ASSERT_GE(std::fabs(q.COEF(i - 1, 1)), std::fabs(q.COEF(i, 1))) << i;
    }
    ASSERT_EQ(s.marks[static_cast<std::size_t>(i - 1)], 'Q');
  }

  write_terms("ZEKTH.SEQ", numbered_terms(3932, 1));
  ::testing::internal::CaptureStdout();
  s.load(1.0, 1.0, 0.0);
  out = captured_screen();
  EXPECT_EQ(occurrences(out, "number of Terms >3931"), 2) << out;
  EXPECT_EQ(s.series->n, 3931);
}

TEST(SeriesTerms, ShortTermRecordNamesFileAndRecord) {
  TempDirectory dir;
  Term t;
  Bytes short_record = term_bytes(t);
  short_record.resize(40);
  testing::write_sequential_file("ZEKTH.SEQ", {term_bytes(t), short_record});
  LoadedSeries s;
  try {
    s.load(1.0, 1.0, 0.0);
    FAIL() << "no error";
  } catch (const FileError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("ZEKTH.SEQ"), std::string::npos) << what;
    EXPECT_NE(what.find("term record 2"), std::string::npos) << what;
  }
}

// A coefficient far below any rate a theory needs is still a coefficient:
// a term generator computes such values (thgen's own lunisolar terms reach
// 1e-42), so it loads as written in every position of either file, as
// does zero.
TEST(SeriesTerms, TinyAndZeroCoefficientsLoadAsWritten) {
  TempDirectory dir;
  std::vector<Term> terms(4);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    terms[i].k[0] = static_cast<std::int16_t>(i + 1);
    terms[i].c = {1.6e-6, -9.1e-11, 1.8e-21, 0.0};
  }
  terms[0].c[1] = -7.898219901938599e-88;
  terms[1].c[0] = 1.2817e-42;
  terms[3].c[2] = -0.0;
  write_terms("ZEKTH.SEQ", terms);
  terms[0].c = {0.0, 0.0, 0.0, 0.0};
  terms[3].c[3] = 4.9e-324;
  write_terms("ZEKPR.SEQ", terms);
  LoadedSeries s;
  s.load(1.0, 1.0, 0.0);
  EXPECT_EQ(s.series->n, 8);
  double sum_of_sizes = 0.0;
  for (int t = 1; t <= s.series->n; ++t)
    for (int c = 1; c <= 4; ++c) sum_of_sizes += std::fabs(s.series->COEF(t, c));
  EXPECT_GT(sum_of_sizes, 0.0);
  bool tiny_kept = false;
  for (int t = 1; t <= s.series->n; ++t)
    for (int c = 1; c <= 4; ++c)
      if (s.series->COEF(t, c) == -7.898219901938599e-88 || s.series->COEF(t, c) == 1.2817e-42) tiny_kept = true;
  EXPECT_TRUE(tiny_kept);
}

TEST(ShadowSeriesTerms, ScaledFirst193TermsOfZekprInFileOrder) {
  TempDirectory dir;
  std::vector<Term> terms(195);
  for (int i = 1; i <= 195; ++i) {
    Term& t = terms[static_cast<std::size_t>(i - 1)];
    t.k = {static_cast<std::int16_t>(i % 5), 0, 1, 0, 0, 0, 0, 0, 0};
    t.c = {1e-9, static_cast<double>(i), 0.0, -2.0};
  }
  terms[4].k[8] = -7;
  write_terms("ZEKPR.SEQ", terms);
  ShadowSeries shadow;
  ::testing::internal::CaptureStdout();
  load_shadow_series_terms(shadow, 0.25, 0.5);
  const std::string out = captured_screen();
  EXPECT_EQ(occurrences(out, "number of Terms >193"), 1) << out;
  ASSERT_EQ(shadow.n, 193);
  for (int i = 1; i <= 193; ++i) {
    ASSERT_EQ(shadow.COEF(i, 2), 0.5 * i);  // file order, no sorting
    ASSERT_EQ(shadow.COEF(i, 4), -1.0);
    ASSERT_EQ(shadow.MULT(i, 1), i % 5);
  }
  EXPECT_EQ(shadow.NMAX(1), 4);
  EXPECT_EQ(shadow.NMAX(9), 7);

  std::remove("ZEKPR.SEQ");
  load_shadow_series_terms(shadow, 0.25, 0.5);
  EXPECT_EQ(shadow.n, 0);
}

}  // namespace
}  // namespace slr
