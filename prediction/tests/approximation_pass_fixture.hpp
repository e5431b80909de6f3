// Test and benchmark support for the approximation pass: a LAGEOS-like
// orbit, its orbit span file, prediction files of normal points, term
// files and a Chebyshev block file written from the block layout.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/term_files.hpp"
#include "orbit_core/intermediate_orbit.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/chebyshev_series.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr::testing {

constexpr double kFixturePi = 3.141592653589793;

// A LAGEOS-like orbit: a = 12270 km, e = 0.0045, i = 109.84 deg, in the
// generalised two-fixed-centre model (mu in km^3/s^2, c = 209.7 km,
// sigma = 0.0355). Angles move linearly with the rates of the intermediate
// orbit; the actions are constant, slightly off the reference actions.
struct PassSetup {
  ParameterVector Z{};
  ElementTable Y{};
  std::array<double, 3> reference_actions{};
  AffineMap3x4 Mc{};
  std::array<double, 3> actions{};
  std::array<double, 3> angles0{};     // at epoch t0, rad
  std::array<double, 3> rates_day{};   // rad/day
  double t0 = 50000.0;                 // MJD TT
  double n_rev_day = 0.0;              // mean motion, rev/day
  double p0 = 1.0;
  double p = 1.0;
};

inline PassSetup lageos_like_setup() {
  PassSetup s;
  const double mu = 398600.4418, c = 209.7, sigma = 0.0355;
  const double a = 12270.0, e = 0.0045, inclination = 109.84;
  const double n = std::sqrt(mu / (a * a * a));
  double E = 0.0, G = 0.0, H = 0.0;
  intermediate_orbit_from_elements(mu, c, sigma, n, e, inclination, E, G, H);
  IntermediateOrbitRecord R;
  R.R(1) = mu;
  R.R(3) = c;
  R.R(4) = sigma;
  R.R(5) = E;
  R.R(6) = G;
  R.R(7) = H;
  solve_intermediate_orbit(R);
  intermediate_orbit_coefficients(R);
  s.Z[0] = mu;
  s.Z[2] = c;
  s.Z[3] = sigma;
  for (int k = 41; k <= 44; ++k) s.Z[static_cast<std::size_t>(k - 1)] = R.R(k);
  s.reference_actions = {1.0, 2.0, 3.0};
  s.Mc = {E, G, H, 1e-3 * E, 0.0, 0.0, 0.0, 1e-3 * G, 0.0, 0.0, 0.0, 1e-3 * H};
  s.actions = {1.0 + 1e-3, 2.0 - 2e-3, 3.0 + 5e-4};
  // Rows of Y giving the action partials (small values of the right order).
  for (int k = 1; k <= 3; ++k) {
    const std::size_t col = static_cast<std::size_t>((k - 1) * 30);
    s.Y[col + 7] = 1e-4 * k;    // Y(8,k)
    s.Y[col + 20] = 2e-4 / k;   // Y(21,k)
    s.Y[col + 22] = -1e-5 * k;  // Y(23,k)
    s.Y[col + 23] = 3e-5;       // Y(24,k)
  }
  s.angles0 = {0.3, 1.1, -0.7};
  s.rates_day = {R.R(42) * 86400.0, R.R(43) * 86400.0, R.R(44) * 86400.0};
  s.n_rev_day = R.R(42) * 86400.0 / (2.0 * kFixturePi);
  return s;
}

// Mean state of the fixture orbit at t.
inline void fixture_state(const PassSetup& s, double t, double angles[3], double actions[3]) {
  for (int i = 0; i < 3; ++i) {
    angles[i] = s.angles0[static_cast<std::size_t>(i)] + s.rates_day[static_cast<std::size_t>(i)] * (t - s.t0);
    actions[i] = s.actions[static_cast<std::size_t>(i)];
  }
}

