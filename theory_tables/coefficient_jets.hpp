// Coefficient jets and tables of jets, the arithmetic of the theory tables.
//
// A coefficient jet is a value together with its partial derivatives with
// respect to the three actions: (v, dv/dJ1, dv/dJ2, dv/dJ3). Sums, products
// and quotients of jets carry the derivatives by the sum, product and
// quotient rules to first order:
//   (a*b)  = (a1*b1, a1*bj + aj*b1)
//   (a/b)  = (q1 = a1/b1, (aj - q1*bj)/b1)
// A jet times a plain number scales all four components.
//
// A jet table is a fixed number of rows of jets, numbered from 1; series
// tables are organised in blocks of equal length, row = (block - 1) *
// (entries per block) + entry.
#pragma once

#include <array>
#include <cmath>

namespace slr {

struct CoefficientJet {
  std::array<double, 4> c{};  // value, derivatives with respect to actions 1..3

  // Column k, 1 <= k <= 4 (1 the value, 2..4 the derivatives).
  double& C(int k) { return c[static_cast<std::size_t>(k - 1)]; }
  double C(int k) const { return c[static_cast<std::size_t>(k - 1)]; }
  double value() const { return c[0]; }
};

// A constant: its derivatives are zero.
inline CoefficientJet constant_jet(double v) { return CoefficientJet{{v, 0.0, 0.0, 0.0}}; }

inline CoefficientJet operator+(const CoefficientJet& a, const CoefficientJet& b) {
  return CoefficientJet{{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2], a.c[3] + b.c[3]}};
}
inline CoefficientJet operator-(const CoefficientJet& a, const CoefficientJet& b) {
  return CoefficientJet{{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2], a.c[3] - b.c[3]}};
}
inline CoefficientJet operator-(const CoefficientJet& a) { return CoefficientJet{{-a.c[0], -a.c[1], -a.c[2], -a.c[3]}}; }
inline CoefficientJet operator*(double s, const CoefficientJet& a) {
  return CoefficientJet{{s * a.c[0], s * a.c[1], s * a.c[2], s * a.c[3]}};
}
inline CoefficientJet operator*(const CoefficientJet& a, double s) { return s * a; }
inline CoefficientJet operator+(const CoefficientJet& a, double s) { return a + constant_jet(s); }
inline CoefficientJet operator+(double s, const CoefficientJet& a) { return constant_jet(s) + a; }
inline CoefficientJet operator-(double s, const CoefficientJet& a) { return constant_jet(s) - a; }
inline CoefficientJet operator-(const CoefficientJet& a, double s) { return a - constant_jet(s); }

// Jet product.
inline CoefficientJet operator*(const CoefficientJet& a, const CoefficientJet& b) {
  return CoefficientJet{{a.c[0] * b.c[0], a.c[0] * b.c[1] + a.c[1] * b.c[0], a.c[0] * b.c[2] + a.c[2] * b.c[0],
                         a.c[0] * b.c[3] + a.c[3] * b.c[0]}};
}

// Jet quotient.
inline CoefficientJet operator/(const CoefficientJet& a, const CoefficientJet& b) {
  const double q = a.c[0] / b.c[0];
  return CoefficientJet{{q, (a.c[1] - q * b.c[1]) / b.c[0], (a.c[2] - q * b.c[2]) / b.c[0],
                         (a.c[3] - q * b.c[3]) / b.c[0]}};
}

inline CoefficientJet& operator+=(CoefficientJet& a, const CoefficientJet& b) {
  for (std::size_t k = 0; k < 4; ++k) a.c[k] += b.c[k];
  return a;
}
inline CoefficientJet& operator-=(CoefficientJet& a, const CoefficientJet& b) {
  for (std::size_t k = 0; k < 4; ++k) a.c[k] -= b.c[k];
  return a;
}

// Square root of a jet with a positive value.
inline CoefficientJet jet_sqrt(const CoefficientJet& a) {
  const double r = std::sqrt(a.c[0]);
  const double f = 0.5 / r;
  return CoefficientJet{{r, f * a.c[1], f * a.c[2], f * a.c[3]}};
}

template <int Rows>
struct JetTable {
  static constexpr int kRows = Rows;
  std::array<CoefficientJet, Rows> rows{};

  // Row r, 1 <= r <= Rows.
  CoefficientJet& row(int r) { return rows[static_cast<std::size_t>(r - 1)]; }
  const CoefficientJet& row(int r) const { return rows[static_cast<std::size_t>(r - 1)]; }
  // Row r, column k (1 the value, 2..4 the derivatives).
  double& operator()(int r, int k) { return row(r).C(k); }
  double operator()(int r, int k) const { return row(r).C(k); }
  void clear() { rows.fill(CoefficientJet{}); }
};

}  // namespace slr
