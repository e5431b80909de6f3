#include "theory_tables/series_coefficient_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

double y_entry(const ElementTable& Y, int k, int j) { return Y[static_cast<std::size_t>((j - 1) * 30 + (k - 1))]; }

// A jet whose value is given and whose derivatives are row `row` of Y.
CoefficientJet jet_with_y_row(double value, const ElementTable& Y, int row) {
  return CoefficientJet{{value, y_entry(Y, row, 1), y_entry(Y, row, 2), y_entry(Y, row, 3)}};
}

std::string z_text(const ParameterVector& Z, int k) {
  return "Z(" + std::to_string(k) + ") =" + fmt_e(Z[static_cast<std::size_t>(k - 1)], 13, 5, 1);
}

// Stops the run when an element set lies outside the domain of the series.
void require_domain(bool ok, const std::string& what) {
  if (!ok) stop_program("series tables: elements of ZEKINIT.DAT outside the domain of the theory: " + what);
}

double z(const ParameterVector& Z, int k) { return Z[static_cast<std::size_t>(k - 1)]; }

// Reference radius and semi-major axis: rho = Z(8)/Z(2) needs both non-zero.
void require_radius_ratio(const ParameterVector& Z) {
  require_domain(std::isfinite(z(Z, 2)) && z(Z, 2) != 0.0, z_text(Z, 2) + " (non-zero needed)");
  require_domain(std::isfinite(z(Z, 8)) && z(Z, 8) != 0.0, z_text(Z, 8) + " (non-zero needed)");
}

void require_eccentricity_below_one(const ParameterVector& Z) {
  require_domain(std::fabs(z(Z, 14)) < 1.0, z_text(Z, 14) + " (|Z(14)| < 1 needed)");
}

// Powers of a cosine series held in block 1 of a table with `entries`
// entries per block: block n+1 = block n times the base. For every base
// entry a (1..base_entries) whose value reaches the threshold and every
// entry b of block n, the half-product goes to the multiples A+B (entry
// a+b-1) and |A-B| (entry |a-b|+1); when A+B passes the last entry the
// remaining b of this a are skipped, both parts dropped. A half-product whose
// value is below the threshold is dropped too.
template <int Rows>
void build_cosine_series_powers(JetTable<Rows>& T, int entries, int base_entries) {
  for (int n = 1; n < kSeriesPowers; ++n) {
    const int from = (n - 1) * entries;  // row before the first entry of block n
    const int to = n * entries;          // row before the first entry of block n + 1
    for (int a = 1; a <= base_entries; ++a) {
      const CoefficientJet& base = T.row(a);
      if (std::fabs(base.value()) < kSeriesCoefficientThreshold) continue;
      for (int b = 1; b <= entries; ++b) {
        const int s = a + b - 1;
        if (s > entries) break;
        const int d = std::abs(a - b) + 1;
        const CoefficientJet x = 0.5 * (base * T.row(from + b));
        if (std::fabs(x.value()) < kSeriesCoefficientThreshold) continue;
        T.row(to + s) += x;
        T.row(to + d) += x;
      }
    }
  }
}

}  // namespace

CoefficientJet element_jet(const ParameterVector& Z, const ElementTable& Y, int k) {
  int row = 0;
  switch (k) {
    case 8: row = 3; break;
    case 9: row = 4; break;
    case 10: row = 5; break;
    case 11: row = 25; break;
    case 14: row = 8; break;
    case 15: row = 12; break;
    case 16: row = 11; break;
    case 20: row = 26; break;
    case 31: row = 21; break;
    case 37: row = 27; break;
    case 45: row = 23; break;
    case 46: row = 24; break;
    case 47: row = 29; break;
    default: break;
  }
  if (row == 0) return constant_jet(z(Z, k));
  return jet_with_y_row(z(Z, k), Y, row);
}

void build_series_table_a(const ParameterVector& Z, const ElementTable& Y, SeriesTable16& T1) {
  const CoefficientJet z10 = element_jet(Z, Y, 10);
  const CoefficientJet z15 = element_jet(Z, Y, 15);
  const CoefficientJet z16 = element_jet(Z, Y, 16);

  // zeta = (Z15 - Z10 cos phi)/(1 - Z16 cos phi) to second order in Z16.
  const CoefficientJet h = z16 * z15 - z10;
  const CoefficientJet z16sq = z16 * z16;
  T1.clear();
  T1.row(1) = z15 + 0.5 * (z16 * h);
  T1.row(2) = h - 0.75 * (z10 * z16sq);
  T1.row(3) = 0.5 * (z16 * h);
  T1.row(4) = -0.25 * (z10 * z16sq);
  build_cosine_series_powers(T1, 16, 4);
}

