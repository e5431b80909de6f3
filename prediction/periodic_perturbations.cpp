/*
 * Fills a PerturbationSeries from the term files, reads the Chebyshev block file and picks blocks
 * by epoch. read_series_dat_files takes either the theory terms of one frequency class or the
 * scaled radiation-pressure terms. Each term goes through store_term, which raises NMAX to the
 * largest multiplier seen. read_chebyshev_block_file reads five sections in order: direct-term
 * count, direct terms, counts, index rows and blocks. It checks ranges at each step and reports in
 * problem why it stopped. chebyshev_blocks_cover and load_chebyshev_block work on the loaded file;
 * load_chebyshev_block caches its choice in a ChebyshevBlockState.
 */
#include "prediction/periodic_perturbations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

int magnitude(std::int16_t k) { return std::abs(static_cast<int>(k)); }

void raise_nmax(const TermRecord& term, PerturbationSeries& series) {
  for (int j = 1; j <= kSeriesAngles; ++j) {
    const int m = magnitude(term.K(j));
    // The min clamps the magnitude to the int16 range of NMAX.
    if (m > series.NMAX(j)) series.NMAX(j) = static_cast<std::int16_t>(std::min(m, 32767));
  }
}

// Stores the term at one-based slot count. Only the coefficients are scaled; the multipliers and
// kind are kept as read.
void store_term(const TermRecord& term, double scale, int count, PerturbationSeries& series) {
  for (int j = 1; j <= kSeriesAngles; ++j) series.MULT(count, j) = term.K(j);
  for (int i = 1; i <= 4; ++i) series.COEF(count, i) = scale * term.C(i);
  series.KIND(count) = term.kind;
  raise_nmax(term, series);
}

// Reads the next record of zekchap.dat and requires `bytes` in it; a file
// that ends there is a FileError.
void read_required(SequentialRecordFile& file, std::size_t bytes, const char* what) {
  // A record shorter than bytes is treated like the end of the file.
  if (!file.read_at_least(bytes)) {
    throw_file_error("read", file.name(), std::string("file ends inside ") + what);
  }
}

}  // namespace

// Gives a term's class from its frequency |sum K(j) omega(j)|: the first v in 1..V whose threshold
// a(v) is at most that frequency, or 0 when none is. With a = {10, 1} and a frequency of 3, class
// 1 fails and 2 is returned.
std::int16_t frequency_class(const TermRecord& term, const ClassThresholds& a, const AngleRates& omega,
                             std::int16_t V) {
  double sum = 0.0;
  for (int j = 1; j <= kSeriesAngles; ++j) sum += term.K(j) * omega[static_cast<std::size_t>(j - 1)];
  const double s = std::fabs(sum);
  for (int v = 1; v <= V; ++v) {
    if (s >= a[static_cast<std::size_t>(v - 1)]) return static_cast<std::int16_t>(v);
  }
  return 0;
}

// Every |K(j)| must be at most kMaxPeriodicMultiplier.
bool multipliers_within_tables(const TermRecord& term) {
  for (int j = 1; j <= kSeriesAngles; ++j) {
    if (magnitude(term.K(j)) > kMaxPeriodicMultiplier) return false;
  }
  return true;
}

// The count line goes to the console, and to the listing only when it is open, each time between
// blank lines.
void print_term_count(std::int16_t n, std::int16_t v, Console& console, ListingFile& listing) {
  const std::string count =
      format_line("(1X,'number of terms is',I6,1X,' when variant of calculations is',I3)", {n, v});
  console.line(" ");
  console.line(count);
  console.line(" ");
  if (listing.is_open()) {
    listing.line(" ");
    listing.line(count);
    listing.line(" ");
  }
}

void read_series_dat_files(const ClassThresholds& a, const AngleRates& omega, const std::int16_t& V,
                           const std::int16_t& v, const double& scale, PerturbationSeries& series,
                           Console& console, ListingFile& listing) {
  int count = 0;
  series.n = 0;
  series.nmax.fill(0);

  SequentialRecordFile file;
  TermRecord term;
  // When v <= V, theory terms are taken unscaled and kept only if they fall in class v. Otherwise
  // radiation terms are scaled, with no class filter, and refused terms are counted and reported.
  if (v <= V) {
    // A missing theory file returns before the count line is printed. A missing radiation file
    // falls through and prints n = 0.
    if (!file.open_existing(kTheoryTermFileName)) return;
    while (read_term_record(file, term)) {
      if (!multipliers_within_tables(term)) continue;
      if (frequency_class(term, a, omega, V) != v) continue;
      // count rises before the capacity test, so it can stand one past capacity when reading
      // stops; the min at the end clamps it.
      if (++count > kSeriesCapacity) {
        console.say("number of Terms >3931");
        break;
      }
      store_term(term, 1.0, count, series);
    }
    file.close();
  } else if (file.open_existing(kRadiationTermFileName)) {
    int refused = 0;
    while (read_term_record(file, term)) {
      if (!multipliers_within_tables(term)) {
        ++refused;
        continue;
      }
      if (++count > kSeriesCapacity) {
        console.say("number of Terms >3931");
        break;
      }
      store_term(term, scale, count, series);
    }
    file.close();
    if (refused > 0) {
      const std::string warning = std::string(kRadiationTermFileName) + ": " + std::to_string(refused) +
                                  " term(s) with a multiplier beyond 16 refused";
      console.say(warning);
      if (listing.is_open()) listing.say(warning);
    }
  }
  series.n = static_cast<std::int16_t>(std::min(count, kSeriesCapacity));
  print_term_count(series.n, v, console, listing);
}