// ZEKL.TUV: spans of three days from `start` until `end` is passed.
inline void write_fixture_spans(const PassSetup& s, double start, double end) {
  SequentialRecordFile file;
  file.create(kOrbitSpanFileName);
  for (double begin = start; begin < end; begin += 3.0) {
    OrbitSpan span;
    span.begin = begin;
    span.end = begin + 3.0;
    double angles[3], actions[3];
    fixture_state(s, begin, angles, actions);
    for (int i = 1; i <= 3; ++i) {
      span.CA(i, 1) = angles[i - 1];
      span.CA(i, 2) = s.rates_day[static_cast<std::size_t>(i - 1)];
      span.CB(i, 1) = actions[i - 1];
    }
    write_orbit_span(file, span);
  }
  file.close();
}

// One record of ZEKL.DAT: a normal point at t or a shadow record.
struct FixtureRecord {
  bool shadow = false;
  double t = 0.0;            // normal point epoch, or T_ui (ingress) / T_uo (egress)
  double other = 0.0;        // shadow: T_uo (ingress) / T_ui (egress)
  std::int16_t boundary = 1; // shadow: 1 ingress, 2 egress
  std::int16_t ingress = 0;  // shadow: record numbers
  std::int16_t egress = 0;
};

inline void write_fixture_prediction_file(const std::vector<FixtureRecord>& records) {
  DirectRecordFile file;
  file.create(kPredictionFileName, kPredictionRecordLength);
  std::int32_t n = 1;
  for (const FixtureRecord& r : records) {
    if (r.shadow) {
      ShadowRecord rec;
      rec.time = r.t;
      rec.other_time = r.other;
      rec.umbral_duration_days = std::fabs(r.other - r.t);
      rec.boundary = r.boundary;
      rec.ingress_record = r.ingress;
      rec.egress_record = r.egress;
      rec.serial = 1;
      write_shadow_record(file, n++, rec);
    } else {
      PredictionRecord rec;
      rec.mjd_day = std::floor(r.t);
      rec.day_fraction = r.t - rec.mjd_day;
      rec.range_m = 6.0e6;
      rec.displacement_m = {0.01f, -0.02f, 0.03f};
      rec.station = 7839;
      write_prediction_record(file, n++, rec);
    }
  }
  file.close();
}

inline void write_fixture_normal_points(const std::vector<double>& epochs) {
  std::vector<FixtureRecord> records;
  for (double t : epochs) {
    FixtureRecord r;
    r.t = t;
    records.push_back(r);
  }
  write_fixture_prediction_file(records);
}

// Epochs of `passes` passes starting at the given epochs, `points` points
// each, `spacing` days apart.
inline std::vector<double> pass_epochs(const std::vector<double>& pass_starts, int points, double spacing) {
  std::vector<double> epochs;
  for (double start : pass_starts)
    for (int i = 0; i < points; ++i) epochs.push_back(start + i * spacing);
  std::sort(epochs.begin(), epochs.end());
  return epochs;
}

inline TermRecord term(std::array<std::int16_t, 9> k, std::array<double, 4> c, char kind) {
  TermRecord t;
  t.mult = k;
  t.coef = c;
  t.kind = kind;
  return t;
}

inline void write_term_file(const std::string& name, const std::vector<TermRecord>& terms) {
  SequentialRecordFile file;
  file.create(name);
  for (const TermRecord& t : terms) write_term_record(file, t);
  file.close();
}