void build_series_table_b(const ParameterVector& Z, const ElementTable& Y, SeriesTable6& T3) {
  require_radius_ratio(Z);
  const CoefficientJet z9 = element_jet(Z, Y, 9);
  const CoefficientJet z14 = element_jet(Z, Y, 14);
  const CoefficientJet f = 1.0 - z9 * z14;
  require_domain(f.value() != 0.0 && std::isfinite(f.value()),
                 z_text(Z, 9) + ", " + z_text(Z, 14) + " (Z(9)*Z(14) = 1)");

  // Z(2)/r = c (1 + Z14 cos v)/(1 + h cos v) to second order in h.
  const CoefficientJet rho = (1.0 / z(Z, 2)) * element_jet(Z, Y, 8);
  const CoefficientJet h = jet_with_y_row((z(Z, 14) - z(Z, 9)) / f.value(), Y, 18);
  const CoefficientJet c = constant_jet(1.0) / (rho * f);
  const CoefficientJet o = 0.5 * (h * (h - z14));
  const CoefficientJet hsq = h * h;
  T3.clear();
  T3.row(1) = (1.0 + o) * c;
  T3.row(2) = ((0.75 * hsq + 1.0) * z14 - h) * c;
  T3.row(3) = o * c;
  T3.row(4) = 0.25 * (z14 * hsq * c);
  build_cosine_series_powers(T3, 6, 6);
}

void build_series_table_c(const ParameterVector& Z, const ElementTable& Y, SeriesTable6& T2) {
  require_radius_ratio(Z);
  require_eccentricity_below_one(Z);
  const CoefficientJet z9 = element_jet(Z, Y, 9);
  const CoefficientJet z14 = element_jet(Z, Y, 14);

  // r/Z(2) in the true anomaly, with rho = Z8/Z2 and gamma =
  // Z14/(1 + sqrt(1 - Z14^2)): entry 1 rho (1 - Z9 gamma), entry e
  // -rho (1 - gamma^2) Z9 (-gamma)^(e-2), the multiples 1..5.
  const CoefficientJet s = jet_sqrt(1.0 - z14 * z14);
  const CoefficientJet beta = constant_jet(1.0) / (1.0 + s);
  const CoefficientJet gamma = beta * z14;
  const CoefficientJet rho = (1.0 / z(Z, 2)) * element_jet(Z, Y, 8);
  const CoefficientJet u = 1.0 - z9 * gamma;
  const CoefficientJet v = (1.0 - gamma * gamma) * z9;
  T2.clear();
  T2.row(1) = rho * u;
  CoefficientJet term = -(rho * v);
  T2.row(2) = term;
  for (int e = 3; e <= 6; ++e) {
    term = term * (-gamma);
    T2.row(e) = term;
  }
  build_cosine_series_powers(T2, 6, 6);
}

