#include "improvement/series_terms.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "earth_models/term_files.hpp"
#include "prediction/output_pass.hpp"
#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

namespace {

// Reads the term records of one file after the terms already stored;
// `count` is the running count of both files, cut to the capacity on return.
// False when the file does not exist.
bool load_term_file(const char* file_name, char mark, double scale_ratio, PerturbationSeries& series,
                    ConstantTermSums& constant_sums, TermSourceMarks& marks, int& count) {
  SequentialRecordFile file;
  if (!file.open_existing(file_name)) return false;
  const bool scaled = mark == kRadiationTermMark;
  TermRecord term;
  long record = 0;
  while (read_numbered_term_record(file, term, record + 1)) {
    ++record;
    ++count;
    if (count > kSeriesCapacity) {
      screen().say("number of Terms >3931");
      break;
    }
    bool constant = true;
    for (int j = 1; j <= kSeriesAngles; ++j) {
      const std::int16_t k = term.K(j);
      series.MULT(count, j) = k;
      const std::int16_t magnitude = static_cast<std::int16_t>(std::abs(static_cast<int>(k)));
      if (magnitude > series.NMAX(j)) series.NMAX(j) = magnitude;
      if (k != 0) constant = false;
    }
    for (int c = 1; c <= 4; ++c) {
      series.COEF(count, c) = scaled ? term.C(c) * scale_ratio : term.C(c);
      // A constant term enters the sums with its coefficients as read.
      if (constant) constant_sums[static_cast<std::size_t>(c - 1)] += term.C(c);
    }
    series.KIND(count) = term.kind;
    marks[static_cast<std::size_t>(count - 1)] = mark;
  }
  file.close();
  if (count > kSeriesCapacity) count = kSeriesCapacity;
  return true;
}

// Puts the terms in the order of `order`: position j receives the term that
// stood at order(j). The permutation is followed cycle by cycle, so each
// term moves once and no second table is needed.
void reorder_terms(int n, const std::int16_t order[], PerturbationSeries& series, TermSourceMarks& marks) {
  std::array<bool, kSeriesCapacity> placed{};
  for (int start = 1; start <= n; ++start) {
    if (placed[static_cast<std::size_t>(start - 1)]) continue;
    std::int16_t held_mult[kSeriesAngles];
    double held_coef[4];
    for (int j = 1; j <= kSeriesAngles; ++j) held_mult[j - 1] = series.MULT(start, j);
    for (int c = 1; c <= 4; ++c) held_coef[c - 1] = series.COEF(start, c);
    const char held_kind = series.KIND(start);
    const char held_mark = marks[static_cast<std::size_t>(start - 1)];
    int to = start;
    for (;;) {
      placed[static_cast<std::size_t>(to - 1)] = true;
      const int from = order[to - 1];
      if (from == start) {
        for (int j = 1; j <= kSeriesAngles; ++j) series.MULT(to, j) = held_mult[j - 1];
        for (int c = 1; c <= 4; ++c) series.COEF(to, c) = held_coef[c - 1];
        series.KIND(to) = held_kind;
        marks[static_cast<std::size_t>(to - 1)] = held_mark;
        break;
      }
      for (int j = 1; j <= kSeriesAngles; ++j) series.MULT(to, j) = series.MULT(from, j);
      for (int c = 1; c <= 4; ++c) series.COEF(to, c) = series.COEF(from, c);
      series.KIND(to) = series.KIND(from);
      marks[static_cast<std::size_t>(to - 1)] = marks[static_cast<std::size_t>(from - 1)];
      to = from;
    }
  }
}

}  // namespace

void shell_sort_indexed(const std::int16_t& n, double key[], std::int16_t index[]) {
  if (n <= 1) return;
  int h = 1;
  if (n / 9 > 1) {
    while (h < n / 9) h = 3 * h + 1;
  }
  for (; h >= 1; h /= 3) {
    for (int i = h + 1; i <= n; ++i) {
      for (int j = i - h; j >= 1 && key[j + h - 1] > key[j - 1]; j -= h) {
        const double k = key[j - 1];
        key[j - 1] = key[j + h - 1];
        key[j + h - 1] = k;
        const std::int16_t x = index[j - 1];
        index[j - 1] = index[j + h - 1];
        index[j + h - 1] = x;
      }
    }
  }
}

void load_series_terms(const double& scale_ratio, PerturbationSeries& series, ConstantTermSums& constant_sums,
                       TermSourceMarks& marks) {
  series.n = 0;
  series.nmax.fill(0);
  constant_sums.fill(0.0);

  int count = 0;
  // Without the theory terms nothing is loaded, not even ZEKPR.SEQ.
  if (!load_term_file(kTheorySeqFileName, kTheoryTermMark, scale_ratio, series, constant_sums, marks, count)) {
    return;
  }
  load_term_file(kRadiationSeqFileName, kRadiationTermMark, scale_ratio, series, constant_sums, marks, count);
  series.n = static_cast<std::int16_t>(count);
  if (count == 0) return;

  // Order by non-increasing |c1|: only the keys and the term numbers are
  // sorted, then each term is moved once to its place.
  std::array<double, kSeriesCapacity> key;
  std::array<std::int16_t, kSeriesCapacity> index;
  for (int i = 1; i <= count; ++i) {
    index[static_cast<std::size_t>(i - 1)] = static_cast<std::int16_t>(i);
    key[static_cast<std::size_t>(i - 1)] = std::fabs(series.COEF(i, 1));
  }
  shell_sort_indexed(series.n, key.data(), index.data());
  reorder_terms(count, index.data(), series, marks);
}

void limit_series_terms(PerturbationSeries& series, ConstantTermSums& constant_sums, TermSourceMarks& marks,
                        std::int16_t& variational_term_count, std::int16_t& active_term_count, const double& p,
                        const double& p0, const double& scale_increment) {
  const double ratio = p / p0;
  load_series_terms(ratio, series, constant_sums, marks);
  variational_term_count = series.n < kVariationalTermLimit ? series.n
                                                            : static_cast<std::int16_t>(kVariationalTermLimit);
  active_term_count = 1;
  if (scale_increment != 0.0) active_term_count = series.n;
  if (series.n == 0) active_term_count = 0;
}

void load_shadow_series_terms(ShadowSeries& shadow, const double& p, const double& p0) {
  const double ratio = p / p0;
  load_shadow_series(ratio, shadow, screen());
}

}  // namespace slr
