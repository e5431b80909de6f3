/*
 * Builds the Chebyshev block file from the theory terms in three steps that must run in order.
 * prepare_term_file streams zekth.dat, drops terms with a multiplier beyond 16, copies the rest to
 * a direct-access scratch file, and groups the GMST-free terms by their first four multipliers. It
 * then writes zekthap.dat with the direct terms first and each row of at least 13 terms after
 * them. build_chebyshev_approximations reads that file, copies the direct terms, and fits every
 * row over every interval at 14 nodes. generate_chebyshev_block_file checks the limits around both
 * steps and removes scratch and stale files on refusal; the shared TermBuffer is overwritten by
 * each step.
 */
#include "obsprep/block_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "earth_models/term_files.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/chebyshev_series.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/sequential_record_file.hpp"
#include "orbit_core/constants.hpp"
#include "orbit_core/time_scales.hpp"

namespace slr {

// The readers of observation epochs judge an end epoch by the arc the block
// file covers in full.
static_assert(kMaxApproximationIntervals * kBlockStepDays == kLongestArcDays,
              "the longest arc is the span of the block file's intervals");

namespace {


// Rows whose terms exceed this count show a progress line while fitted.
constexpr std::int32_t kLargeRowTerms = 300;

// A term record into buffer place p, and back.
void put_term(TermBuffer& buffer, int p, const TermRecord& term) {
  // Buffer places are 1-based, so p must lie in 1..kTermBufferCapacity; callers keep this by
  // flushing whenever the fill reaches that capacity.
  for (int j = 1; j <= kSeriesAngles; ++j) buffer.MULT(p, j) = term.K(j);
  for (int i = 1; i <= 4; ++i) buffer.COEF(p, i) = term.C(i);
  buffer.KIND(p) = term.kind;
}

// Returns the record by value, so the caller may refill place p while the returned term is still
// being encoded or written.
TermRecord get_term(const TermBuffer& buffer, int p) {
  TermRecord term;
  for (int j = 1; j <= kSeriesAngles; ++j) term.K(j) = buffer.MULT(p, j);
  for (int i = 1; i <= 4; ++i) term.C(i) = buffer.COEF(p, i);
  term.kind = buffer.KIND(p);
  return term;
}

// Resets every place as well as the nmax and n fields; this file never sets nmax or n itself.
void clear_buffer(TermBuffer& buffer) {
  buffer.mult.fill(0);
  buffer.coef.fill(0.0);
  buffer.kind.fill(' ');
  buffer.nmax.fill(0);
  buffer.n = 0;
}

// Every multiplier counts, including the four of psi. A GMST multiplier of 17 rejects the term
// just as an F multiplier of -17 does.
bool usable_in_zekl(const TermRecord& term) {
  for (int j = 1; j <= kSeriesAngles; ++j)
    if (std::abs(static_cast<int>(term.K(j))) > kMaxLunisolarMultiple) return false;
  return true;
}

// Every count in both files is a record holding exactly one 16-bit value.
void write_i16_record(SequentialRecordFile& file, std::int16_t v) {
  RecordBuilder r;
  r.i16(v);
  file.write(r);
}

// A record shorter than 2 bytes, or the end of the file, becomes a FileError naming what the
// caller expected.
std::int16_t read_i16_record(SequentialRecordFile& file, const char* what) {
  if (!file.read_at_least(2)) throw_file_error("read", file.name(), std::string("ends before ") + what);
  RecordCursor c = file.cursor();
  return c.i16();
}

// Callers always know how many terms must follow, so a false from read_term_record (no record
// left) is turned into a FileError.
void read_term(SequentialRecordFile& file, TermRecord& term, const char* what) {
  if (!read_term_record(file, term)) throw_file_error("read", file.name(), std::string("ends inside ") + what);
}

// Reads and drops one record that must be there.
void skip_record(SequentialRecordFile& file, const char* what) {
  // read_at_least(0) accepts a record of any length, so only the end of the file fails.
  if (!file.read_at_least(0)) throw_file_error("read", file.name(), std::string("ends inside ") + what);
}

// The index rows of zekth.dat: terms with GMST multiplier 0 grouped by
// (k1, k2, k3, k4), numbered in the order of their first term.
struct IndexRowTable {
  // Maps a key to its 1-based row number.
  std::map<std::array<std::int16_t, 4>, std::int32_t> number_of_key;
  std::vector<std::array<std::int16_t, 4>> key;  // key[r - 1]
  // terms counts every usable term of a row. kept counts the terms that survive the 13-term rule,
  // so it ends equal to terms or equal to 0.
  std::vector<std::int32_t> terms;               // K(r)
  std::vector<std::int32_t> kept;                // D(r)

