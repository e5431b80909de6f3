#include "theory_tables/lunisolar_terms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// The single-precision value of 0.3 by which second-group lines are scaled.
constexpr double kSecondGroupScale = 0.30000001192092896;
// Tolerance of an entry relative to its largest first-group value.
constexpr double kEntryTolerance = 1e-4;
// Threshold of the frequency series in the divisor recursion.
constexpr double kKernelThreshold = 1e-16;

// Work tables of the divisor recursion: 5 blocks (multiples 0..4 of phi) of
// 11 entries (multiples -5..5 of v).
using KernelTable = JetTable<55>;
constexpr int kernel_row(int a, int e) { return 11 * (a - 1) + e; }

// Lines of LUS.KTB with their numbers, for the messages.
class LusKtbLines {
 public:
  explicit LusKtbLines(TextReader& reader) : reader_(reader) {}
  bool next(std::string& line) { return reader_.read_line(line); }
  long line_number() const { return reader_.line_number(); }
  const std::string& name() const { return reader_.name(); }
  static bool is_blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

 private:
  TextReader& reader_;
};

[[noreturn]] void lus_error(const LusKtbLines& lines, const std::string& detail) {
  throw_file_error("read", lines.name(), "line " + std::to_string(lines.line_number()) + ": " + detail);
}

// Next line of an entry; the end of the file inside an entry is an error.
void entry_line(LusKtbLines& lines, std::string& line, int N, int M) {
  if (!lines.next(line)) {
    throw_file_error("read", lines.name(),
                     "file ends inside the entry N=" + std::to_string(N) + ", M=" + std::to_string(M));
  }
}

std::int16_t int_field(const LusKtbLines& lines, const std::string& line, int first_col) {
  const FieldOrigin origin{lines.name(), lines.line_number()};
  const std::int64_t v = read_int_field(line, first_col, 3, origin);
  return static_cast<std::int16_t>(v);  // three columns: -99..999
}

void sweep_table(const EntrySeriesTable& T, std::int16_t k3, double tolerance, const DivisorSeriesTable& T4,
                 CoefficientGrid& D, TermCoefficientRows& E, SequentialRecordFile& scratch) {
  D.clear();
  E.clear();
  // Unpack: the coefficient of cos(p phi) cos(|m| v) goes to the positions
  // (p, +|m|) and (p, -|m|); the negative p start at zero.
  for (int i = 1; i <= 16; ++i) {
    for (int e = 1; e <= 6; ++e) {
      const CoefficientJet& jet = T.row(6 * (i - 1) + e);
      D.row(grid_row(i - 1, e - 1)) = jet;
      D.row(grid_row(i - 1, -(e - 1))) = jet;
    }
  }
  // Two passes: |m| <= 3, then again |m| <= 1 to collect what the divisions
  // left there.
  const int pass_limit[2] = {3, 1};
  for (int limit : pass_limit) {
    for (int j = 0; j <= limit; ++j) {
      for (int side = 0; side < (j == 0 ? 1 : 2); ++side) {
        const int m = side == 0 ? -j : j;
        for (int p = -4; p <= 15; ++p) {
          if (std::fabs(D(grid_row(p, m), 1)) < tolerance) continue;
          E.clear();
          series_kernel(static_cast<std::int16_t>(p), static_cast<std::int16_t>(m), k3, D, T4, E);
          TermRecord term;
          term.K(1) = static_cast<std::int16_t>(p + m);
          term.K(2) = static_cast<std::int16_t>(p);
          term.K(3) = k3;
          term.coef = E.row(p + 5).c;
          term.kind = 'C';
          write_term_record(scratch, term);
        }
      }
    }
  }
}

}  // namespace

void write_lunisolar_term_table_header(SequentialRecordFile& file, const LunisolarTermTableHeader& header) {
  RecordBuilder record;
  record.i16(header.N).i16(header.M).i16(header.n);
  file.write(record);
}

void write_lunisolar_term(SequentialRecordFile& file, const LunisolarTerm& term) {
  RecordBuilder record;
  record.i16(term.k1).i16(term.k2).i16(term.k3);
  for (double c : term.c.c) record.f64(c);
  file.write(record);
}

