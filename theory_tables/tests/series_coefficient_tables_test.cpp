// Series coefficient tables against the orbit functions of the intermediate
// orbit that they expand (Fourier coefficients computed by quadrature from
// the record entries), against the two-body closed forms in the Kepler limit
// (c = 0), and their derivative columns against central differences of the
// tables built for neighbouring constants of motion.
#include "theory_tables/series_coefficient_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "theory_tables/tests/theory_table_fixtures.hpp"

namespace slr {
namespace {

using testing::kPi;
using testing::TheoryOrbit;

// Kepler limit, a LAGEOS-like orbit with the oblateness of the Earth
// (c = R sqrt(J2), sigma = J3/(2 J2^1.5)), and an orbit with a large c that
// makes the second-order terms of the series visible.
const std::vector<TheoryOrbit> kOrbits = {
    {12270.0, 0.01, 50.0, 0.0, 0.0},
    {12270.0, 0.0045, 109.8, 210.0, 0.035},
    {9000.0, 0.015, 70.0, 1500.0, -0.05},
};

std::string orbit_name(const TheoryOrbit& o) {
  return "a=" + std::to_string(o.a_km) + " e=" + std::to_string(o.e) + " c=" + std::to_string(o.c_km);
}

std::unique_ptr<SeriesCoefficientTables> tables_for(const testing::ElementSet& s) {
  auto t = std::make_unique<SeriesCoefficientTables>();
  testing::build_all_tables(s, *t);
  return t;
}

// Blocks n of T2 and T3 are the Fourier cosine coefficients (multiples 0..5)
// of (r/R)^n and (R/r)^n in the true anomaly, r = a (1 - e cos psi). A
// product of two multiples that sum past 5 is dropped with its difference
// part, which costs the multiples 2..4 a relative O(e^2); the mean and the
// first multiple stay exact to O(e^6).
TEST(SeriesCoefficientTables, RadiusPowersAreFourierSeriesOfTheRadius) {
  for (const TheoryOrbit& o : kOrbits) {
    SCOPED_TRACE(orbit_name(o));
    const auto s = testing::element_set(o);
    const IntermediateOrbitRecord rec = testing::theory_record(o, {0.0, 0.0, 0.0});
    const auto t = tables_for(s);
    const double gamma = rec.R(14) / (1.0 + std::sqrt(1.0 - rec.R(14) * rec.R(14)));
    const double h = testing::anomaly_h(rec);
    for (int n = 1; n <= kSeriesPowers; ++n) {
      SCOPED_TRACE("power " + std::to_string(n));
      const auto up = testing::fourier(
          [&](double v) { return std::pow(testing::orbit_radius(rec, v) / testing::kReferenceRadius, n); }, 5);
      const auto down = testing::fourier(
          [&](double v) { return std::pow(testing::kReferenceRadius / testing::orbit_radius(rec, v), n); }, 5);
      // Dropped products are at least of the order gamma^6 (gamma =
      // e/(1 + sqrt(1 - e^2))); T3 keeps its base to second order in h.
      const double dropped = std::pow(n, 4) * (std::pow(gamma, 6) + std::pow(std::fabs(h), 3)) + 1e-13;
      for (int e = 1; e <= 6; ++e) {
        const int row = 6 * (n - 1) + e;
        const double a_up = up.a[static_cast<std::size_t>(e - 1)];
        const double a_down = down.a[static_cast<std::size_t>(e - 1)];
        const double rel = e <= 2 ? 0.0 : 1e-3;
        EXPECT_NEAR(t->T2(row, 1), a_up, dropped * up.a[0] + rel * std::fabs(a_up)) << "T2 entry " << e;
        EXPECT_NEAR(t->T3(row, 1), a_down, dropped * down.a[0] + rel * std::fabs(a_down)) << "T3 entry " << e;
      }
    }
  }
}

// Two-body limit: Z(2)/r = (Z(2)/p) (1 + e cos v), whose powers up to the
// fifth have no multiple beyond 5 and are kept whole: binomial coefficients.
TEST(SeriesCoefficientTables, InverseRadiusPowersAreExactInTheKeplerLimit) {
  const TheoryOrbit o = kOrbits[0];
  const auto t = tables_for(testing::element_set(o));
  const IntermediateOrbitRecord rec = testing::theory_record(o, {0.0, 0.0, 0.0});
  const double ecc = rec.R(9);
  const double g = testing::kReferenceRadius / (rec.R(8) * (1.0 - ecc * ecc));
  for (int n = 1; n <= 5; ++n) {
    // (1 + e cos v)^n = sum_j C(n, j) e^j cos^j v, cos^j v by its own binomial.
    std::vector<double> cosine(6, 0.0);
    double cnj = 1.0;
    for (int j = 0; j <= n; ++j) {
      if (j > 0) cnj = cnj * (n - j + 1) / j;
      // cos^j v = 2^(1-j) sum_{i < j/2} C(j, i) cos((j - 2i) v) + [j even] 2^-j C(j, j/2)
      double cji = 1.0;
      for (int i = 0; i <= j / 2; ++i) {
        if (i > 0) cji = cji * (j - i + 1) / i;
        const int mult = j - 2 * i;
        const double w = mult == 0 ? std::pow(2.0, -j) * cji : std::pow(2.0, 1 - j) * cji;
        cosine[static_cast<std::size_t>(mult)] += cnj * std::pow(ecc, j) * w;
      }
    }
    for (int e = 1; e <= 6; ++e) {
      const double exact = std::pow(g, n) * cosine[static_cast<std::size_t>(e - 1)];
      EXPECT_NEAR(t->T3(6 * (n - 1) + e, 1), exact, 1e-13 * std::fabs(exact)) << n << " " << e;
    }
  }
}

// Blocks n of T1 are the Fourier cosine coefficients (multiples 0..15) of
// zeta^n; the base series keeps zeta to second order in R(16). In the Kepler
// limit zeta = -sin(i) cos(phi) and every power is kept whole.
TEST(SeriesCoefficientTables, LatitudePowersAreFourierSeriesOfZeta) {
  for (const TheoryOrbit& o : kOrbits) {
    SCOPED_TRACE(orbit_name(o));
    const auto s = testing::element_set(o);
    const IntermediateOrbitRecord rec = testing::theory_record(o, {0.0, 0.0, 0.0});
    const auto t = tables_for(s);
    const double third_order = std::pow(std::fabs(rec.R(16)), 3);
    for (int n = 1; n <= kSeriesPowers; ++n) {
      SCOPED_TRACE("power " + std::to_string(n));
      const auto f = testing::fourier([&](double phi) { return std::pow(testing::latitude_zeta(rec, phi), n); }, 15);
      for (int e = 1; e <= 16; ++e) {
        const double exact = f.a[static_cast<std::size_t>(e - 1)];
        // Multiples from 11 on lose products that pass multiple 15.
        const double top = (o.c_km != 0.0 && e >= 12) ? 0.1 * std::fabs(exact) : 0.0;
        EXPECT_NEAR(t->T1(16 * (n - 1) + e, 1), exact, 4.0 * n * third_order + top + 1e-13) << "entry " << e;
      }
    }
  }
}

// Blocks 1-3 of T4: v - theta1 = sum H_k sin(k v) (theta1 = psi - R(31) sin psi
// the mean anomaly) as exponential coefficients -H_k/2 at -k and H_k/2 at +k,
// times R(45) and R(46) in blocks 2 and 3. Block 4 with rows 57-60 is the
// double series of r^2 + c^2 zeta^2 in (v, phi); rows 46 and 50 carry R(37)
// and R(47).
TEST(SeriesCoefficientTables, DivisorSeriesMatchesTheAnomalyConnection) {
  for (const TheoryOrbit& o : kOrbits) {
    SCOPED_TRACE(orbit_name(o));
    const auto s = testing::element_set(o);
    const IntermediateOrbitRecord rec = testing::theory_record(o, {0.0, 0.0, 0.0});
    const auto t = tables_for(s);
    const auto excess = testing::fourier([&](double v) { return testing::anomaly_excess(rec, v); }, 5);
    for (int k = 1; k <= 5; ++k) {
      const double Hk = excess.b[static_cast<std::size_t>(k)];
      EXPECT_NEAR(t->T4(6 + k, 1), 0.5 * Hk, 1e-15) << k;
      EXPECT_NEAR(t->T4(6 - k, 1), -0.5 * Hk, 1e-15) << k;
      EXPECT_NEAR(t->T4(17 + k, 1), 0.5 * rec.R(45) * Hk, 1e-17) << k;
      EXPECT_NEAR(t->T4(28 - k, 1), -0.5 * rec.R(46) * Hk, 1e-17) << k;
    }
    if (o.c_km == 0.0) {
      // Two-body: v - M = -2 sum (-beta)^k (sqrt(1 - e^2) + 1/k) sin(k v).
      const double sq = std::sqrt(1.0 - rec.R(9) * rec.R(9));
      const double beta = rec.R(9) / (1.0 + sq);
      for (int k = 1; k <= 5; ++k)
        EXPECT_NEAR(2.0 * t->T4(6 + k, 1), -2.0 * std::pow(-beta, k) * (sq + 1.0 / k), 1e-15) << k;
    }
    EXPECT_EQ(t->T4(6, 1), 0.0);
    EXPECT_EQ(t->T4(46, 1), rec.R(37));
    EXPECT_EQ(t->T4(50, 1), rec.R(47));

    // Truncations: r^2 past multiple 5 of v (order gamma^6), zeta to second
    // order in R(16).
    const double c = rec.R(3);
    const double gamma = rec.R(14) / (1.0 + std::sqrt(1.0 - rec.R(14) * rec.R(14)));
    const double r_tol = 30.0 * std::pow(gamma, 6) + 1e-13;
    const double zeta_tol = 8.0 * std::pow(std::fabs(rec.R(16)), 3);
    for (double v : {0.0, 0.7, 2.1, 3.0, 4.4, 5.9}) {
      for (double phi : {0.3, 1.6, 2.8, 5.0}) {
        double series = 0.0;
        for (int m = -5; m <= 5; ++m) series += t->T4(39 + m, 1) * std::cos(m * v);
        for (int k = 1; k <= 4; ++k) series += t->T4(56 + k, 1) * std::cos(k * phi);
        const double r = testing::orbit_radius(rec, v);
        const double zeta = testing::latitude_zeta(rec, phi);
        EXPECT_NEAR(series, r * r + c * c * zeta * zeta, r_tol * r * r + zeta_tol * c * c) << v << " " << phi;
      }
    }
  }
}

// In the Kepler limit the base of R1 + i R2 is cos(i) cos(phi) + i sin(phi)
// and block l is exactly its l-th power.
TEST(SeriesCoefficientTables, NodeSeriesPowersInTheKeplerLimit) {
  const TheoryOrbit o = kOrbits[0];
  const auto s = testing::element_set(o);
  const auto t = tables_for(s);
  const double ci = std::cos(o.incl_deg * kPi / 180.0);
  for (int l = 1; l <= kSeriesPowers; ++l) {
    for (double phi : {0.2, 1.3, 2.5, 4.0, 5.5}) {
      std::complex<double> series(0.0, 0.0);
      for (int e = 1; e <= 16; ++e) {
        const int row = 16 * (l - 1) + e;
        series += std::complex<double>(t->R1(row, 1) * std::cos((e - 1) * phi), t->R2(row, 1) * std::sin((e - 1) * phi));
      }
      const std::complex<double> exact = std::pow(std::complex<double>(ci * std::cos(phi), std::sin(phi)), l);
      EXPECT_NEAR(series.real(), exact.real(), 1e-14) << l << " " << phi;
      EXPECT_NEAR(series.imag(), exact.imag(), 1e-14) << l << " " << phi;
    }
  }
}

// Away from the Kepler limit block l holds the Fourier coefficients of the
// l-th power of the base series (cosine coefficients of its real part in
// R1, sine coefficients of its imaginary part in R2) up to the products
// that the truncation drops: the multiples past 15, which from power 13 on
// also cost the top multiples their difference parts.
TEST(SeriesCoefficientTables, NodeSeriesBlocksArePowersOfTheBase) {
  for (const TheoryOrbit& o : kOrbits) {
    SCOPED_TRACE(orbit_name(o));
    const auto s = testing::element_set(o);
    const auto t = tables_for(s);
    // Entries of block l-1 past multiple l+2 take no part: products of the
    // small second-order entries (of the order R(16)^2 each).
    const double tol = 1e-12 + std::pow(std::fabs(testing::theory_record(o, {0.0, 0.0, 0.0}).R(16)), 4);
    auto base = [&](double phi) {
      std::complex<double> sum(0.0, 0.0);
      for (int e = 1; e <= 4; ++e)
        sum += std::complex<double>(t->R1(e, 1) * std::cos((e - 1) * phi), t->R2(e, 1) * std::sin((e - 1) * phi));
      return sum;
    };
    for (int l = 1; l <= kSeriesPowers; ++l) {
      SCOPED_TRACE("power " + std::to_string(l));
      const auto re = testing::fourier([&](double phi) { return std::pow(base(phi), l).real(); }, 15);
      const auto im = testing::fourier([&](double phi) { return std::pow(base(phi), l).imag(); }, 15);
      const int checked = l <= 12 ? 16 : 11;
      for (int e = 1; e <= checked; ++e) {
        const int row = 16 * (l - 1) + e;
        EXPECT_NEAR(t->R1(row, 1), re.a[static_cast<std::size_t>(e - 1)], tol) << "R1 entry " << e;
        EXPECT_NEAR(t->R2(row, 1), im.b[static_cast<std::size_t>(e - 1)], tol) << "R2 entry " << e;
      }
    }
  }
}

// Every derivative column is the derivative of the value column with
// respect to the actions: compared with central differences of the tables
// built at neighbouring constants of motion.
template <int Rows>
void expect_derivatives(const JetTable<Rows>& t0, const JetTable<Rows>& tp, const JetTable<Rows>& tm, int j,
                        double step, const std::string& name) {
  double scale = 0.0;
  for (int r = 1; r <= Rows; ++r) scale = std::max({scale, std::fabs(t0(r, 1)), std::fabs(t0(r, j + 1))});
  for (int r = 1; r <= Rows; ++r) {
    const double fd = (tp(r, 1) - tm(r, 1)) / (2.0 * step);
    EXPECT_NEAR(t0(r, j + 1), fd, 2e-8 * scale) << name << " row " << r << " action " << j;
  }
}

TEST(SeriesCoefficientTables, DerivativeColumnsMatchCentralDifferences) {
  for (const TheoryOrbit& o : kOrbits) {
    SCOPED_TRACE(orbit_name(o));
    const auto t0 = tables_for(testing::element_set(o));
    for (int j = 1; j <= 3; ++j) {
      std::array<double, 3> xp{0.0, 0.0, 0.0}, xm{0.0, 0.0, 0.0};
      const double step = testing::kDerivativeStep;
      xp[static_cast<std::size_t>(j - 1)] = step;
      xm[static_cast<std::size_t>(j - 1)] = -step;
      const auto tp = tables_for(testing::element_set(o, xp));
      const auto tm = tables_for(testing::element_set(o, xm));
      expect_derivatives(t0->T1, tp->T1, tm->T1, j, step, "T1");
      expect_derivatives(t0->T2, tp->T2, tm->T2, j, step, "T2");
      expect_derivatives(t0->T3, tp->T3, tm->T3, j, step, "T3");
      expect_derivatives(t0->R1, tp->R1, tm->R1, j, step, "R1");
      expect_derivatives(t0->R2, tp->R2, tm->R2, j, step, "R2");
      expect_derivatives(t0->T4, tp->T4, tm->T4, j, step, "T4");
    }
  }
}

// A base entry whose value is below the threshold takes no part in the
// powers, whatever its derivatives.
TEST(SeriesCoefficientTables, BaseEntryBelowThresholdContributesNothing) {
  testing::ElementSet s = testing::element_set(kOrbits[0]);  // Z(15) = Z(16) = 0
  s.y(12, 1) = 1.0;                                           // but dZ(15)/dJ1 = 1
  SeriesTable16 T1;
  build_series_table_a(s.Z, s.Y, T1);
  EXPECT_EQ(T1(1, 1), 0.0);
  EXPECT_EQ(T1(1, 2), 1.0);
  // Block 2 = (-sin i cos phi)^2 alone: no multiple 1, and no derivative
  // from entry 1 anywhere.
  const double si = s.Z[9];
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(T1(18, k), 0.0) << k;
  EXPECT_DOUBLE_EQ(T1(17, 1), 0.5 * si * si);
  EXPECT_DOUBLE_EQ(T1(19, 1), 0.5 * si * si);
  // Derivative of the constant of block 2 comes from sin i alone.
  EXPECT_NEAR(T1(17, 2), si * s.y(5, 1), 1e-15);
}

// Circular orbit, Z(14) = 0: the T2 base has entries 1 and 2 only, and the
// first block of T4 holds only +-Z(31)/2 at the multiples +-1.
TEST(SeriesCoefficientTables, CircularOrbit) {
  testing::ElementSet s = testing::element_set(kOrbits[1]);
  s.Z[13] = 0.0;
  SeriesCoefficientTables t;
  testing::build_all_tables(s, t);
  EXPECT_NE(t.T2(1, 1), 0.0);
  EXPECT_NE(t.T2(2, 1), 0.0);
  for (int e = 3; e <= 6; ++e) EXPECT_EQ(t.T2(e, 1), 0.0) << e;
  for (int e = 1; e <= 11; ++e) {
    const double expected = e == 7 ? 0.5 * s.Z[30] : e == 5 ? -0.5 * s.Z[30] : 0.0;
    EXPECT_EQ(t.T4(e, 1), expected) << e;
  }
}

// Element sets outside the domain of the formulas stop the run with a
// message naming the entry, instead of filling the tables with
// non-numbers.
TEST(SeriesCoefficientTables, ElementSetsOutsideTheDomainStopTheRun) {
  struct Case {
    const char* what;
    int entry;     // Z entry changed, 1-based
    double value;
    int builder;   // 0 a, 1 b, 2 c, 3 d, 4 main
    const char* expected;
  };
  const testing::ElementSet base = testing::element_set(kOrbits[1]);
  const std::vector<Case> cases = {
      {"zero reference radius, T3", 2, 0.0, 1, "Z(2)"},
      {"zero reference radius, T2", 2, 0.0, 2, "Z(2)"},
      {"zero semi-major axis", 8, 0.0, 1, "Z(8)"},
      {"parabolic anomaly connection, T2", 14, 1.0, 2, "Z(14)"},
      {"parabolic anomaly connection, T4", 14, -1.5, 4, "Z(14)"},
      {"unit eccentricity, R1/R2", 9, 1.0, 3, "Z(9)"},
      {"non-number", 14, std::nan(""), 4, "Z(14)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ElementSet s = base;
    s.Z[static_cast<std::size_t>(c.entry - 1)] = c.value;
    SeriesCoefficientTables t;
    try {
      switch (c.builder) {
        case 0: build_series_table_a(s.Z, s.Y, t.T1); break;
        case 1: build_series_table_b(s.Z, s.Y, t.T3); break;
        case 2: build_series_table_c(s.Z, s.Y, t.T2); break;
        case 3: build_series_table_d(s.Z, s.Y, t.R1, t.R2); break;
        default: build_series_table_main(s.Z, s.Y, t.T2, t.T1, t.T4); break;
      }
      ADD_FAILURE() << "no stop";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.exit_code(), kExitStopped);
      EXPECT_NE(stop.message().find(c.expected), std::string::npos) << stop.message();
    }
  }
  // Z(9) * Z(14) = 1 makes the divisor of h zero.
  testing::ElementSet s = base;
  s.Z[8] = 0.5;
  s.Z[13] = 2.0;
  SeriesTable6 T3;
  EXPECT_THROW(build_series_table_b(s.Z, s.Y, T3), ProgramStop);
}

// The builders clear their own tables: building twice gives the same table.
TEST(SeriesCoefficientTables, RebuildingGivesTheSameTables) {
  const auto s = testing::element_set(kOrbits[2]);
  SeriesCoefficientTables t;
  testing::build_all_tables(s, t);
  const SeriesCoefficientTables first = t;
  testing::build_all_tables(s, t);
  for (int r = 1; r <= 240; ++r) {
    EXPECT_EQ(t.T1.row(r).c, first.T1.row(r).c) << r;
    EXPECT_EQ(t.R1.row(r).c, first.R1.row(r).c) << r;
    EXPECT_EQ(t.R2.row(r).c, first.R2.row(r).c) << r;
  }
  for (int r = 1; r <= 90; ++r) {
    EXPECT_EQ(t.T2.row(r).c, first.T2.row(r).c) << r;
    EXPECT_EQ(t.T3.row(r).c, first.T3.row(r).c) << r;
  }
}

}  // namespace
}  // namespace slr
