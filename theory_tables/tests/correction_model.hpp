// Test support of the fit corrections, written apart from the library: the
// files ZEKlAdTh.Dat and ZEKL.DAT read and written at their byte offsets, and
// the corrections that the terms of an interval give, evaluated directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "record_files/sequential_record_file.hpp"

namespace slr::testing {

// One correction term: multipliers of theta1..3, power of the normalised
// time, coefficients (value per second and its action derivatives), kind.
struct ModelTerm {
  int k[3];
  int power;
  double c[4];
  char kind;
};

// Corrections of a list of terms at normalised time x and angles theta.
// Each term is a piece of the generating function
//   F = (c1 + c2 dJ1 + c3 dJ2 + c4 dJ3) x^power cos phi (or sin phi);
// the action corrections are dF/dtheta_j, the angle corrections -dF/d(dJ_j).
inline void corrections_closed_form(const std::vector<ModelTerm>& terms, double x, const double theta[3], double dA[3],
                                    double dJ[3]) {
  for (int j = 0; j < 3; ++j) dA[j] = dJ[j] = 0.0;
  for (const ModelTerm& t : terms) {
    if (t.kind != 'C' && t.kind != 'S') continue;
    const double phi = t.k[0] * theta[0] + t.k[1] * theta[1] + t.k[2] * theta[2];
    const double P = std::pow(x, t.power);
    const double f = t.kind == 'C' ? std::cos(phi) : std::sin(phi);
    const double df = t.kind == 'C' ? -std::sin(phi) : std::cos(phi);  // d f / d phi
    for (int j = 0; j < 3; ++j) {
      dJ[j] += t.c[0] * P * df * t.k[j];
      dA[j] -= t.c[j + 1] * P * f;
    }
  }
}

// A fitting interval with its terms, all classes together.
struct ModelInterval {
  double start, end;
  std::vector<ModelTerm> terms;
};

// Corrections of a record at epoch t: inside interval i
//   G_i(t) - G_1(start_1) + sum over k < i of [G_k(end_k) - G_k+1(start_k+1)],
// G the closed form at the angles angles_at(epoch); false when t lies in no
// interval. h is the half step, days. With a rate matrix (rad/s, 3 x 4
// column by column) the angles get in addition the drift 86400 x sum over
// the stretches [a, b] from start_1 to t of W J0 (b - a), W its columns 2-4,
// J0 the constant part of the action corrections in force on the stretch
// (it changes at the end of each interval).
inline bool accumulated_corrections(const std::vector<ModelInterval>& intervals, double h,
                                    const std::function<void(double, double[3])>& angles_at, double t, double A[3],
                                    double J[3], const double* rate_matrix = nullptr) {
  double drift[3] = {0.0, 0.0, 0.0};
  double stretch_start = intervals.empty() ? 0.0 : intervals[0].start;
  auto drift_to = [&](double b, const double offset[3]) {
    if (rate_matrix == nullptr) return;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) drift[i] += rate_matrix[3 * (j + 1) + i] * offset[j] * 86400.0 * (b - stretch_start);
    stretch_start = b;
  };
  if (intervals.empty()) return false;
  auto G = [&](const ModelInterval& iv, double at, double gA[3], double gJ[3]) {
    double theta[3];
    angles_at(at, theta);
    corrections_closed_form(iv.terms, (at - 0.5 * (iv.start + iv.end)) / h, theta, gA, gJ);
  };
  double base_A[3], base_J[3], gA[3], gJ[3];
  G(intervals[0], intervals[0].start, gA, gJ);
  for (int j = 0; j < 3; ++j) {
    base_A[j] = -gA[j];
    base_J[j] = -gJ[j];
  }
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    if (t >= intervals[i].start && t <= intervals[i].end) {
      G(intervals[i], t, gA, gJ);
      drift_to(t, base_J);
      for (int j = 0; j < 3; ++j) {
        A[j] = base_A[j] + gA[j] + drift[j];
        J[j] = base_J[j] + gJ[j];
      }
      return true;
    }
    if (i + 1 == intervals.size()) break;
    drift_to(intervals[i].end, base_J);
    G(intervals[i], intervals[i].end, gA, gJ);
    for (int j = 0; j < 3; ++j) {
      base_A[j] += gA[j];
      base_J[j] += gJ[j];
    }
    G(intervals[i + 1], intervals[i + 1].start, gA, gJ);
    for (int j = 0; j < 3; ++j) {
      base_A[j] -= gA[j];
      base_J[j] -= gJ[j];
    }
  }
  return false;
}

// --- ZEKlAdTh.Dat ----------------------------------------------------------

struct CorrectionFile {
  int intervals = 0;
  double step = 0.0, half_step = 0.0;
  std::vector<ModelInterval> blocks;
  std::vector<int> class_limits;
  std::vector<std::vector<int>> class_counts;
  bool ended_inside = false;  // the file ends after an interval record
};