bool read_lunisolar_term_table_header(SequentialRecordFile& file, LunisolarTermTableHeader& header) {
  if (!file.read_at_least(kLunisolarTermTableHeaderBytes)) return false;
  RecordCursor cursor = file.cursor();
  header.N = cursor.i16();
  header.M = cursor.i16();
  header.n = cursor.i16();
  return true;
}

bool read_lunisolar_term(SequentialRecordFile& file, LunisolarTerm& term) {
  if (!file.read_at_least(kLunisolarTermBytes)) return false;
  RecordCursor cursor = file.cursor();
  term.k1 = cursor.i16();
  term.k2 = cursor.i16();
  term.k3 = cursor.i16();
  for (double& c : term.c.c) c = cursor.f64();
  return true;
}

void expand_lus_entry(std::int16_t jj, std::int16_t k, double v, const SeriesTable6& T, const SeriesTable16& T1,
                      EntrySeriesTable& S) {
  if (jj < 0 || jj > kSeriesPowers || k > kSeriesPowers || (jj == 0 && k <= 0))
    throw std::invalid_argument("expand_lus_entry: series line outside the series tables");
  const int a = 6 * (jj - 1);   // before block jj of T
  const int b = 16 * (k - 1);   // before block k of T1
  const int K = std::min(k + 3, 16);
  auto h = [](int e) { return e == 1 ? 1.0 : 0.5; };

  if (k <= 0) {
    for (int e = 1; e <= 6; ++e) S.row(e) += (v * h(e)) * T.row(a + e);
  } else if (jj <= 0) {
    for (int i = 1; i <= K; ++i) S.row(6 * (i - 1) + 1) += v * T1.row(b + i);
  } else {
    for (int i = 1; i <= K; ++i) {
      for (int e = 1; e <= 6; ++e) {
        if (std::fabs(T(a + e, 1)) < kSeriesCoefficientThreshold) continue;
        S.row(6 * (i - 1) + e) += (v * h(e)) * (T1.row(b + i) * T.row(a + e));
      }
    }
  }
}

void multiply_series_blocks(std::int16_t M, const EntrySeriesTable& S, const SeriesTable16& R1,
                            const SeriesTable16& R2, EntrySeriesTable& P, EntrySeriesTable& Q) {
  if (M < 1 || M > kSeriesPowers)
    throw std::invalid_argument("multiply_series_blocks: order M outside the series tables");
  const int K = std::min(M + 3, 16);
  for (int i = 1; i <= 16; ++i) {
    for (int e = 1; e <= 6; ++e) {
      const CoefficientJet& s_row = S.row(6 * (i - 1) + e);
      if (std::fabs(s_row.value()) < kSeriesCoefficientThreshold) continue;
      for (int l = 1; l <= K; ++l) {
        const int u = 16 * (M - 1) + l;
        const int s = i + l - 1;
        const int d = std::abs(i - l) + 1;
        const double sigma = i >= l ? 1.0 : -1.0;
        const CoefficientJet x = 0.5 * (s_row * R1.row(u));
        const CoefficientJet y = 0.5 * (s_row * R2.row(u));
        if (s <= 16) {
          P.row(6 * (s - 1) + e) += x;
          Q.row(6 * (s - 1) + e) += y;
        }
        P.row(6 * (d - 1) + e) += x;
        if (d != 1) Q.row(6 * (d - 1) + e) -= sigma * y;
      }
    }
  }
}