void build_series_table_d(const ParameterVector& Z, const ElementTable& Y, SeriesTable16& R1, SeriesTable16& R2) {
  const double w9 = (1.0 - z(Z, 9) * z(Z, 9)) * z(Z, 8);
  require_domain(w9 != 0.0 && std::isfinite(w9), z_text(Z, 8) + ", " + z_text(Z, 9) + " ((1 - Z(9)^2)*Z(8) = 0)");

  const CoefficientJet z11 = element_jet(Z, Y, 11);
  const CoefficientJet z16 = element_jet(Z, Y, 16);
  const CoefficientJet z20 = element_jet(Z, Y, 20);

  const CoefficientJet c = 0.5 * (z11 * z16);
  const CoefficientJet w = 0.5 * (c * z16);
  const double e = z(Z, 3) * z(Z, 4) / w9;
  const double half_sigma_sq = 0.5 * z(Z, 4) * z(Z, 4);
  const CoefficientJet u{{0.5 * e * e, half_sigma_sq * y_entry(Y, 20, 1), half_sigma_sq * y_entry(Y, 20, 2),
                          half_sigma_sq * y_entry(Y, 20, 3)}};
  const CoefficientJet t = 0.25 * (z16 * z16);

  R1.clear();
  R2.clear();
  R1.row(1) = c - z20;
  R1.row(2) = z11 - z20 * z16 + 3.0 * w - u;
  R1.row(3) = c;
  R1.row(4) = w;
  R2.row(2) = t - u + 1.0;
  R2.row(3) = 0.5 * z16;
  R2.row(4) = t;

  // Block l = block l-1 times the base (a + i b)(c + i s), with cos and
  // i*sin parts: the cosine part gets (P + Q) at the sum of the multiples and
  // (P - Q) at their difference, the sine part (U + V) at the sum and
  // sign*(U - V) at the difference (no sine at multiple 0). Entries of block
  // l-1 past min(l + 3, 16) take no part; sums past multiple 15 are dropped.
  for (int l = 2; l <= kSeriesPowers; ++l) {
    const int prev = (l - 2) * 16;
    const int cur = (l - 1) * 16;
    const int kmax = std::min(l + 3, 16);
    for (int i = 1; i <= 4; ++i) {
      const CoefficientJet& a = R1.row(i);
      const CoefficientJet& b = R2.row(i);
      for (int k = 1; k <= kmax; ++k) {
        const CoefficientJet& cc = R1.row(prev + k);
        const CoefficientJet& ss = R2.row(prev + k);
        const CoefficientJet P = 0.5 * (a * cc);
        const CoefficientJet Q = 0.5 * (b * ss);
        const CoefficientJet U = 0.5 * (a * ss);
        const CoefficientJet V = 0.5 * (cc * b);
        const int v = k + i - 1;
        if (v <= 16) {
          R1.row(cur + v) += P + Q;
          if (v != 1) R2.row(cur + v) += U + V;
        }
        const int L = std::abs(k - i) + 1;
        const double sigma = k >= i ? 1.0 : -1.0;
        R1.row(cur + L) += P - Q;
        if (L != 1) R2.row(cur + L) += sigma * (U - V);
      }
    }
  }
}

void build_series_table_main(const ParameterVector& Z, const ElementTable& Y, const SeriesTable6& T2,
                             const SeriesTable16& T1, DivisorSeriesTable& T4) {
  require_eccentricity_below_one(Z);
  const CoefficientJet z14 = element_jet(Z, Y, 14);
  const CoefficientJet z31 = element_jet(Z, Y, 31);
  const CoefficientJet z45 = element_jet(Z, Y, 45);
  const CoefficientJet z46 = element_jet(Z, Y, 46);

  // Periodic part of the first angle, v - theta1 = sum H_k sin(k v), with
  // g = -Z14/(1 + sqrt(1 - Z14^2)) and F = (1 - g^2) Z31.
  const CoefficientJet s = jet_sqrt(1.0 - z14 * z14);
  const CoefficientJet beta = constant_jet(1.0) / (1.0 + s);
  const CoefficientJet g = -(beta * z14);
  const CoefficientJet F = (1.0 - g * g) * z31;

  T4.clear();
  CoefficientJet g_prev = constant_jet(1.0);  // g^(k-1)
  for (int k = 1; k <= 5; ++k) {
    const CoefficientJet g_k = g_prev * g;
    const CoefficientJet H = F * g_prev - (2.0 / k) * g_k;
    const CoefficientJet half = 0.5 * H;
    for (int sign = -1; sign <= 1; sign += 2) {
      const int entry = 6 + sign * k;
      T4.row(entry) = static_cast<double>(sign) * half;
      T4.row(11 + entry) = static_cast<double>(sign) * (z45 * half);
      T4.row(22 + entry) = static_cast<double>(sign) * (z46 * half);
    }
    g_prev = g_k;
  }

  // r^2 + c^2 zeta^2: the squares of the base series (block 2 of T2 and T1);
  // the multiples of v as exponential coefficients, those of phi apart.
  const double z2sq = z(Z, 2) * z(Z, 2);
  const double z3sq = z(Z, 3) * z(Z, 3);
  T4.row(39) = z2sq * T2.row(7) + z3sq * T1.row(17);
  for (int k = 1; k <= 5; ++k) {
    const CoefficientJet half = 0.5 * z2sq * T2.row(7 + k);
    T4.row(39 + k) = half;
    T4.row(39 - k) = half;
  }
  T4.row(46) = element_jet(Z, Y, 37);
  T4.row(50) = element_jet(Z, Y, 47);
  for (int k = 1; k <= 4; ++k) T4.row(56 + k) = z3sq * T1.row(17 + k);
}

}  // namespace slr
