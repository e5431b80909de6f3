#include "earth_models/term_files.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr {

void encode_term_record(const TermRecord& term, RecordBuilder& record) {
  for (std::int16_t k : term.mult) record.i16(k);
  for (double c : term.coef) record.f64(c);
  record.byte(static_cast<std::uint8_t>(term.kind));
}

void decode_term_record(RecordCursor& cursor, TermRecord& term) {
  for (std::int16_t& k : term.mult) k = cursor.i16();
  for (double& c : term.coef) c = cursor.f64();
  term.kind = cursor.ch();
}

void write_term_record(SequentialRecordFile& file, const TermRecord& term) {
  RecordBuilder record;
  encode_term_record(term, record);
  file.write(record);
}

bool read_term_record(SequentialRecordFile& file, TermRecord& term) {
  if (!file.read_at_least(kTermRecordBytes)) return false;
  RecordCursor cursor = file.cursor();
  decode_term_record(cursor, term);
  for (int i = 1; i <= 4; ++i) {
    // A damaged coefficient (a flipped bit, a value that is not a number)
    // would make the rates overflow and every orbit value NaN.
    const double c = term.C(i);
    if (!std::isfinite(c) || std::fabs(c) > kLargestTermCoefficient) {
      throw_file_error("read", file.name(),
                       "coefficient " + std::to_string(i) + " = " + value_text(c) + " is not a usable number");
    }
  }
  return true;
}

bool read_numbered_term_record(SequentialRecordFile& file, TermRecord& term, long record) {
  try {
    return read_term_record(file, term);
  } catch (const FileError& e) {
    throw_file_error(e.operation(), e.file(), "term record " + std::to_string(record) + ": " + e.detail());
  }
}

namespace {

// Reads the terms of one file into the series after those already there.
// `count` is the running term count (both files), limited to the capacity
// on return.
void load_term_file(SequentialRecordFile& file, double scale, bool scaled, PerturbationSeries& series,
                    int& count) {
  int beyond_table = 0;  // stored terms with a multiplier beyond +-13
  int unknown_kind = 0;  // stored terms of a kind other than 'C' or 'S'
  TermRecord term;
  int record = 0;  // records read from this file
  while (read_numbered_term_record(file, term, record + 1)) {
    ++record;
    ++count;
    if (count > kSeriesCapacity) {
      screen().say("number of Terms >3931");
      break;
    }
    bool beyond = false;
    for (int j = 1; j <= kSeriesAngles; ++j) {
      const int k = term.K(j);
      series.MULT(count, j) = term.K(j);
      // |k| of -32768 does not fit 16 bits: held as 32767.
      const int magnitude = std::abs(k) > 32767 ? 32767 : std::abs(k);
      if (magnitude > series.NMAX(j)) series.NMAX(j) = static_cast<std::int16_t>(magnitude);
      if (magnitude > kMaxMultiple) beyond = true;
    }
    for (int i = 1; i <= 4; ++i) series.COEF(count, i) = scaled ? scale * term.C(i) : term.C(i);
    series.KIND(count) = term.kind;
    if (beyond) ++beyond_table;
    if (term.kind != 'C' && term.kind != 'S') ++unknown_kind;
  }
  if (count > kSeriesCapacity) count = kSeriesCapacity;

  if (beyond_table > 0)
    screen().say("multiplier beyond 13 in " + file.name() + ": " + std::to_string(beyond_table) +
                 " term(s) evaluated directly");
  if (unknown_kind > 0)
    screen().say("term kind not C or S in " + file.name() + ": " + std::to_string(unknown_kind) +
                 " term(s) contribute nothing");
}

}  // namespace

void require_theory_term_file() {
  if (file_exists_nocase("ZEKTH.SEQ")) return;
  throw FileError("open", "ZEKTH.SEQ", "no such file")
      .with_hint("ZEKTH.SEQ holds the terms of the orbit theory: docs/FILES.md, \"The term files ZEKTH.SEQ, "
                 "ZEKPR.SEQ, ZEKTH.DAT, ZEKPR.DAT\"");
}

void read_series_seq_files(const double& scale, PerturbationSeries& series) {
  series.n = 0;
  series.nmax.fill(0);
  int count = 0;

  SequentialRecordFile file;
  if (!file.open_existing("ZEKTH.SEQ")) return;
  load_term_file(file, scale, false, series, count);
  file.close();
  series.n = static_cast<std::int16_t>(count);

  if (!file.open_existing("ZEKPR.SEQ")) return;
  load_term_file(file, scale, true, series, count);
  file.close();
  series.n = static_cast<std::int16_t>(count);
}

}  // namespace slr