void series_kernel(std::int16_t p, std::int16_t m, std::int16_t k3, CoefficientGrid& D, const DivisorSeriesTable& T4,
                   TermCoefficientRows& E) {
  if (p < -4 || p > 15 || m < -5 || m > 5)
    throw std::invalid_argument("series_kernel: grid position outside the coefficient grid");

  // W1 frequency series, W2 power series, W3 product buffer, W4 cosine and
  // W5 sine accumulator; block a <-> multiple a-1 of phi, entry e <->
  // multiple e-6 of v.
  KernelTable W1, W2, W3, W4, W5;
  const double f1 = p + m, f2 = p, f3 = k3;
  for (int e = 1; e <= 11; ++e) {
    W1.row(e) = -(f1 * T4.row(e) + f2 * T4.row(e + 11) + f3 * T4.row(e + 22));
    W2.row(e) = T4.row(e + 33);
    W4.row(e) = T4.row(e + 33);
  }
  for (int s = 1; s <= 4; ++s) {
    const int r = 11 * s + 6;
    W1.row(r) = -(f1 * T4.row(44 + s) + f2 * T4.row(48 + s) + f3 * T4.row(52 + s));
    W2.row(r) = T4.row(56 + s);
    W4.row(r) = T4.row(56 + s);
  }
  const double theta2 = 1e-16 * T4(39, 1);

  // cos(W1) and sin(W1) times the power series, by the Taylor series of the
  // exponential: step n multiplies the last power by W1/n; the odd steps
  // (cosine mode: sine series times cosine series) feed the sine
  // accumulator, the even steps (sine mode) the cosine accumulator, with the
  // signs of the Taylor series.
  if (!(p + m == 0 && p == 0 && k3 == 0)) {
    const int steps = (p + m == 0) ? 2 : 5;
    bool cosine_mode = true;
    double sign = 1.0;
    for (int n = 1; n <= steps; ++n) {
      const double f = 0.5 / n;
      for (int a = 1; a <= 5; ++a) {
        for (int e = 1; e <= 11; ++e) {
          const CoefficientJet& w1 = W1.row(kernel_row(a, e));
          if (std::fabs(w1.value()) < kKernelThreshold) continue;
          const int m1 = e - 6;
          for (int a2 = 1; a2 <= 5; ++a2) {
            if (a + a2 - 1 > 5) break;
            for (int e2 = 1; e2 <= 11; ++e2) {
              const int m2 = e2 - 6;
              if (std::abs(m1) + std::abs(m2) > 5) continue;
              const CoefficientJet& w2 = W2.row(kernel_row(a2, e2));
              if (std::fabs(w2.value()) < theta2) continue;
              const CoefficientJet x = f * (w1 * w2);
              int d = a - a2;
              int md = m1 - m2;
              double sigma = 1.0;
              if (d < 0) {
                d = -d;
                md = -md;
                sigma = -1.0;
              }
              const int rd = 11 * d + md + 6;
              const int rs = 11 * (a + a2 - 2) + m1 + m2 + 6;
              if (cosine_mode) {
                W3.row(rd) += sigma * x;
                W3.row(rs) += x;
              } else {
                W3.row(rd) += x;
                W3.row(rs) -= x;
              }
            }
          }
        }
      }
      for (int r = 1; r <= 55; ++r) {
        CoefficientJet y = W3.row(r);
        if (cosine_mode && r == 6) y = CoefficientJet{};  // no sine at multiple 0
        if (cosine_mode) {
          W5.row(r) += sign * y;
        } else {
          W4.row(r) += sign * y;
        }
        W2.row(r) = y;
        W3.row(r) = CoefficientJet{};
      }
      if (cosine_mode) {
        cosine_mode = false;
        sign = -sign;
      } else {
        cosine_mode = true;
      }
    }
  }

  // Division by the centre of the cosine accumulator.
  const CoefficientJet& c = W4.row(6);
  if (c.value() == 0.0 || !std::isfinite(c.value())) {
    stop_program("no divisor for the lunisolar term (" + std::to_string(p + m) + "," + std::to_string(p) + "," +
                 std::to_string(k3) + "): the elements of ZEKINIT.DAT give a zero mean of r^2 + c^2 zeta^2");
  }
  const CoefficientJet q = D.row(grid_row(p, m)) / c;
  E.row(p + 5) += q;
  D.row(grid_row(p, m)) = CoefficientJet{};

  // The rest of the term's product with the divisor series, at the sums and
  // differences of the multiples, comes off the grid.
  for (int a = 1; a <= 5; ++a) {
    for (int e = 1; e <= 11; ++e) {
      if (a == 1 && e == 6) continue;
      if (std::abs(e - 6) + std::abs(m) > 5) continue;
      if (p - (a - 1) < -4 || p + (a - 1) > 15) continue;
      const CoefficientJet& w4 = W4.row(kernel_row(a, e));
      const CoefficientJet& w5 = W5.row(kernel_row(a, e));
      const CoefficientJet h_minus = 0.5 * (w4 - w5);
      const CoefficientJet h_plus = 0.5 * (w4 + w5);
      D.row(grid_row(p - (a - 1), m - (e - 6))) -= q * h_minus;
      D.row(grid_row(p + (a - 1), m + (e - 6))) -= q * h_plus;
    }
  }
}