  // Returns the row already held for k, or appends a new row with zero counts. The first new key
  // gets 1, the next gets 2, and so on.
  std::int32_t row_for(const std::array<std::int16_t, 4>& k) {
    const auto found = number_of_key.find(k);
    if (found != number_of_key.end()) return found->second;
    key.push_back(k);
    terms.push_back(0);
    kept.push_back(0);
    const auto r = static_cast<std::int32_t>(key.size());
    number_of_key.emplace(k, r);
    return r;
  }
};

}  // namespace

// Makes two passes. The first pass copies the usable terms through the buffer and notes each
// term's row. The second pass scans the whole copy once per group and picks the group's terms, so
// the copy is read M + 1 times for M rows.
TermFileSplit prepare_term_file(TermBuffer& buffer, Console& console) {
  console.line("");
  console.say("a try to built Chebyshev approximation");
  console.line("");
  console.line("");

  SequentialRecordFile source;
  // A missing source throws before any scratch file is touched.
  if (!source.open_existing(kBlockTermFileName)) throw_file_error("open", kBlockTermFileName, "no such file");
  delete_file_nocase(kTermCopyFileName);
  DirectRecordFile copy;
  copy.create(kTermCopyFileName, kTermRecordBytes);

  TermFileSplit split;
  IndexRowTable rows;
  // Row of every usable term in file order (ROW); 0: a direct term.
  std::vector<std::int32_t> row_of_term;
  // Number of buffer places in use; the last filled place is b.
  std::int32_t b = 0;  // buffer fill

  // Copy record numbers follow terms_copied, so record t is the t-th usable term and belongs to
  // row_of_term[t - 1].
  const auto flush = [&]() {
    for (std::int32_t p = 1; p <= b; ++p) {
      RecordBuilder record;
      encode_term_record(get_term(buffer, p), record);
      ++split.terms_copied;
      copy.write(split.terms_copied, record);
    }
    console.line("+read" + fmt_i(split.terms_read, 6) + "  and copy" + fmt_i(split.terms_copied, 6) + "  terms");
    b = 0;
  };

  TermRecord term;
  while (read_term_record(source, term)) {
    ++split.terms_read;
    if (!usable_in_zekl(term)) {
      ++split.terms_refused;
      continue;
    }
    // Only usable terms count toward the capacity. The 30001st usable term stops the loop, and it
    // and every later record stay unread.
    if (static_cast<std::int32_t>(row_of_term.size()) >= kTermFileCapacity) {
      split.capacity_exceeded = true;
      break;
    }
    std::int32_t r = 0;
    // Only a term with GMST multiplier 0 can join an index row; every other usable term keeps row
    // 0 and stays direct.
    if (term.K(4) == 0) {
      r = rows.row_for({term.K(1), term.K(2), term.K(3), term.K(4)});
      ++rows.terms[static_cast<std::size_t>(r - 1)];
    }
    row_of_term.push_back(r);
    ++b;
    put_term(buffer, b, term);
    // Flushing at capacity keeps b within the buffer. The flush after the loop writes the
    // remainder, which may be empty, and still prints a progress line.
    if (b == kTermBufferCapacity) flush();
  }
  flush();
  source.close();
  console.line("");

  // Rows of fewer than 13 terms are dissolved into the direct terms.
  for (std::int32_t& r : row_of_term) {
    // Example: a row that collected 12 terms sends all 12 to the direct terms, each adding 1 to
    // direct_terms; a row of 13 keeps all 13.
    if (r > 0 && rows.terms[static_cast<std::size_t>(r - 1)] >= kMinimumRowTerms) {
      ++rows.kept[static_cast<std::size_t>(r - 1)];
    } else {
      r = 0;
      ++split.direct_terms;
    }
  }

  // The second pass reuses the buffer, so the terms left from the first pass are wiped.
  clear_buffer(buffer);
  SequentialRecordFile sorted;
  sorted.create(kSortedTermFileName);

  // Group v: 0 the direct terms, 1..M the index rows. The count of direct
  // terms is always written (also 0), so that a reader finds it first.
  const auto m = static_cast<std::int32_t>(rows.key.size());
  // Numbers only the kept rows for the listing, so a row after a dissolved one prints a smaller
  // number than its v.
  std::int32_t ordinal = 0;
  for (std::int32_t v = 0; v <= m; ++v) {
    const std::int32_t expected = v == 0 ? split.direct_terms : rows.kept[static_cast<std::size_t>(v - 1)];
    // A dissolved row (kept 0) writes nothing, not even a count. The direct group always writes
    // its count.
    if (v > 0 && expected == 0) continue;
    write_i16_record(sorted, static_cast<std::int16_t>(expected));
    if (v > 0) {
      ++ordinal;
      ++split.index_rows;
      RecordBuilder key;
      // The key is one 8-byte record of four 16-bit values, which the fitting step reads with
      // read_at_least(8).
      for (std::int16_t k : rows.key[static_cast<std::size_t>(v - 1)]) key.i16(k);
      sorted.write(key);
    }
    std::int32_t written = 0;
    std::int32_t fill = 0;
    const auto write_buffer = [&]() {
      for (std::int32_t p = 1; p <= fill; ++p) write_term_record(sorted, get_term(buffer, p));
      written += fill;
      fill = 0;
    };
    std::uint8_t bytes[kTermRecordBytes];
    // Each group scans every copied term, so the work grows as (M + 1) times terms_copied.
    for (std::int32_t t = 1; t <= split.terms_copied; ++t) {
      if (row_of_term[static_cast<std::size_t>(t - 1)] != v) continue;
      // A missing record becomes a FileError, which generate_chebyshev_block_file turns into a
      // refusal.
      if (!copy.read(t, bytes)) throw_file_error("read", copy.name(), "record " + std::to_string(t) + " is missing");
      RecordCursor cursor(bytes, kTermRecordBytes, copy.name());
      decode_term_record(cursor, term);
      put_term(buffer, ++fill, term);
      if (fill == kTermBufferCapacity) write_buffer();
    }
    write_buffer();
    // A mismatch is only reported; the count record already written before the terms is not
    // changed.
    if (written != expected) {
      console.say("strange case : it is no equal" + fmt_i(written, 5) + fmt_i(expected, 5) + "  in var." +
                   fmt_i(v, 4));
    }
    if (expected > 0) {
      std::string line = "var" + fmt_i(v == 0 ? 0 : ordinal, 5) + "  n.of terms" + fmt_i(expected, 5) + fmt_i(written, 5);
      if (v > 0) {
        line += "  for  ";
        for (std::int16_t k : rows.key[static_cast<std::size_t>(v - 1)]) line += fmt_i(k, 4);
      }
      console.say(line);
    }
    // Only terms of kept rows add to approximated_terms; the direct terms are counted separately.
    if (v > 0) split.approximated_terms += written;
  }
  console.say("number of terms" + fmt_i(split.direct_terms + split.approximated_terms, 6) + "  no appox." +
               fmt_i(split.direct_terms, 6) + "  approx." + fmt_i(split.approximated_terms, 6));

  copy.close(false);
  sorted.close();
  return split;
}

// Walks the same intervals as approximation_intervals but with no 29 cap. Example: start 0, end
// 10, step 3.5 gives [0, 3.5], [3.5, 7] and [7, 10]; the next piece has half-length 0, so the
// count is 3. An end before start yields at most one interval, of negative half-length.
std::int32_t count_approximation_intervals(const double& start, const double& end, const double& step) {
  // The negated test also returns 0 for a NaN step.
  if (!(step > 0.0)) return 0;
  // A span of data is at most some decades; the bound only keeps a wild
  // argument from running long.
  constexpr std::int32_t kCountLimit = 1000000;
  std::int32_t count = 0;
  double a = start;
  while (count < kCountLimit) {
    const double b = std::min(a + step, end);
    // Example: with end 7.15, the last piece [7, 7.15] has half-length 0.075, below 0.1, so it is
    // dropped and stays uncovered. A NaN half-length also stops the walk.
    if (!(std::fabs((b - a) / 2.0) >= kMinimumHalfLengthDays)) break;
    ++count;
    a = b;
  }
  return count;
}

// Resets the output first, so count always starts from 0; stops at kMaxApproximationIntervals even
// when the span needs more.
void approximation_intervals(const double& start, const double& end, const double& step, BlockIntervals& intervals) {
  intervals = BlockIntervals{};
  if (!(step > 0.0)) return;
  double a = start;
  while (intervals.count < kMaxApproximationIntervals) {
    const double b = std::min(a + step, end);
    // x in [-1, 1] maps to t = centre + half_length * x, which covers [a, b].
    const double centre = (a + b) / 2.0;
    const double half_length = (b - a) / 2.0;
    if (!(std::fabs(half_length) >= kMinimumHalfLengthDays)) break;
    intervals.centre_mjd[intervals.count] = centre;
    intervals.half_length_days[intervals.count] = half_length;
    ++intervals.count;
    a = b;
  }
}

// k = 1 gives cos(pi) = -1 and k = 14 gives cos(0) = 1: the extrema of T13, in ascending order.
void block_nodes(double (&x)[kBlockNodes]) {
  for (int k = 1; k <= kBlockNodes; ++k) x[k - 1] = std::cos((14 - k) * kPi / 13.0);
}

void tabulate_lunisolar_arguments(int i, const double& centre, const double& half_length, int n, const double* x,
                                  LunisolarArgumentTable& table) {
  // The bound keeps the last row (i - 1)*n + n within the 406 table rows. Example: i = 29 with n =
  // 14 ends exactly at row 406.
  if (i < 1 || n < 0 || i * n > LunisolarArgumentTable::kRows)
    throw std::out_of_range("tabulate_lunisolar_arguments: interval beyond the argument table");
  for (int k = 1; k <= n; ++k) {
    const double t = centre + half_length * x[k - 1];
    double a[5];
    // Only cosines and sines of the single arguments are stored; evaluate_row_amplitudes builds
    // their multiples by recurrence.
    lunisolar_mean_arguments(t, a[0], a[1], a[2], a[3], a[4]);
    const int q = (i - 1) * n + k;
    for (int j = 1; j <= 5; ++j) {
      table.COS(q, j) = std::cos(a[j - 1]);
      table.SIN(q, j) = std::sin(a[j - 1]);
    }
  }
}

void evaluate_row_amplitudes(int n_terms, int q, const LunisolarArgumentTable& table, const TermBuffer& buffer,
                             const std::int16_t (&nmax)[5], double (&f_a)[4], double (&f_b)[4]) {
  // Multiple-angle tables cos(m a_j), sin(m a_j), m = 1..nmax(j).
  double cm[5][kMaxLunisolarMultiple + 1];
  double sm[5][kMaxLunisolarMultiple + 1];
  for (int j = 0; j < 5; ++j) {
    // The multiple-angle arrays hold indices up to 16 only, so a larger nmax is refused before it
    // is used.
    if (nmax[j] > kMaxLunisolarMultiple)
      throw std::out_of_range("evaluate_row_amplitudes: a lunisolar multiplier beyond 16");
    cm[j][1] = table.COS(q, j + 1);
    sm[j][1] = table.SIN(q, j + 1);
    // Angle addition: cos(m a) = cos((m-1)a) cos a - sin((m-1)a) sin a. With nmax 0 or 1, only
    // index 1 is filled.
    for (int m = 2; m <= nmax[j]; ++m) {
      cm[j][m] = cm[j][m - 1] * cm[j][1] - sm[j][m - 1] * sm[j][1];
      sm[j][m] = sm[j][m - 1] * cm[j][1] + cm[j][m - 1] * sm[j][1];
    }
  }
  for (int i = 0; i < 4; ++i) {
    f_a[i] = 0.0;
    f_b[i] = 0.0;
  }
  // Each term's phase phi starts at 0 and is rotated by k_j times a_j for each nonzero multiplier;
  // a negative k flips the sine through s, because sin(-x) = -sin x.
  for (int t = 1; t <= n_terms; ++t) {
    double cos_phi = 1.0;
    double sin_phi = 0.0;
    for (int j = 1; j <= 5; ++j) {
      // Columns 5..9 of MULT hold the multipliers of L, l, l', F and D.
      const int k = buffer.MULT(t, j + 4);
      if (k == 0) continue;
      const double s = k > 0 ? 1.0 : -1.0;
      const int m = std::abs(k);
      // A multiple above nmax would read an unfilled table entry. The fitting step takes nmax over
      // all row terms, so its calls never hit this.
      if (m > nmax[j - 1]) throw std::out_of_range("evaluate_row_amplitudes: a multiplier beyond its nmax");
      const double c = cos_phi * cm[j - 1][m] - s * sin_phi * sm[j - 1][m];
      sin_phi = s * cos_phi * sm[j - 1][m] + sin_phi * cm[j - 1][m];
      cos_phi = c;
    }
    const char kind = buffer.KIND(t);
    for (int i = 1; i <= 4; ++i) {
      const double coefficient = buffer.COEF(t, i);
      // c cos(psi + phi) = c cos phi cos psi - c sin phi sin psi, and c sin(psi + phi) = c sin phi
      // cos psi + c cos phi sin psi; hence these signs.
      if (kind == 'C') {
        f_a[i - 1] += coefficient * cos_phi;
        f_b[i - 1] -= coefficient * sin_phi;
      } else if (kind == 'S') {
        f_a[i - 1] += coefficient * sin_phi;
        f_b[i - 1] += coefficient * cos_phi;
      }
    }
  }
}

// Copies the direct terms, then scans the rows once for counts, keys and nmax. For each group and
// interval it rewinds and skips forward to the group's first row, because the file is read only
// forward from its start.
void build_chebyshev_approximations(const double& start, const double& end, const double& step,
                                    TermBuffer& buffer, Console& console, const std::string& block_file_name) {
  double x[kBlockNodes];
  block_nodes(x);
  ChebyshevValues node_values[kBlockNodes];  // T(c, k) = node_values[k-1][c-1]
  // T0..T12 at each node are computed once, because every interval uses the same nodes in x.
  for (int k = 1; k <= kBlockNodes; ++k) chebyshev_polynomials(kBlockSeriesCoefficients, x[k - 1], node_values[k - 1]);

  console.say("  step for approximation" + fmt_f(step, 5, 1));

  SequentialRecordFile sorted;
  // Without the sorted file, nothing is created.
  if (!sorted.open_existing(kSortedTermFileName)) return;
  SequentialRecordFile blocks;
  blocks.create(block_file_name, block_file_name == kBlockFileName ? WriteMode::kReplace : WriteMode::kDirect);

  // Direct terms, copied unchanged in chunks of the buffer.
  if (!sorted.read_at_least(2)) {
    // An empty sorted file leaves the block file created but without records.
    sorted.close(false);
    blocks.close();
    return;
  }
  const std::int16_t direct = sorted.cursor().i16();
  write_i16_record(blocks, direct);
  TermRecord term;
  // Example: 3931 direct terms pass in a chunk of 2001, then a chunk of 1930.
  for (std::int32_t done = 0; done < direct;) {
    const std::int32_t chunk = std::min<std::int32_t>(kTermBufferCapacity, direct - done);
    for (std::int32_t p = 1; p <= chunk; ++p) {
      read_term(sorted, term, "the direct terms");
      put_term(buffer, p, term);
    }
    for (std::int32_t p = 1; p <= chunk; ++p) write_term_record(blocks, get_term(buffer, p));
    done += chunk;
  }

  // Index rows: counts, multipliers and the largest lunisolar multipliers.
  std::vector<std::int32_t> row_terms;                // R(r)
  std::vector<std::array<std::int16_t, 4>> row_key;   // IDX(r, 1..4)
  // One nmax for all rows together, so each evaluation builds multiple-angle tables up to the
  // largest multiplier of any row.
  std::int16_t nmax[5] = {0, 0, 0, 0, 0};
  std::int64_t row_term_sum = 0;
  // Stops at 601 rows or at the end of the file; later rows are not read.
  while (static_cast<int>(row_terms.size()) < kMaxBlockIndexRows && sorted.read_at_least(2)) {
    const std::int16_t count = sorted.cursor().i16();
    if (!sorted.read_at_least(8)) throw_file_error("read", sorted.name(), "ends inside the multipliers of a row");
    RecordCursor c = sorted.cursor();
    std::array<std::int16_t, 4> key{};
    for (std::int16_t& k : key) k = c.i16();
    for (std::int32_t t = 1; t <= count; ++t) {
      read_term(sorted, term, "the terms of a row");
      for (int j = 1; j <= 5; ++j) {
        // Clamping to 32767 keeps the magnitude within int16 for the comparison with 16 below.
        const auto magnitude = static_cast<std::int16_t>(std::min(32767, std::abs(static_cast<int>(term.K(j + 4)))));
        nmax[j - 1] = std::max(nmax[j - 1], magnitude);
      }
    }
    row_terms.push_back(count);
    row_key.push_back(key);
    row_term_sum += count;
  }
  for (std::int16_t n : nmax)
    if (n > kMaxLunisolarMultiple) throw_file_error("read", sorted.name(), "a row term has a multiplier beyond 16");
  const auto m1 = static_cast<std::int32_t>(row_terms.size());
  console.say("number of variants " + std::to_string(m1));
  console.say("number of  terms   " + std::to_string(direct + row_term_sum) + " " + std::to_string(row_term_sum));

  BlockIntervals intervals;
  approximation_intervals(start, end, step, intervals);
  auto arguments = std::make_unique<LunisolarArgumentTable>();
  for (int i = 1; i <= intervals.count; ++i) {
    tabulate_lunisolar_arguments(i, intervals.centre_mjd[i - 1], intervals.half_length_days[i - 1], kBlockNodes, x,
                                 *arguments);
  }
  const int m2 = intervals.count;
  console.say("number of interval for approximation equal " + std::to_string(m2));
  // Ceiling division into groups of 150. Example: 601 rows give 600/150 + 1 = 5 groups. With 0
  // rows, (-1)/150 truncates to 0, so there is still 1 group, with first 1 and last 0, which
  // writes only interval records.
  const std::int32_t m3 = (m1 - 1) / kBlockRowsPerGroup + 1;
  console.say("number of calculations through interval is " + std::to_string(m3));

  RecordBuilder counts;
  counts.i16(static_cast<std::int16_t>(m1)).i16(static_cast<std::int16_t>(m2)).i16(static_cast<std::int16_t>(m3));
  blocks.write(counts);
  for (const auto& key : row_key) {
    RecordBuilder r;
    for (std::int16_t k : key) r.i16(k);
    blocks.write(r);
  }

  // With w of 1 at the end nodes and 2 inside, a sum times 1/13 equals 2/13 times the sum with
  // halved end terms: the discrete Chebyshev coefficient on the extrema of T13. T0's coefficient
  // takes an extra half.
  const double scale_first = (1.0 / 13.0) * 0.5;
  const double scale_rest = 1.0 / 13.0;
  // Group is the outer loop and interval the inner one, matching the record layout of zekchap.dat.
  for (std::int32_t g = 1; g <= m3; ++g) {
    const std::int32_t first = (g - 1) * kBlockRowsPerGroup + 1;
    const std::int32_t last = std::min(first + kBlockRowsPerGroup - 1, m1);
    for (int i = 1; i <= m2; ++i) {
      RecordBuilder interval;
      interval.f64(intervals.centre_mjd[i - 1]).f64(intervals.half_length_days[i - 1]);
      blocks.write(interval);
      console.say("n.of interval" + fmt_i(i, 4) + ",  mean point of interval" +
                   fmt_f(intervals.centre_mjd[i - 1], 11, 3));
      console.line("");

      // Back to the group's first row: past the direct terms and the rows before it.
      sorted.rewind();
      const std::int16_t direct_again = read_i16_record(sorted, "the count of direct terms");
      for (std::int32_t t = 1; t <= direct_again; ++t) skip_record(sorted, "the direct terms");
      for (std::int32_t r = 1; r < first; ++r) {
        const std::int16_t count = read_i16_record(sorted, "a row count");
        skip_record(sorted, "the multipliers of a row");
        for (std::int32_t t = 1; t <= count; ++t) skip_record(sorted, "the terms of a row");
      }

      for (std::int32_t r = first; r <= last; ++r) {
        const std::int32_t expected = row_terms[static_cast<std::size_t>(r - 1)];
        // Only rows of more than 300 terms print a progress line.
        if (expected > kLargeRowTerms) {
          console.line("+number of variant is" + fmt_i(r, 4) + "  number of terms are" + fmt_i(expected, 5));
        }
        const std::int16_t count = read_i16_record(sorted, "a row count");
        // A mismatch is reported, and only min(count, expected) terms are fitted. All count terms
        // are still read, so the file stays aligned with the next row.
        if (count != expected) {
          console.say("no equal in two set of terms" + fmt_i(count, 6) + fmt_i(expected, 6));
        }
        skip_record(sorted, "the multipliers of a row");
        // The row's amplitudes at the nodes, summed over its terms in
        // chunks of the buffer (one chunk unless the row holds more than
        // 2001 terms).
        const std::int32_t fitted = std::min<std::int32_t>(count, expected);
        double node_a[kBlockNodes][4] = {};
        double node_b[kBlockNodes][4] = {};
        for (std::int32_t done = 0; done < count;) {
          const std::int32_t chunk = std::min<std::int32_t>(kTermBufferCapacity, count - done);
          for (std::int32_t p = 1; p <= chunk; ++p) {
            read_term(sorted, term, "the terms of a row");
            put_term(buffer, p, term);
          }
          // Example: count 2100 and fitted 2050 give a first chunk of 2001 with use 2001, then a
          // chunk of 99 with use min(99, 49) = 49.
          const std::int32_t use = std::max<std::int32_t>(0, std::min(chunk, fitted - done));
          if (use > 0) {
            for (int k = 1; k <= kBlockNodes; ++k) {
              double f_a[4];
              double f_b[4];
              // Table row of node k of interval i, as written by tabulate_lunisolar_arguments.
              evaluate_row_amplitudes(use, (i - 1) * kBlockNodes + k, *arguments, buffer, nmax, f_a, f_b);
              for (int j = 0; j < 4; ++j) {
                node_a[k - 1][j] += f_a[j];
                node_b[k - 1][j] += f_b[j];
              }
            }
          }
          done += chunk;
        }

        double a[4][kBlockSeriesCoefficients] = {};
        double b[4][kBlockSeriesCoefficients] = {};
        for (int k = 1; k <= kBlockNodes; ++k) {
          const double w = (k == 1 || k == kBlockNodes) ? 1.0 : 2.0;
          for (int j = 0; j < 4; ++j) {
            for (int c = 0; c < kBlockSeriesCoefficients; ++c) {
              a[j][c] += node_values[k - 1][c] * node_a[k - 1][j] * w;
              b[j][c] += node_values[k - 1][c] * node_b[k - 1][j] * w;
            }
          }
        }
        for (int c = 0; c < kBlockSeriesCoefficients; ++c) {
          const double s = c == 0 ? scale_first : scale_rest;
          RecordBuilder record;
          // Record c holds eight doubles, 64 bytes: A(1..4, c) followed by B(1..4, c).
          for (int j = 0; j < 4; ++j) record.f64(a[j][c] * s);
          for (int j = 0; j < 4; ++j) record.f64(b[j][c] * s);
          blocks.write(record);
        }
      }
    }
  }

  sorted.close(false);
  blocks.close();
}

// Touches only zekchap.dat, never a work file of another name.
void erase_old_block_file(Console& console) {
  if (file_exists_nocase(kBlockFileName)) {
    delete_file_nocase(kBlockFileName);
    console.say("  old file  zekchap.dat  is erased");
  }
}

bool generate_chebyshev_block_file(const double& start, const double& end, const double& step,
                                   TermBuffer& buffer, ListingFile& report, Console& console,
                                   const std::string& block_file_name) {
  // Written under its own name, the old file of other data goes at once;
  // a work file that was begun goes with the run's other results.
  const auto erase_old = [&] {
    if (block_file_name == kBlockFileName) {
      erase_old_block_file(console);
    } else {
      delete_file_nocase(block_file_name);
    }
  };
  const auto warn = [&](const std::string& text) {
    console.say(text);
    if (report.is_open()) report.say(text);
  };
  // Removes both scratch files, warns on the screen and in the report, erases the old output and
  // returns false.
  const auto refuse = [&](const std::string& reason) {
    delete_file_nocase(kTermCopyFileName);
    delete_file_nocase(kSortedTermFileName);
    warn(reason + " : no Chebyshev approximation, zekchap.dat is not written");
    erase_old();
    return false;
  };

  // Counted without the 29 cap, so a longer span is refused rather than fitted in part.
  const std::int32_t needed = count_approximation_intervals(start, end, step);
  if (needed > kMaxApproximationIntervals) {
    return refuse("the data span needs " + std::to_string(needed) + " intervals of approximation, more than " +
                  std::to_string(kMaxApproximationIntervals));
  }
  if (needed == 0) return refuse("the data span is shorter than an interval of approximation");
  if (!file_exists_nocase(kBlockTermFileName)) return refuse("no File  zekth.dat  with the Terms of the Theory");

  try {
    const TermFileSplit split = prepare_term_file(buffer, console);
    if (split.capacity_exceeded) {
      return refuse("zekth.dat holds more than " + std::to_string(kTermFileCapacity) + " terms");
    }
    if (split.terms_refused > 0) {
      warn(std::to_string(split.terms_refused) + " terms of zekth.dat with a multiplier beyond " +
           std::to_string(kMaxLunisolarMultiple) + " are left out");
    }
    if (split.terms_copied == 0) return refuse("zekth.dat holds no usable term");
    if (split.index_rows > kMaxBlockIndexRows) {
      return refuse("the terms form " + std::to_string(split.index_rows) + " index rows, more than " +
                    std::to_string(kMaxBlockIndexRows));
    }
    if (split.direct_terms > kMaxDirectTerms) {
      return refuse("the terms leave " + std::to_string(split.direct_terms) + " direct terms, more than " +
                    std::to_string(kMaxDirectTerms));
    }
    build_chebyshev_approximations(start, end, step, buffer, console, block_file_name);
  } catch (const FileError& error) {
    return refuse(error.what());
  } catch (...) {
    // A stop or a stop signal on the way: ZEKE.DAT of these data is
    // written, so an old zekchap.dat (of other data) must not stay beside it.
    delete_file_nocase(kTermCopyFileName);
    delete_file_nocase(kSortedTermFileName);
    erase_old();
    // Any other exception is rethrown once the scratch and stale files are gone.
    throw;
  }
  // The result rests on the file being there, so a fit that returned before creating it reports
  // false.
  return file_exists_nocase(block_file_name);
}

}  // namespace slr
