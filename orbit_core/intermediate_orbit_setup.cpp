/*
 * Fills a record's set-up part, and returns the three actions, from the model constants mu, c,
 * sigma already in R(1), R(3), R(4) and given E, G, H. Seven fixed passes refine the latitude
 * roots q1, q2, the size a and w. Two moduli follow, one for the radial motion and one for the
 * latitude motion. Truncated power series of eleven coefficients, multiplied through
 * truncated_series_product, then give mean values via BIN weights and Fourier coefficients via the
 * cosine-power table. The helpers are pure functions over compile-time tables, and the record is
 * written only in the last step.
 */
#include "orbit_core/intermediate_orbit_setup.hpp"

#include <array>
#include <cmath>

namespace slr {

namespace {

// Power series of eleven coefficients; coefficient k (1-based) belongs to
// the power k - 1. Zero on construction.
struct Series {
  std::array<double, kSeriesOrder> v{};
  double& operator()(int k) { return v[k - 1]; }
  double operator()(int k) const { return v[k - 1]; }
};

// Product of the first na coefficients of x and nb of y, keeping nc.
Series product(const Series& x, const Series& y, int na, int nb, int nc) {
  Series out;
  // out is a fresh zeroed local, so the no-alias rule of truncated_series_product holds even when
  // x and y are the same series, as in product(Cs, Cs, ...).
  truncated_series_product(x.v.data(), y.v.data(), out.v.data(), na, nb, nc);
  return out;
}

// Coefficients of (1 - x)^(-1/2).
constexpr std::array<double, 6> kBin = {1.0, 1.0 / 2.0, 3.0 / 8.0, 5.0 / 16.0, 35.0 / 128.0, 63.0 / 256.0};
// BIN(i) belongs to the power i - 1, for example BIN(3) = 3/8 multiplies x^2; i must lie in 1..6.
double BIN(int i) { return kBin[i - 1]; }

// 1/k, k = 1..10.
struct InverseTable {
  std::array<double, 10> v{};
  constexpr InverseTable() {
    for (int k = 1; k <= 10; ++k) v[k - 1] = 1.0 / k;
  }
};
constexpr InverseTable kInv{};
double INV(int k) { return kInv.v[k - 1]; }

// Coefficient of cos(i*x) in cos^j(x), i, j = 1..10: binomial(j, (j-i)/2) /
// 2^(j-1) for i <= j and j - i even, symmetric, zero otherwise.
struct CosinePowerTable {
  std::array<double, 100> v{};
  constexpr CosinePowerTable() {
    for (int i = 1; i <= 10; ++i) {
      // j runs over the parity of i only. For example, i = 1, j = 3 gives k = 1, binom = 3 and
      // pow2 = 4, hence 3/4, matching cos^3 x = (3/4) cos x + (1/4) cos 3x.
      for (int j = i; j <= 10; j += 2) {
        const int k = (j - i) / 2;
        double binom = 1.0;
        for (int m = 1; m <= k; ++m) binom = binom * (j - k + m) / m;
        double pow2 = 1.0;
        for (int m = 1; m <= j - 1; ++m) pow2 *= 2.0;
        v[(j - 1) * 10 + (i - 1)] = binom / pow2;
        // Both orders are stored, so Ecos(i, j) does not depend on argument order, and entries
        // with odd j - i stay zero.
        v[(i - 1) * 10 + (j - 1)] = binom / pow2;
      }
    }
  }
};
constexpr CosinePowerTable kCosPow{};
double Ecos(int i, int j) { return kCosPow.v[(j - 1) * 10 + (i - 1)]; }

// Sum over i = 1..6 of BIN(i)*X(2i - 1): the mean of the series in the
// squared cosine over a period.
double sum_bin(const Series& x) {
  double s = 0.0;
  for (int i = 1; i <= 6; ++i) s += BIN(i) * x(2 * i - 1);
  return s;
}

// Fourier coefficient of cos(i*x) divided by i, from the power series x
// (coefficient j + 1 belongs to cos^j): sum over j = i, i+2, ..., jmax.
double fourier_over_i(const Series& x, int i, int jmax) {
  double s = 0.0;
  // x(j + 1) is the coefficient of power j, and the step of 2 skips the powers whose Ecos entry is
  // zero.
  for (int j = i; j <= jmax; j += 2) s += Ecos(i, j) * x(j + 1) * INV(i);
  return s;
}

}  // namespace

void init_intermediate_orbit(IntermediateOrbitRecord& rec, double E, double G, double H, double& action1,
                             double& action2, double& action3) {
  const double mu = rec.R(1);
  const double c = rec.R(3);
  const double sigma = rec.R(4);

  // 1. Start values.
  const double a0 = -mu / E;
  // In the Kepler limit y = a(1 - e^2), w = E G/mu^2 = 1 - e^2 and q0 = H^2/(mu a (1 - e^2)) =
  // cos^2 i, so s1 below starts as sin i.
  const double y = -G / mu;
  double w = E * G / (mu * mu);
  const double q0 = -H * H / G;
  double q1 = q0;
  double q2 = q0;
  const double h2 = H * H / mu;
  double a = a0;
  const double n = std::pow(-E, 1.5) / mu;

  // 2. Seven passes, no convergence test; q2 first with the old a and w,
  // then q1, then a with the new q1, then w with the new a.
  for (int pass = 1; pass <= 7; ++pass) {
    // With c = 0, eps, A, B and t vanish, so rho = S = P = F = 1, q1 stays q0 and a stays a0.
    const double eps = c / (a * w);
    const double B = eps * eps * w;
    const double A = 2.0 * eps * eps * (2.0 - w);
    const double S = 1.0 + A + B * B;
    const double t = eps * sigma;
    const double u1 = 1.0 - q1;
    // sqrt(u1) needs q1 <= 1; rho is the correction factor applied to q1 and a below.
    const double rho = (1.0 - 2.0 * t * std::sqrt(u1) - B * u1) / ((B * B * u1 + A) * u1 + 1.0);
    const double P = S * rho;
    const double F = (P - rho) * q1 + 1.0;
    const double u2 = 1.0 - q2;
    const double D2 = (B * B * u2 + A) * u2 + 1.0;
    const double P2 = 1.0 + 2.0 * t * std::sqrt(u2) - B * u2;

    q2 = h2 * D2 / (S * a * w * P2);
    q1 = q0 * F / P;
    a = (1.0 - B * q1 * rho) * a0;
    w = y / (a * F);
  }

  // 3. Orbit parameters.
  const double e = std::sqrt(zero_if_rounding_negative(1.0 - w));
  const double s1 = std::sqrt(1.0 - q1);
  // s2 is taken as the negative root, so s1 - s2 > 0 in the latitude modulus.
  const double s2 = -std::sqrt(1.0 - q2);
  const double rp = (1.0 - e) * a;
  const double ra = (1.0 + e) * a;
  const double d = a0 - a;
  const double K = G + H * H;
  const double cc = c * c;

  // 4. First modulus (radial motion).
  const double X = K * cc / (E * rp * ra) - d * d;
  const double A1 = std::sqrt((ra - d) * (ra - d) + X);
  const double B1 = std::sqrt((rp - d) * (rp - d) + X);
  const double R17 = std::sqrt(-E * A1 * B1);
  // Check with X = 0 and d = 0: A1 = ra and B1 = rp, so R12 = e, R19 = 0 and R17 = sqrt(mu a (1 -
  // e^2)) = sqrt(-G).
  const double R12 = (A1 - B1) / (A1 + B1);
  const double R19 = ((ra - rp) * (ra - rp) - (A1 - B1) * (A1 - B1)) / (4.0 * A1 * B1);

  // 5. Second modulus (latitude motion).
  const double F0 = -a0 * sigma / c - (s1 + s2) / 2.0;
  // This divides by c, s1 and s2, which is why c > 0 and an inclination strictly between 0 and 180
  // deg are required.
  const double F2 = F0 * F0 - K / (E * cc * s2 * s1);
  const double A2 = std::sqrt(F2 - (s1 - F0) * (s1 - F0));
  const double B2 = std::sqrt(F2 - (s2 - F0) * (s2 - F0));
  const double T = ((s1 - s2) * (s1 - s2) + (A2 - B2) * (A2 - B2)) / (4.0 * A2 * B2);
  const double R18 = T / (1.0 + T);
  const double r = 1.0 / (A2 + B2);
  const double R16 = std::sqrt(-E * cc * A2 * B2 * (1.0 + T));
  const double R10 = -(A2 * s2 - B2 * s1) * r;
  const double R13 = (A2 * s2 + B2 * s1) * r;
  const double R14 = -(A2 - B2) * r;

  // 6.
  const double R20 = -E * a * e / mu;
  const double R27 = n;

  // 7. Base series.
  Series Qs, DQ, U, V;
  {
    double pw = 1.0;
    for (int k = 1; k <= 6; ++k) {
      Qs(k) = pw;
      DQ(k) = k * pw;
      pw *= R14;
    }
  }
  // With R19 = 0, ht = 0, so V = (1, 0, ...), S2 = 1 and sg = 1.
  const double ht = -R19 / (1.0 - R19);
  double S1 = 0.0;
  double S2 = 0.0;
  {
    double p18 = 1.0;
    double pht = 1.0;
    for (int i = 1; i <= 6; ++i) {
      // Only odd indices, the even powers, are filled: U is (1 - R18 x^2)^(-1/2) truncated at
      // power 10, and V is the same with ht.
      U(2 * i - 1) = BIN(i) * p18;
      V(2 * i - 1) = BIN(i) * pht;
      S1 += BIN(i) * BIN(i) * p18;
      S2 += BIN(i) * BIN(i) * pht;
      p18 *= R18;
      pht *= ht;
    }
  }
  const double sg = std::sqrt(1.0 / (1.0 - R19));
  const double R21 = sg * R16 * S2 / (R17 * S1);
  const double R28 = R21 - 1.0;

  std::array<double, 5> W1{};
  std::array<double, 5> W2{};
  for (int i = 1; i <= 5; ++i) {
    double sv = 0.0;
    double su = 0.0;
    for (int j = 2 * i; j <= 10; j += 2) {
      sv += Ecos(2 * i, j) * V(j + 1) * INV(2 * i);
      su += Ecos(2 * i, j) * U(j + 1) * INV(2 * i) / S1;
    }
    W1[i - 1] = sg * R16 / (R17 * S1) * sv;
    // The latitude coefficients W2 carry the 1/S1 normalisation and a minus sign, while W1 carries
    // the factor of R21.
    W2[i - 1] = -su;
  }

  // 8. Quotient series: U*(1 - R14*x)^2 divided by DEN, highest power first.
  Series NUM;
  NUM(1) = 1.0;
  NUM(2) = -2.0 * R14;
  // NUM is U times (1 - 2 R14 x + R14^2 x^2), a convolution; because U(2) = 0, NUM(2) reduces to
  // -2 R14.
  for (int j = 3; j <= 11; ++j) NUM(j) = U(j) - 2.0 * R14 * U(j - 1) + R14 * R14 * U(j - 2);
  const std::array<double, 3> DEN = {1.0 - R13 * R13, -2.0 * R14 + 2.0 * R10 * R13, R14 * R14 - R10 * R10};
  Series QUO;
  // This is a long division by DEN[0] + DEN[1] x + DEN[2] x^2 from the top power down. QUO(t - 2)
  // is the quotient coefficient of power t - 3, the remainder left in NUM(1) and NUM(2) is not
  // used, and DEN[2] = R14^2 - R10^2 must be nonzero.
  for (int t = 11; t >= 3; --t) {
    const double q = NUM(t) / DEN[2];
    QUO(t - 2) = q;
    NUM(t) -= DEN[2] * q;
    NUM(t - 1) -= DEN[1] * q;
    NUM(t - 2) -= DEN[0] * q;
  }
  double R29 = 0.0;
  {
    double s = 0.0;
    for (int i = 1; i <= 5; ++i) s += BIN(i) * QUO(2 * i - 1);
    R29 = (H / R16) * s;
  }
  std::array<double, 10> Z1{};
  for (int i = 1; i <= 8; ++i) {
    double s = 0.0;
    // j stops at 8 because QUO(9) is the highest coefficient the division produces.
    for (int j = i; j <= 8; j += 2) s += Ecos(i, j) * QUO(j + 1) * INV(i);
    Z1[i - 1] = (H / R16) * s;
  }

  // 9. Terms of the second modulus.
  const double Sp = std::sqrt(DEN[0] + DEN[1] + DEN[2]);
  const double Sm = std::sqrt(DEN[0] - DEN[1] + DEN[2]);
  const double Sigma = Sp + Sm;
  const double Delta = Sm - Sp;
  const double nu = std::sqrt(4.0 / (Sigma * Sigma - 4.0 * DEN[2]));
  // The sign of H fixes the signs of R11, R15, R36 and R37; H = 0 takes the positive sign.
  const double gsign = H < 0.0 ? -0.5 : 0.5;
  const double R11 = gsign * nu * Sigma;
  const double R15 = gsign * nu * Delta;
  const double R36 = gsign * Sigma;
  const double R37 = gsign * Delta;
  const double R35 = 1.0 / nu;

  // 10. Series of the first modulus.
  const double one_minus_eR12 = 1.0 - e * R12;
  Series Ae;
  Ae(1) = 1.0 / one_minus_eR12;
  Ae(2) = R12 / one_minus_eR12;
  // With R12 = e, beta = 0, so Bs = (1, 0, ...) and Cs = Ae; Bs is 1/(1 - beta x) cut after power
  // 5.
  const double beta = -(R12 - e) / one_minus_eR12;
  Series Bs;
  {
    double pw = 1.0;
    for (int k = 1; k <= 6; ++k) {
      Bs(k) = pw;
      pw *= beta;
    }
  }
  const Series Cs = product(Ae, Bs, 2, 6, 7);
  const Series Dser = product(Cs, Cs, 7, 7, 8);
  // The loop below builds Acc = sum over i = 0..4 of kappa^i Dser^(i + 1), where Dser = Cs^2.
  const double kappa = -cc / (a * a);
  Series Pw = Dser;
  Series Acc = Dser;
  {
    double kp = 1.0;
    for (int i = 1; i <= 4; ++i) {
      Pw = product(Dser, Pw, 8, 11, 11);
      kp *= kappa;
      for (int k = 1; k <= 11; ++k) Acc(k) += kp * Pw(k);
    }
  }
  Series Y1;
  const double y1_factor = -H * cc / (a * a) * sg / R17;
  for (int k = 1; k <= 11; ++k) Y1(k) = y1_factor * Acc(k);
  const Series Yser = product(Y1, V, 11, 11, 11);
  const double R31 = sum_bin(Yser);
  std::array<double, 10> Z2{};
  for (int i = 1; i <= 10; ++i) Z2[i - 1] = fourier_over_i(Yser, i, 10);

  // 11. Series of ZS.
  const double chi = K * cc / (E * rp * ra * (a * a));
  Series ZS;
  ZS(1) = 2.0 * d / a - chi * Cs(1);
  for (int k = 2; k <= 11; ++k) ZS(k) = -chi * Cs(k);
  const Series ZS2 = product(ZS, ZS, 7, 7, 8);
  const Series H1 = product(Cs, ZS, 7, 7, 11);
  const Series ZS3 = product(ZS, ZS2, 7, 8, 9);
  Series H2 = product(Cs, ZS3, 7, 9, 11);
  Series Gs;
  // 3/8 and 5/16 are BIN(3) and BIN(4); each later pass multiplies H2 by H1 = Cs ZS to reach the
  // next power.
  for (int k = 1; k <= 11; ++k) Gs(k) = (3.0 / 8.0) * ZS2(k) + (5.0 / 16.0) * H2(k);
  for (int i = 5; i <= 6; ++i) {
    H2 = product(H1, H2, 11, 11, 11);
    for (int k = 1; k <= 11; ++k) Gs(k) += BIN(i) * H2(k);
  }
  Gs(1) -= chi / 2.0;

  // For example, R12 = 0.6 gives sqrt(1 - 0.36) = 0.8, R34 = 0.6/1.8 = 1/3 and R38 = 8/9.
  const double R34 = R12 / (1.0 + std::sqrt(1.0 - R12 * R12));
  const double R38 = 1.0 - R34 * R34;
  const double R39 = R38 * R20;

  Series GB = product(Bs, Gs, 6, 11, 11);
  {
    const double f = -(E / mu) * a * std::sqrt(1.0 - R12 * R12) / one_minus_eR12;
    for (int k = 1; k <= 11; ++k) GB(k) *= f;
  }
  Series UY;
  {
    Series lat;
    lat(1) = R13 * R13;
    lat(2) = -2.0 * R10 * R13;
    lat(3) = R10 * R10;
    UY = product(product(lat, DQ, 3, 6, 8), U, 8, 11, 11);
    const double f = cc * n / R16;
    for (int k = 1; k <= 11; ++k) UY(k) *= f;
  }
  const double R30 = sum_bin(UY);
  const double R32 = sum_bin(GB);
  std::array<double, 10> Z3{};
  std::array<double, 10> Z4{};
  for (int i = 1; i <= 10; ++i) {
    Z3[i - 1] = fourier_over_i(GB, i, 10);
    Z4[i - 1] = fourier_over_i(UY, i, 10);
  }
  // Only the even harmonics j = 2, 4, 6, 8 take the latitude terms, with j/2 selecting the W
  // coefficient.
  for (int j = 2; j <= 8; j += 2) {
    const int i = j / 2;
    Z1[j - 1] += W2[i - 1] * R29;
    Z2[j - 1] += W1[i - 1] * R29;
    Z4[j - 1] += W2[i - 1] * R30;
    Z3[j - 1] += W1[i - 1] * R30;
  }

  // 12. Series for the actions.
  Series Gt;
  // ZS/2 is the BIN(2) term; the loop adds the BIN(3)..BIN(6) terms, each power one factor H1
  // higher.
  for (int k = 1; k <= 11; ++k) Gt(k) = ZS(k) / 2.0;
  H2 = ZS;
  for (int i = 3; i <= 6; ++i) {
    H2 = product(H1, H2, 11, 11, 11);
    for (int k = 1; k <= 11; ++k) Gt(k) += BIN(i) * H2(k);
  }
  Series GB2 = product(Bs, Gt, 6, 11, 11);
  {
    const double f = std::sqrt(1.0 - R12 * R12) / (std::sqrt(-E) * one_minus_eR12);
    for (int k = 1; k <= 11; ++k) GB2(k) *= f;
  }
  Series UY2;
  {
    Series lat;
    lat(1) = R13;
    lat(2) = -R10;
    UY2 = product(product(lat, Qs, 2, 6, 8), U, 8, 11, 11);
    const double f = 1.0 / R16;
    for (int k = 1; k <= 11; ++k) UY2(k) *= f;
  }
  const double SGB = 1.0 / std::sqrt(-E) + sum_bin(GB2);
  const double SUY = sum_bin(UY2);

  // 13. Rates of the three angles (rad/s).
  const double R22 = R21 * R29 + R31;
  const double R23 = -R32 - R21 * R30;
  // R23 must differ from 1; R24 scales the mean motion n by R33 to give the rate of theta1.
  const double R33 = 1.0 / (1.0 - R23);
  const double R24 = n * R33;
  const double R25 = R24 * R28;
  const double R26 = R24 * R22;

  // 14. Actions.
  action3 = H;
  action2 = -(G / R16) * S1 + (E / n) * R30 - 2.0 * mu * c * sigma * SUY - H * R29;
  action1 = E / R24 - 2.0 * mu * c * sigma * R21 * SUY - action2 * R28 - H * R22 + 2.0 * mu * SGB;

  // 15. Record.
  rec.R(5) = E;
  rec.R(6) = G;
  rec.R(7) = H;
  rec.R(8) = a;
  rec.R(9) = e;
  rec.R(10) = R10;
  rec.R(11) = R11;
  rec.R(12) = R12;
  rec.R(13) = R13;
  rec.R(14) = R14;
  rec.R(15) = R15;
  rec.R(16) = R16;
  rec.R(17) = R17;
  rec.R(18) = R18;
  rec.R(19) = R19;
  rec.R(20) = R20;
  rec.R(21) = R21;
  rec.R(22) = R22;
  rec.R(23) = R23;
  rec.R(24) = R24;
  rec.R(25) = R25;
  rec.R(26) = R26;
  rec.R(27) = R27;
  rec.R(28) = R28;
  rec.R(29) = R29;
  rec.R(30) = R30;
  rec.R(31) = R31;
  rec.R(32) = R32;
  rec.R(33) = R33;
  rec.R(34) = R34;
  rec.R(35) = R35;
  rec.R(36) = R36;
  rec.R(37) = R37;
  rec.R(38) = R38;
  rec.R(39) = R39;
  for (int i = 1; i <= 5; ++i) {
    rec.R(40 + i) = W2[i - 1];
    rec.R(45 + i) = W1[i - 1];
  }
  for (int i = 1; i <= 10; ++i) {
    rec.R(50 + i) = Z1[i - 1];
    rec.R(60 + i) = Z2[i - 1];
    rec.R(70 + i) = Z4[i - 1];
    rec.R(80 + i) = Z3[i - 1];
  }
}

}  // namespace slr
