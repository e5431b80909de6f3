// Term files of the perturbation theory and loading of the series of the
// equations of motion.
//
// A term record is one record of a sequential record file, 51 bytes:
//   bytes  0-17  nine 16-bit multipliers k1..k9 of theta1, theta2, theta3,
//                GMST, L, l, l', F, D
//   bytes 18-49  four doubles c1..c4 (amplitude c1 + c2 dp1 + c3 dp2 + c4 dp3,
//                rates per second)
//   byte  50     kind: 'C' (cosine term) or 'S' (sine term)
// A term file holds one term per record, without header. The same record is
// used by ZEKTH.SEQ, ZEKPR.SEQ, ZEKTH.DAT, ZEKPR.DAT and inside the Chebyshev
// block file.
#pragma once

#include <array>
#include <cstdint>

#include "orbit_core/perturbation_series.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

constexpr std::size_t kTermRecordBytes = 51;
// Largest coefficient a term may carry (any unit of the term files: rates
// per second, action and angle amplitudes, Chebyshev coefficients); the
// physical ones stay many orders of magnitude below.
constexpr double kLargestTermCoefficient = 1e20;

struct TermRecord {
  std::array<std::int16_t, kSeriesAngles> mult{};  // k1..k9
  std::array<double, 4> coef{};                    // c1..c4
  char kind = 'C';

  std::int16_t& K(int j) { return mult[j - 1]; }
  std::int16_t K(int j) const { return mult[j - 1]; }
  double& C(int i) { return coef[i - 1]; }
  double C(int i) const { return coef[i - 1]; }
};

// Appends the 51 bytes of a term to a record being built.
void encode_term_record(const TermRecord& term, RecordBuilder& record);
// Takes the 51 bytes of a term from a record (FileError when fewer remain).
void decode_term_record(RecordCursor& cursor, TermRecord& term);

// Writes one term as a record of its own.
void write_term_record(SequentialRecordFile& file, const TermRecord& term);
// Reads the next record as a term; false at end of file. A record shorter
// than 51 bytes, or a coefficient that is not a finite number or exceeds
// kLargestTermCoefficient in size, is a FileError naming the file; bytes
// beyond 51 are skipped.
bool read_term_record(SequentialRecordFile& file, TermRecord& term);
// read_term_record() for record number `record` (from 1) of a term file: a
// FileError names the record as well as the file.
bool read_numbered_term_record(SequentialRecordFile& file, TermRecord& term, long record);

// Loads ZEKTH.SEQ and then ZEKPR.SEQ into the series, the ZEKPR.SEQ
// coefficients multiplied by `scale`. A missing ZEKTH.SEQ gives an empty
// series (ZEKPR.SEQ is then not read); a missing ZEKPR.SEQ leaves the ZEKTH.SEQ
// terms alone. Terms past the capacity of 3931 are dropped with the line
// "number of Terms >3931" once per file at which the limit is passed. NMAX is
// the largest |multiplier| per angle over the stored terms (not limited to
// 13). One warning line per file reports terms with a multiplier beyond 13
// (evaluated correctly, but slower) and terms of a kind other than 'C' or
// 'S' (they contribute nothing).
void read_series_seq_files(const double& scale, PerturbationSeries& series);

// ZEKTH.SEQ, which every program that integrates the orbit requires, is
// there; missing, the run ends at once, before it changes any file: the
// file error "open ZEKTH.SEQ: no such file" (exit code 1) and the line
// that says where the term files are described.
void require_theory_term_file();

}  // namespace slr