// Theory terms in x, v, H, GMST, L, l, l', F, D spread over the frequency
// classes of table A (n about 6.4 rev/day): 4n, 3n, 2n, n, GMST + node,
// and lunisolar side lines.
inline std::vector<TermRecord> fixture_theory_terms() {
  return {
      term({3, 1, 0, 0, 0, 0, 0, 0, 0}, {0.020, 1e-3, -2e-3, 5e-4}, 'C'),
      term({2, 1, 0, 0, 0, 0, 0, 0, 0}, {0.030, -1e-3, 1e-3, 0.0}, 'S'),
      term({0, 2, 0, 0, 0, 0, 0, 0, 0}, {-0.015, 0.0, 2e-3, 1e-3}, 'C'),
      term({1, 0, 0, 0, 0, 0, 0, 0, 0}, {0.040, 3e-3, 0.0, -1e-3}, 'S'),
      term({0, 0, 1, 1, 0, 0, 0, 0, 0}, {0.025, 0.0, -1e-3, 2e-3}, 'C'),
      term({2, 0, -2, 0, 0, 0, 0, 2, 0}, {0.012, 1e-3, 1e-3, 1e-3}, 'C'),
      term({1, 0, 0, 0, 0, 1, 0, 0, 0}, {-0.018, 0.0, 0.0, 2e-3}, 'S'),
      term({0, 1, 0, 2, 0, 0, 0, 0, 0}, {0.010, -2e-3, 0.0, 0.0}, 'S'),
      term({2, 1, 0, 0, 1, 0, 0, 0, -2}, {0.008, 0.0, 1e-3, 0.0}, 'C'),
  };
}

// Amplitude functions of the terms of one index row at epoch t: the row's
// terms sum to F_A cos psi + F_B sin psi, psi the part in x, v, H, GMST.
inline void row_amplitudes(const std::vector<TermRecord>& row_terms, double t, double FA[4], double FB[4]) {
  double a[5];
  lunisolar_mean_arguments(t, a[0], a[1], a[2], a[3], a[4]);
  for (int i = 0; i < 4; ++i) FA[i] = FB[i] = 0.0;
  for (const TermRecord& term : row_terms) {
    double phi = 0.0;
    for (int j = 0; j < 5; ++j) phi += term.mult[static_cast<std::size_t>(j + 4)] * a[j];
    for (int i = 0; i < 4; ++i) {
      const double c = term.coef[static_cast<std::size_t>(i)];
      if (term.kind == 'C') {
        FA[i] += c * std::cos(phi);
        FB[i] -= c * std::sin(phi);
      } else {
        FA[i] += c * std::sin(phi);
        FB[i] += c * std::cos(phi);
      }
    }
  }
}

// What goes into a Chebyshev block file.
struct FixtureBlockFile {
  std::vector<TermRecord> direct;                       // section 2
  std::vector<std::array<std::int16_t, 4>> row_keys;    // section 4
  std::vector<std::vector<TermRecord>> row_terms;       // terms of each row
  std::vector<std::pair<double, double>> intervals;     // centre, half-length
  std::int16_t m3_override = -1;                        // M3 as written (-1: the right value)
};

// Intervals of `step` days from `start` up to `end`.
inline std::vector<std::pair<double, double>> block_intervals(double start, double end, double step) {
  std::vector<std::pair<double, double>> out;
  for (double a = start; a < end;) {
    const double b = std::min(a + step, end);
    out.push_back({(a + b) / 2.0, (b - a) / 2.0});
    a = b;
  }
  return out;
}