// Reads the file at its byte layout: header (i16, f64, f64); per interval
// (f64, f64), class limit (i16), per class a count (i16) and 51-byte terms.
inline CorrectionFile read_correction_file(const std::string& name = "ZEKlAdTh.Dat") {
  CorrectionFile out;
  SequentialRecordFile file;
  EXPECT_TRUE(file.open_existing(name));
  std::vector<std::uint8_t> rec;
  auto take = [&](std::size_t expected) {
    if (!file.read(rec)) return false;
    EXPECT_EQ(rec.size(), expected);
    return rec.size() == expected;
  };
  auto f64 = [&](std::size_t at) {
    double v;
    std::memcpy(&v, rec.data() + at, 8);
    return v;
  };
  auto i16 = [&](std::size_t at) {
    std::int16_t v;
    std::memcpy(&v, rec.data() + at, 2);
    return static_cast<int>(v);
  };
  if (!take(18)) return out;
  out.intervals = i16(0);
  out.step = f64(2);
  out.half_step = f64(10);
  while (take(16)) {
    ModelInterval iv{f64(0), f64(8), {}};
    if (!take(2)) {
      out.ended_inside = true;
      out.blocks.push_back(iv);
      break;
    }
    const int class_limit = i16(0);
    std::vector<int> counts;
    for (int m = 0; m <= class_limit; ++m) {
      if (!take(2)) return out;
      const int n = i16(0);
      counts.push_back(n);
      for (int t = 0; t < n; ++t) {
        if (!take(51)) return out;
        ModelTerm term{};
        for (int j = 0; j < 3; ++j) term.k[j] = i16(2 * static_cast<std::size_t>(j));
        term.power = i16(6);
        for (int j = 4; j < 9; ++j) EXPECT_EQ(i16(2 * static_cast<std::size_t>(j)), 0);
        for (int j = 0; j < 4; ++j) term.c[j] = f64(18 + 8 * static_cast<std::size_t>(j));
        term.kind = static_cast<char>(rec[50]);
        EXPECT_EQ(std::abs(term.k[2]), m) << "term of class " << m;
        iv.terms.push_back(term);
      }
    }
    out.class_limits.push_back(class_limit);
    out.class_counts.push_back(counts);
    out.blocks.push_back(iv);
  }
  return out;
}

// --- ZEKL.DAT --------------------------------------------------------------

struct RawRecord {
  double day, fraction;
  std::int16_t station;
};

// 100-byte records: epoch at 0 and 8, station at 88, fields 4 and 5
// (offsets 24-71) with small existing corrections, the range (16) and the
// 32-bit fields 6-9 (72-87) with values of their plausible size that differ
// from record to record, every other byte a filler pattern; all must
// survive the pass. A shadow record (station 11) holds its umbra times
// (the epoch and 0.01 day later), an umbral duration of 0.01 day and a
// penumbral phase of 0.001 day.
inline std::vector<unsigned char> make_zekl_dat(const std::vector<RawRecord>& records) {
  std::vector<unsigned char> bytes;
  int serial = 0;
  for (const RawRecord& rec : records) {
    unsigned char b[100];
    for (int i = 0; i < 100; ++i) b[i] = static_cast<unsigned char>(37 * serial + 11 * i + 5);
    const bool shadow = rec.station == 11;
    const double first = shadow ? rec.day + rec.fraction : rec.day;
    const double second = shadow ? first + 0.01 : rec.fraction;
    const double third = shadow ? 0.01 : 6.0e6 + 1000.0 * serial + 0.123;
    std::memcpy(b + 0, &first, 8);
    std::memcpy(b + 8, &second, 8);
    std::memcpy(b + 16, &third, 8);
    const float small[4] = {shadow ? 1e-3f : 1e-9f * static_cast<float>(serial), 0.01f * static_cast<float>(serial % 7),
                            -0.02f, 0.03f};
    std::memcpy(b + 72, small, 16);
    for (int j = 0; j < 6; ++j) {
      const double v = 1e-3 * (serial + 1) * (j + 1) - 2e-3;
      std::memcpy(b + 24 + 8 * j, &v, 8);
    }
    std::memcpy(b + 88, &rec.station, 2);
    bytes.insert(bytes.end(), b, b + 100);
    ++serial;
  }
  return bytes;
}

// Double at byte `offset` of record `record` (from 1).
inline double record_double(const std::vector<unsigned char>& file, int record, int offset) {
  double v;
  std::memcpy(&v, file.data() + 100 * (record - 1) + offset, 8);
  return v;
}

// Bytes of a record outside fields 4 and 5 are equal in both files.
inline bool same_outside_corrections(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                                     int record) {
  const std::size_t at = 100 * static_cast<std::size_t>(record - 1);
  for (std::size_t i = 0; i < 100; ++i) {
    if (i >= 24 && i < 72) continue;
    if (a[at + i] != b[at + i]) return false;
  }
  return true;
}

inline bool same_record(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int record) {
  const std::size_t at = 100 * static_cast<std::size_t>(record - 1);
  return std::equal(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at + 100),
                    b.begin() + static_cast<long>(at));
}

}  // namespace slr::testing