void merge_term(const TermRecord& term, PerturbationSeries& table) {
  TermRecord t = term;
  int first = 0;
  for (int j = 1; j <= kSeriesAngles; ++j) {
    if (t.K(j) != 0) {
      first = j;
      break;
    }
  }
  if (first != 0 && t.K(first) < 0) {
    for (int j = first; j <= kSeriesAngles; ++j) t.K(j) = static_cast<std::int16_t>(-t.K(j));
    if (t.kind != 'C')
      for (double& c : t.coef) c = -c;
  }
  for (int i = 1; i <= table.n; ++i) {
    if (table.KIND(i) != t.kind) continue;
    bool same = true;
    for (int j = 1; j <= kSeriesAngles && same; ++j) same = table.MULT(i, j) == t.K(j);
    if (!same) continue;
    for (int k = 1; k <= 4; ++k) table.COEF(i, k) += t.C(k);
    return;
  }
  if (table.n >= PerturbationSeries::kCapacity)
    stop_program("more than " + std::to_string(PerturbationSeries::kCapacity) + " distinct terms in one term table");
  const int i = ++table.n;
  for (int j = 1; j <= kSeriesAngles; ++j) table.MULT(i, j) = t.K(j);
  for (int k = 1; k <= 4; ++k) table.COEF(i, k) = t.C(k);
  table.KIND(i) = t.kind;
}