// zekchap.dat in its layout: N, the direct terms, (M1, M2, M3), the index
// rows, then per group of 150 rows and per interval the interval record
// and 13 records of (A(1..4, c), B(1..4, c)) per row, fitted at the 14
// extrema of T(14) by the discrete Chebyshev transform.
inline void write_fixture_block_file(const FixtureBlockFile& f, const std::string& name = "zekchap.dat") {
  SequentialRecordFile file;
  file.create(name);
  RecordBuilder rec;
  rec.i16(static_cast<std::int16_t>(f.direct.size()));
  file.write(rec);
  for (const TermRecord& t : f.direct) write_term_record(file, t);
  const int M1 = static_cast<int>(f.row_keys.size());
  const int M2 = static_cast<int>(f.intervals.size());
  const int M3 = f.m3_override >= 0 ? f.m3_override : (M1 - 1) / 150 + 1;
  rec.clear();
  rec.i16(static_cast<std::int16_t>(M1)).i16(static_cast<std::int16_t>(M2)).i16(static_cast<std::int16_t>(M3));
  file.write(rec);
  for (const auto& key : f.row_keys) {
    rec.clear();
    for (std::int16_t k : key) rec.i16(k);
    file.write(rec);
  }
  for (int g = 1; g <= (M1 - 1) / 150 + 1; ++g) {
    const int first = (g - 1) * 150 + 1, last = std::min(g * 150, M1);
    for (const auto& interval : f.intervals) {
      rec.clear();
      rec.f64(interval.first).f64(interval.second);
      file.write(rec);
      for (int r = first; r <= last; ++r) {
        double A[4][13] = {}, B[4][13] = {};
        for (int k = 1; k <= 14; ++k) {
          const double x = std::cos((14 - k) * kFixturePi / 13.0);
          double FA[4], FB[4];
          row_amplitudes(f.row_terms[static_cast<std::size_t>(r - 1)], interval.first + interval.second * x, FA, FB);
          const double w = (k == 1 || k == 14) ? 1.0 : 2.0;
          for (int c = 1; c <= 13; ++c) {
            const double T = std::cos((c - 1) * std::acos(std::max(-1.0, std::min(1.0, x))));
            for (int j = 0; j < 4; ++j) {
              A[j][c - 1] += T * FA[j] * w;
              B[j][c - 1] += T * FB[j] * w;
            }
          }
        }
        for (int c = 1; c <= 13; ++c) {
          rec.clear();
          const double scale = c == 1 ? 0.5 / 13.0 : 1.0 / 13.0;
          for (int j = 0; j < 4; ++j) rec.f64(A[j][c - 1] * scale);
          for (int j = 0; j < 4; ++j) rec.f64(B[j][c - 1] * scale);
          file.write(rec);
        }
      }
    }
  }
  file.close();
}

// The block file of a term list as obsprep would split it: terms with a
// GMST multiplier are direct, the others form index rows by their
// multipliers of x, v, H (every row kept, whatever its size).
inline FixtureBlockFile split_into_blocks(const std::vector<TermRecord>& terms,
                                          const std::vector<std::pair<double, double>>& intervals) {
  FixtureBlockFile f;
  f.intervals = intervals;
  for (const TermRecord& t : terms) {
    if (t.mult[3] != 0) {
      f.direct.push_back(t);
      continue;
    }
    const std::array<std::int16_t, 4> key{t.mult[0], t.mult[1], t.mult[2], 0};
    auto it = std::find(f.row_keys.begin(), f.row_keys.end(), key);
    if (it == f.row_keys.end()) {
      f.row_keys.push_back(key);
      f.row_terms.push_back({t});
    } else {
      f.row_terms[static_cast<std::size_t>(it - f.row_keys.begin())].push_back(t);
    }
  }
  return f;
}

// Fields 4 (actions) and 5 (angles) of every record of ZEKL.DAT.
struct RecordCorrections {
  std::vector<double> epoch;
  std::vector<std::array<double, 3>> action, angle;
  std::vector<bool> shadow;
};

inline RecordCorrections read_corrections() {
  RecordCorrections out;
  DirectRecordFile file;
  if (!file.open_existing(kPredictionFileName, kPredictionRecordLength)) return out;
  PredictionRecordBytes bytes;
  for (std::int32_t n = 1; read_prediction_file_record(file, n, bytes); ++n) {
    const bool shadow = station_field(bytes) == kShadowRecordMarker;
    out.shadow.push_back(shadow);
    out.epoch.push_back(get_f64(bytes.data(), 0) + (shadow ? 0.0 : get_f64(bytes.data(), 8)));
    std::array<double, 3> act{}, ang{};
    for (int j = 0; j < 3; ++j) {
      act[static_cast<std::size_t>(j)] = get_f64(bytes.data(), 24 + 8 * static_cast<std::size_t>(j));
      ang[static_cast<std::size_t>(j)] = get_f64(bytes.data(), 48 + 8 * static_cast<std::size_t>(j));
    }
    out.action.push_back(act);
    out.angle.push_back(ang);
  }
  return out;
}

}  // namespace slr::testing