// Group g ends after g full groups of kIndexRowsPerGroup rows, cut at M1 for the final group.
int ChebyshevBlockFile::group_last_row(int g) const {
  return std::min(g * kIndexRowsPerGroup, static_cast<int>(M1));
}

ChebyshevBlockFileStatus read_chebyshev_block_file(SequentialRecordFile& file, PerturbationSeries& series,
                                                   ChebyshevBlockFile& blocks, std::string& problem) {
  // Outputs are reset first. On an early return only the sections read before it are filled;
  // series.n is set after section 2 and the counts after section 3.
  problem.clear();
  blocks = ChebyshevBlockFile{};
  series.n = 0;
  series.nmax.fill(0);

  // Section 1 of the file: the direct-term count.
  if (!file.read_at_least(2)) return ChebyshevBlockFileStatus::kIncomplete;
  const std::int16_t N = file.cursor().i16();
  if (N < 0 || N > kSeriesCapacity) {
    problem = "number of direct terms " + std::to_string(N) + " outside 0..3931";
    return ChebyshevBlockFileStatus::kOutOfRange;
  }

  // Section 2 of the file: the direct terms.
  TermRecord term;
  for (int m = 1; m <= N; ++m) {
    if (!read_term_record(file, term)) {
      throw_file_error("read", file.name(), "file ends inside the direct terms (term " + std::to_string(m) + ")");
    }
    if (!multipliers_within_tables(term)) {
      problem = "direct term " + std::to_string(m) + " has a multiplier beyond 16";
      return ChebyshevBlockFileStatus::kOutOfRange;
    }
    store_term(term, 1.0, m, series);
  }
  series.n = N;

  // Section 3 of the file: the counts.
  if (!file.read_at_least(6)) return ChebyshevBlockFileStatus::kIncomplete;
  RecordCursor counts = file.cursor();
  const std::int16_t M1 = counts.i16();
  const std::int16_t M2 = counts.i16();
  const std::int16_t M3 = counts.i16();
  if (M1 < 0 || M1 > kMaxIndexRows) {
    problem = "number of index rows " + std::to_string(M1) + " outside 0..601";
    return ChebyshevBlockFileStatus::kOutOfRange;
  }
  if (M2 < 0 || M2 > kMaxBlockIntervals) {
    problem = "number of intervals " + std::to_string(M2) + " outside 0..29";
    return ChebyshevBlockFileStatus::kOutOfRange;
  }
  // M3 must equal M1 divided by kIndexRowsPerGroup, rounded up. With M1 = kIndexRowsPerGroup + 1,
  // M3 must be 2.
  if (M3 != (M1 - 1) / kIndexRowsPerGroup + 1) {
    problem = "number of row groups " + std::to_string(M3) + " does not match " + std::to_string(M1) + " rows";
    return ChebyshevBlockFileStatus::kOutOfRange;
  }
  blocks.N = N;
  blocks.M1 = M1;
  blocks.M2 = M2;
  blocks.M3 = M3;

  // Section 4 of the file: the index rows.
  blocks.idx.resize(static_cast<std::size_t>(M1));
  for (int r = 1; r <= M1; ++r) {
    read_required(file, 8, "the index rows");
    RecordCursor row = file.cursor();
    IndexRow& k = blocks.idx[static_cast<std::size_t>(r - 1)];
    for (int j = 0; j < 4; ++j) {
      k[static_cast<std::size_t>(j)] = row.i16();
      const int m = magnitude(k[static_cast<std::size_t>(j)]);
      if (m > kMaxPeriodicMultiplier) {
        problem = "index row " + std::to_string(r) + " has a multiplier beyond 16";
        return ChebyshevBlockFileStatus::kOutOfRange;
      }
      // nmax per column becomes the largest index multiplier.
      blocks.nmax[static_cast<std::size_t>(j)] =
          static_cast<std::int16_t>(std::max<int>(blocks.nmax[static_cast<std::size_t>(j)], m));
    }
  }

  // Section 5 of the file: the blocks, group by group, interval by interval.
  const std::size_t block_count = static_cast<std::size_t>(M3) * static_cast<std::size_t>(M2);
  blocks.centre.resize(block_count);
  blocks.half_length.resize(block_count);
  blocks.first_series.resize(block_count);
  // This first pass sizes series for every group's rows in every interval, so the second pass can
  // fill it through the running index next.
  std::size_t rows_total = 0;
  for (int g = 1; g <= M3; ++g) {
    const int rows = std::max(0, blocks.group_last_row(g) - blocks.group_first_row(g) + 1);
    rows_total += static_cast<std::size_t>(rows) * static_cast<std::size_t>(M2);
  }
  blocks.series.resize(rows_total);
  std::size_t next = 0;
  for (int g = 1; g <= M3; ++g) {
    const int rows = std::max(0, blocks.group_last_row(g) - blocks.group_first_row(g) + 1);
    for (int i = 1; i <= M2; ++i) {
      const std::size_t b = blocks.block_index(g, i);
      read_required(file, 16, "the blocks (interval record)");
      RecordCursor interval = file.cursor();
      blocks.centre[b] = interval.f64();
      blocks.half_length[b] = interval.f64();
      // The negated test also rejects a NaN half length, and it refuses a zero one.
      if (!(blocks.half_length[b] > 0.0) || !std::isfinite(blocks.half_length[b]) ||
          !std::isfinite(blocks.centre[b])) {
        problem = "interval " + std::to_string(i) + " of group " + std::to_string(g) +
                  " has no positive finite length";
        return ChebyshevBlockFileStatus::kOutOfRange;
      }
      // first_series marks where this block's rows begin; its rows follow in row order.
      blocks.first_series[b] = next;
      for (int r = 0; r < rows; ++r) {
        ChebyshevRowSeries& s = blocks.series[next++];
        // Each coefficient record holds four A values, then four B values, read as doubles.
        for (int c = 1; c <= kBlockCoefficients; ++c) {
          read_required(file, 64, "the blocks (coefficient record)");
          RecordCursor coefficients = file.cursor();
          for (int j = 1; j <= 4; ++j) s.A(j, c) = coefficients.f64();
          for (int j = 1; j <= 4; ++j) s.B(j, c) = coefficients.f64();
          // The coefficients approximate theory terms of the size the term
          // files allow; anything else is a damaged record.
          for (int j = 1; j <= 4; ++j) {
            for (const double v : {s.A(j, c), s.B(j, c)}) {
              if (std::isfinite(v) && std::fabs(v) <= kLargestTermCoefficient) continue;
              problem = "record " + std::to_string(file.record_number()) + " (interval " + std::to_string(i) +
                        " of group " + std::to_string(g) + "): coefficient " + value_text(v) +
                        " is not a finite number of usable size";
              return ChebyshevBlockFileStatus::kOutOfRange;
            }
          }
        }
      }
    }
  }
  return ChebyshevBlockFileStatus::kLoaded;
}