void generate_lunisolar_terms(TextReader& lus_ktb, SequentialRecordFile& term_tables,
                              const DivisorSeriesTable& T4, const SeriesTable6& T3, const SeriesTable6& T2,
                              const SeriesTable16& T1, const SeriesTable16& R1, const SeriesTable16& R2,
                              EntrySeriesTable& S, EntrySeriesTable& P, EntrySeriesTable& Q, CoefficientGrid& D,
                              TermCoefficientRows& E, PerturbationSeries& table, Console& console) {
  LusKtbLines lines(lus_ktb);
  std::string line;
  if (!lines.next(line)) throw_file_error("read", lines.name(), "file is empty: no title line");
  std::string title = line.substr(0, std::min<std::size_t>(line.size(), 60));
  title.resize(60, ' ');
  console.line(" " + title);
  console.line(" ");

  // Scratch file of the terms of one entry; removed also when the run is
  // stopped in the middle of an entry.
  ScratchFiles scratch_guard;
  scratch_guard.add(kLunisolarTermScratchName);

  int previous_N = 0, previous_M = 0;
  for (;;) {
    // Blank lines between and after the entries are read over, as lusfit
    // does when it counts the functions.
    bool header = false;
    while ((header = lines.next(line)) && LusKtbLines::is_blank(line)) {
    }
    if (!header) break;

    // Entry header (4I3,1X,A1): count1, count2, N, M, letter (no effect).
    const std::int16_t count1 = int_field(lines, line, 1);
    const std::int16_t count2 = int_field(lines, line, 4);
    const std::int16_t N = int_field(lines, line, 7);
    const std::int16_t M = int_field(lines, line, 10);
    if (count1 < 0 || count2 < 0) lus_error(lines, "negative number of series lines");
    if (M < 0 || M > kSeriesPowers)
      lus_error(lines, "entry N=" + std::to_string(N) + ", M=" + std::to_string(M) +
                           ": order M outside 0..15 of the series tables");
    if (N != previous_N || M != previous_M) console.line("+ Now N=" + fmt_i(N, 1) + " and M=" + fmt_i(M, 1));
    previous_N = N;
    previous_M = M;

    S.clear();
    P.clear();
    Q.clear();
    double amax = 0.0;

    // Series lines (2I3,E16.6): j, k, v.
    for (int group = 1; group <= 2; ++group) {
      const int count = group == 1 ? count1 : count2;
      for (int l = 0; l < count; ++l) {
        entry_line(lines, line, N, M);
        const std::int16_t j = int_field(lines, line, 1);
        const std::int16_t k = int_field(lines, line, 4);
        const FieldOrigin origin{lines.name(), lines.line_number()};
        const double v = read_real_field(line, 7, 16, 6, origin);
        const int jj = std::abs(j);
        if (jj > kSeriesPowers || k > kSeriesPowers || (jj == 0 && k <= 0)) {
          lus_error(lines, "series line j=" + std::to_string(j) + ", k=" + std::to_string(k) +
                               " outside the series tables (|j| <= 15, k <= 15, k > 0 when j = 0)");
        }
        if (group == 1) {
          expand_lus_entry(static_cast<std::int16_t>(jj), k, v, j < 0 ? T3 : T2, T1, S);
          amax = std::max(amax, std::fabs(v));
        } else {
          expand_lus_entry(static_cast<std::int16_t>(jj), k, kSecondGroupScale * v, T3, T1, S);
        }
      }
    }

    // Count line: the number of term lines in columns 1-3 and 4-6; the term
    // lines are not used here.
    entry_line(lines, line, N, M);
    const std::int16_t count_a = int_field(lines, line, 1);
    const std::int16_t count_b = int_field(lines, line, 4);
    if (count_b < 0) lus_error(lines, "negative number of term lines");
    if (count_a != count_b) {
      lus_error(lines, "count line of the entry N=" + std::to_string(N) + ", M=" + std::to_string(M) + " gives " +
                           std::to_string(count_a) + " term lines in columns 1-3 but " + std::to_string(count_b) +
                           " in columns 4-6");
    }
    for (int l = 0; l < count_b; ++l) entry_line(lines, line, N, M);

    // Product with block M of R1 + i R2; P and Q then hold the coefficients
    // of the node multiples +M and -M.
    const int tables = M != 0 ? 2 : 1;
    if (M != 0) {
      multiply_series_blocks(M, S, R1, R2, P, Q);
      for (int r = 1; r <= EntrySeriesTable::kRows; ++r) {
        const CoefficientJet plus = 0.5 * (P.row(r) + Q.row(r));
        const CoefficientJet minus = 0.5 * (P.row(r) - Q.row(r));
        P.row(r) = plus;
        Q.row(r) = minus;
      }
    } else {
      P = S;
      Q.clear();
    }
    const double tolerance = kEntryTolerance * amax;

    SequentialRecordFile scratch;
    scratch.create(kLunisolarTermScratchName);
    for (int t = 1; t <= tables; ++t) {
      const std::int16_t k3 = static_cast<std::int16_t>(t == 1 ? M : -M);
      sweep_table(t == 1 ? P : Q, k3, tolerance, T4, D, E, scratch);
    }
    scratch.close();

    // Equal terms merged.
    if (!scratch.open_existing(kLunisolarTermScratchName))
      throw_file_error("open", kLunisolarTermScratchName, "scratch file of the terms is gone");
    table.n = 0;
    TermRecord term;
    while (read_term_record(scratch, term)) merge_term(term, table);
    scratch.close(false);

    write_lunisolar_term_table_header(term_tables, LunisolarTermTableHeader{N, M, table.n});
    for (int i = 1; i <= table.n; ++i) {
      LunisolarTerm out;
      out.k1 = table.MULT(i, 1);
      out.k2 = table.MULT(i, 2);
      out.k3 = table.MULT(i, 3);
      for (int c = 1; c <= 4; ++c) out.c.C(c) = table.COEF(i, c);
      write_lunisolar_term(term_tables, out);
    }
  }
}

}  // namespace slr
