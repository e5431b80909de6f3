/*
 * Turns the fitted polynomial-times-trigonometric functions of each interval into correction
 * terms, integrated in closed form, and writes them as records. merge_fit_corrections reads each
 * interval's fits from approx_dif and pairs the f-th fit with the f-th table of term_tables.
 * fit_term_corrections integrates each term of those tables into cosine and sine terms, which go
 * to a scratch file. Those terms are then merged by class of |k3| into `series` and written to
 * `corrections`. The small writer and reader pairs fix the header, interval and count record
 * layouts that the merge writes and later readers expect.
 */
#include "theory_tables/fit_correction_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "theory_tables/lunisolar_terms.hpp"

namespace slr {

namespace {

// An int16 interval count and two doubles (2 + 8 + 8). The readers below need a record of at least
// this length.
constexpr std::size_t kHeaderBytes = 18;
constexpr std::size_t kIntervalBytes = 16;
constexpr std::size_t kCountBytes = 2;

// Appends at out.count and increments it. Multipliers past the fourth are zeroed, and the fourth
// holds the power of the normalised time, not an angle multiplier.
void add_term(TermCorrections& out, std::int16_t k1, std::int16_t k2, std::int16_t k3, int power,
              const CoefficientJet& c, char kind) {
  TermRecord& term = out.terms[static_cast<std::size_t>(out.count++)];
  term.mult.fill(0);
  term.K(1) = k1;
  term.K(2) = k2;
  term.K(3) = k3;
  term.K(4) = static_cast<std::int16_t>(power);
  for (int i = 1; i <= 4; ++i) term.C(i) = c.C(i);
  term.kind = kind;
}

}  // namespace

// Replaces out's contents, giving at most 2 * P1 terms. Each term carries its power of x in K(4)
// and its kind, 'C' for cosine or 'S' for sine.
void fit_term_corrections(const FitRateMatrix& M, const double& H, const std::int16_t& k1, const std::int16_t& k2,
                          const std::int16_t& k3, const CoefficientJet& c, const ApproxDifFunction& fit,
                          TermCorrections& out) {
  out.count = 0;
  const int P1 = fit.coefficient_count;
  // Keeps the indices of U, V, X and Y within their kMaxFitCoefficients + 1 slots.
  if (P1 < 0 || P1 > kMaxFitCoefficients) throw std::invalid_argument("fit with more than six coefficient pairs");
  auto A = [&fit](int r) { return fit.a[static_cast<std::size_t>(r - 1)]; };
  auto B = [&fit](int r) { return fit.b[static_cast<std::size_t>(r - 1)]; };
  // The sign of k3. With k3 zero, every sine contribution vanishes.
  const double s = k3 > 0 ? 1.0 : (k3 < 0 ? -1.0 : 0.0);
  // Frequency of the term (rad/s) and its derivatives with respect to the actions.
  CoefficientJet omega;
  for (int j = 1; j <= 4; ++j) omega.C(j) = k1 * M.M(1, j) + k2 * M.M(2, j) + k3 * M.M(3, j);
  // Scaled to the normalised time: dt = H dx.
  const CoefficientJet G = H * c;
  const CoefficientJet W = H * omega;

  // A(r) is the coefficient of x^(r-1), so its integral is A(r)/r * x^r at power r. For example,
  // A(2) = 3 gives 1.5 * G at power 2.
  if (std::fabs(omega.C(1)) <= kSlowTermRate) {
    // The angle hardly moves over the interval: integrate the polynomials alone.
    for (int r = P1; r >= 1; --r) add_term(out, k1, k2, k3, r, (A(r) / r) * G, 'C');
    // Only fits with a non-zero m have a sine polynomial.
    if (fit.m != 0) {
      for (int r = P1; r >= 1; --r) add_term(out, k1, k2, k3, r, (s * B(r) / r) * G, 'S');
    }
    return;
  }

  // Integration by parts: the integral of G [A(x) cos phi + s B(x) sin phi]
  // is X(x) cos phi + Y(x) sin phi, phi advancing by W per unit of x.
  std::array<double, kMaxFitCoefficients + 1> U{}, V{};
  std::array<CoefficientJet, kMaxFitCoefficients + 1> X{}, Y{};
  for (int r = 1; r <= P1; ++r) {
    U[r] = A(r);
    V[r] = B(r);
  }
  // Example with P1 = 1, A = a, B = b: a single pass gives Y = a*G/W and X = -s*b*G/W, both at
  // power 0. This is the integral of G(a cos + s b sin) with phi = W x.
  CoefficientJet Pj = G;
  CoefficientJet Qj = s * G;
  for (int n = P1; n >= 1; --n) {
    Pj = Pj / W;
    Qj = Qj / W;
    for (int r = 1; r <= n; ++r) {
      for (int i = 1; i <= 4; ++i) {
        X[r].C(i) -= Qj.C(i) * V[r];
        Y[r].C(i) += Pj.C(i) * U[r];
      }
    }
    // Next: the derivatives, U <- V', V <- -U' (from the old values).
    for (int r = 2; r <= n; ++r) {
      const double u = U[r], v = V[r];
      U[r - 1] = (r - 1) * v;
      V[r - 1] = -(r - 1) * u;
    }
    // The derivative lowers the degree by one, so the top coefficient is gone. The next pass runs
    // only to n - 1.
    U[n] = V[n] = 0.0;
    // Each further integration by parts exchanges cosine and sine, so the two factors trade
    // places.
    std::swap(Pj, Qj);
  }
  // X[r] and Y[r] multiply x^(r-1), hence power r - 1, written from the highest power down.
  for (int r = P1; r >= 1; --r) add_term(out, k1, k2, k3, r - 1, X[r], 'C');
  for (int r = P1; r >= 1; --r) add_term(out, k1, k2, k3, r - 1, Y[r], 'S');
}

// Record layout: int16 intervals, double step, double half step. read_fit_correction_header reads
// it back in the same order.
void write_fit_correction_header(SequentialRecordFile& file, const FitCorrectionHeader& header) {
  RecordBuilder record;
  record.i16(header.intervals).f64(header.step_days).f64(header.half_step_days);
  file.write(record);
}

void write_fitting_interval(SequentialRecordFile& file, const FittingInterval& interval) {
  RecordBuilder record;
  record.f64(interval.start).f64(interval.end);
  file.write(record);
}

void write_count_record(SequentialRecordFile& file, std::int16_t count) {
  RecordBuilder record;
  record.i16(count);
  file.write(record);
}

// False when read_at_least yields no record of 18 bytes or more. Fields are taken in written
// order.
bool read_fit_correction_header(SequentialRecordFile& file, FitCorrectionHeader& header) {
  if (!file.read_at_least(kHeaderBytes)) return false;
  RecordCursor cursor = file.cursor();
  header.intervals = cursor.i16();
  header.step_days = cursor.f64();
  header.half_step_days = cursor.f64();
  return true;
}

bool read_fitting_interval(SequentialRecordFile& file, FittingInterval& interval) {
  if (!file.read_at_least(kIntervalBytes)) return false;
  RecordCursor cursor = file.cursor();
  interval.start = cursor.f64();
  interval.end = cursor.f64();
  return true;
}

bool read_count_record(SequentialRecordFile& file, std::int16_t& count) {
  if (!file.read_at_least(kCountBytes)) return false;
  RecordCursor cursor = file.cursor();
  count = cursor.i16();
  return true;
}

namespace {

// Half a step in seconds, the time unit of the normalised time.
constexpr double kSecondsPerHalfDay = 43200.0;

std::string function_label(int interval, int function, int N, int M) {
  return "interval " + std::to_string(interval) + ", function " + std::to_string(function) + " (N=" +
         std::to_string(N) + ", M=" + std::to_string(M) + ")";
}

// The term tables are written normalised: the first non-zero of k1, k2, k3
// is positive. A term that is not would turn the power of the time negative
// when its corrections are merged.
void check_normalised(const LunisolarTerm& term, const SequentialRecordFile& file, const std::string& where) {
  // The first non-zero multiplier decides. For example, (0, -1, 3) has first = -1 and is refused.
  const int first = term.k1 != 0 ? term.k1 : (term.k2 != 0 ? term.k2 : term.k3);
  if (first < 0) {
    throw_file_error("read", file.name(),
                     where + ": term (" + std::to_string(term.k1) + ", " + std::to_string(term.k2) + ", " +
                         std::to_string(term.k3) + ") is not normalised");
  }
}

// Reads the correction terms of one class from adt.tmp into the table.
// Returns the largest |k3| over all records (used for class 0).
int merge_class(SequentialRecordFile& adt, int m, PerturbationSeries& table) {
  // Every call rescans the whole scratch file from its start. The largest |k3| is taken over all
  // records, not only those of class m.
  adt.rewind();
  table.n = 0;
  int largest = 0;
  TermRecord term;
  while (read_term_record(adt, term)) {
    const int k3 = std::abs(static_cast<int>(term.K(3)));
    largest = std::max(largest, k3);
    if (k3 != m) continue;
    // Only the value is tested, so a term with a negligible value is dropped together with its
    // derivatives.
    if (std::fabs(term.C(1)) < kNegligibleCorrection) continue;
    merge_term(term, table);
  }
  return largest;
}

}  // namespace

void merge_fit_corrections(const FitRateMatrix& M, PerturbationSeries& series, FitMergeStatus& status,
                           double& t_start, double& t_end, ApproxDifReader& approx_dif,
                           SequentialRecordFile& term_tables, SequentialRecordFile& corrections, Console& console,
                           FitMergeMismatch* mismatch) {
  // Sentinels that the interval bounds below narrow by min and max.
  status = FitMergeStatus::kComplete;
  t_start = 1e6;
  t_end = -1e6;

  ApproxDifHeader header;
  approx_dif.read_header(header);
  // The count is written as an int16 in the header record.
  if (header.interval_count > 32767) {
    throw_file_error("read", approx_dif.name(),
                     "line 3: " + std::to_string(header.interval_count) + " intervals are more than 32767");
  }
  // Written with a negation so that a NaN step fails too.
  if (!(header.step_days > 0.0) || !std::isfinite(header.step_days)) {
    throw_file_error("read", approx_dif.name(), "line 2: step " + fmt_g(header.step_days, 12, 5) + " is not a positive number of days");
  }
  // Half the step in seconds. For example, a step of 2 days gives H = 86400.
  const double H = kSecondsPerHalfDay * header.step_days;
  write_fit_correction_header(corrections, FitCorrectionHeader{static_cast<std::int16_t>(header.interval_count),
                                                               header.step_days, header.step_days / 2});

  ApproxDifFunction fit;
  LunisolarTermTableHeader table;
  LunisolarTerm term;
  TermCorrections produced;
  for (int i = 1; i <= header.interval_count; ++i) {
    console.line(format_line("(2X,'interval number',I3)", {i}));
    // Every interval reads the term tables again from the start, one table per function in the
    // same order.
    term_tables.rewind();
    ApproxDifInterval span;
    approx_dif.read_interval(span);
    // A NaN bound fails the comparison and is refused as well.
    if (!(span.start_mjd <= span.end_mjd) || !std::isfinite(span.start_mjd) || !std::isfinite(span.end_mjd)) {
      throw_file_error("read", approx_dif.name(),
                       "line " + std::to_string(approx_dif.line_number()) + ": interval " + std::to_string(i) +
                           " ends before it starts");
    }
    write_fitting_interval(corrections, FittingInterval{span.start_mjd, span.end_mjd});
    t_start = std::min(t_start, span.start_mjd);
    t_end = std::max(t_end, span.end_mjd);

    // The correction terms of every function of the interval, in turn.
    SequentialRecordFile adt;
    // The scratch file is made anew for each interval, so merge_class sees only this interval's
    // terms.
    adt.create(kFitCorrectionScratchName);
    for (int f = 1; f <= header.function_count; ++f) {
      approx_dif.read_function(header.max_power, fit);
      const std::string where = function_label(i, f, fit.n, fit.m);
      if (!read_lunisolar_term_table_header(term_tables, table)) {
        throw_file_error("read", term_tables.name(),
                         "no term table for " + where + " of " + approx_dif.name() +
                             " (LUS.KTB missing, or with fewer entries than the fits)");
      }
      // The early return leaves corrections with the header and every record written so far,
      // including this interval's record.
      if (table.N != fit.n || table.M != fit.m) {
        status = FitMergeStatus::kTableMismatch;
        if (mismatch != nullptr) {
          *mismatch = FitMergeMismatch{i, f, static_cast<std::int16_t>(fit.n), static_cast<std::int16_t>(fit.m),
                                       table.N, table.M};
        }
        adt.close(false);
        return;
      }
      for (int k = 1; k <= table.n; ++k) {
        if (!read_lunisolar_term(term_tables, term)) {
          throw_file_error("read", term_tables.name(),
                           "term table of " + where + " ends after " + std::to_string(k - 1) + " of its " +
                               std::to_string(table.n) + " terms");
        }
        check_normalised(term, term_tables, where);
        fit_term_corrections(M, H, term.k1, term.k2, term.k3, term.c, fit, produced);
        for (int c = 0; c < produced.count; ++c) write_term_record(adt, produced.terms[static_cast<std::size_t>(c)]);
      }
    }

    // Classes by |k3|, each merged and written in table order.
    int total = 0;
    int class_limit = 0;
    // class_limit is zero during the m = 0 pass. That pass sets it to the largest |k3|, so classes
    // 0 through that value are all written, even empty ones.
    for (int m = 0; m <= class_limit; ++m) {
      const int largest = merge_class(adt, m, series);
      if (m == 0) class_limit = largest;
      console.line(format_line("(1X,'for m=',I1,2X,A10,I5,2X,A6)", {m, "there are", static_cast<int>(series.n), "terms"}));
      total += series.n;
      // Checked after merging and before writing this class, so no records of the class that
      // overflows are written.
      if (total > kSeriesCapacity) {
        stop_program(approx_dif.name() + ": interval " + std::to_string(i) + " gives more than " +
                     std::to_string(kSeriesCapacity) + " correction terms; ZEKL.DAT is not changed");
      }
      // Per interval, the layout is: interval record, class count, then for each class its term
      // count followed by that many term records.
      if (m == 0) write_count_record(corrections, static_cast<std::int16_t>(class_limit));
      write_count_record(corrections, series.n);
      TermRecord merged;
      for (int t = 1; t <= series.n; ++t) {
        for (int j = 1; j <= kSeriesAngles; ++j) merged.K(j) = series.MULT(t, j);
        for (int k = 1; k <= 4; ++k) merged.C(k) = series.COEF(t, k);
        merged.kind = series.KIND(t);
        write_term_record(corrections, merged);
      }
    }
    adt.close(false);
    console.line(format_line("(1X,A20,I5)", {"number of terms is", total}));
  }
  console.line(" ");
}

}  // namespace slr