// Empty groups are skipped. In each other group every epoch must lie within some interval, ends
// included. An empty epoch list gives true.
bool chebyshev_blocks_cover(const ChebyshevBlockFile& blocks, const std::vector<double>& epochs) {
  for (int g = 1; g <= blocks.M3; ++g) {
    if (blocks.group_last_row(g) < blocks.group_first_row(g)) continue;
    for (double t : epochs) {
      bool covered = false;
      for (int i = 1; i <= blocks.M2 && !covered; ++i) {
        const std::size_t b = blocks.block_index(g, i);
        covered = t >= blocks.centre[b] - blocks.half_length[b] && t <= blocks.centre[b] + blocks.half_length[b];
      }
      if (!covered) return false;
    }
  }
  return true;
}

void load_chebyshev_block(const ChebyshevBlockFile& blocks, const std::int16_t& v, const double& t,
                          ChebyshevBlockState& state) {
  const int g = v - 1;
  // Leaves state unchanged when v is 1 or lower, when there are no intervals, or when group g is
  // beyond M3 or empty.
  if (v <= 1 || blocks.M2 <= 0 || g > blocks.M3) return;
  if (blocks.group_last_row(g) < blocks.group_first_row(g)) return;
  // A state already on this group whose block contains t is kept, so the search is skipped.
  if (state.group == g && t >= state.block_start && t <= state.block_end) return;

  int chosen = 0;
  double nearest = 0.0;
  // The first interval that contains t wins. Otherwise the nearest wins, measured to its closer
  // end, with ties kept at the earlier interval. A negative value of chosen marks such a fallback.
  for (int i = 1; i <= blocks.M2; ++i) {
    const std::size_t b = blocks.block_index(g, i);
    const double start = blocks.centre[b] - blocks.half_length[b];
    const double end = blocks.centre[b] + blocks.half_length[b];
    if (t >= start && t <= end) {
      chosen = i;
      break;
    }
    const double distance = t < start ? start - t : t - end;
    if (chosen == 0 || distance < nearest) {
      chosen = -i;
      nearest = distance;
    }
  }
  const int i = std::abs(chosen);
  const std::size_t b = blocks.block_index(g, i);
  state.group = g;
  state.interval = i;
  state.centre = blocks.centre[b];
  state.half_length = blocks.half_length[b];
  state.block_start = state.centre - state.half_length;
  state.block_end = state.centre + state.half_length;
  state.first_row = blocks.group_first_row(g);
  state.last_row = blocks.group_last_row(g);
}

}  // namespace slr
