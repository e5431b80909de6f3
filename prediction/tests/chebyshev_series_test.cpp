// Chebyshev polynomials and series sums checked against numpy.
//
// Reference values were computed once with Debian's numpy 1.24
// (/usr/bin/python3, numpy.polynomial.chebyshev): chebvander(x, 12) for the
// polynomial values and chebval(x, c) for the series, with x formed from t in
// double precision exactly as the routines do. The coefficient tables are the
// rational formulas A3 ... B4 below, evaluated identically in both languages
// (tools/reference_values/chebyshev_series.py).
#include "prediction/chebyshev_series.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace slr {
namespace {

// Table generators for the pair tests: row j, coefficient k, both 1-based. Denominators stay
// positive for j, k ≥ 1. For example A3(1,1) = 3/8 = 0.375 and B3(1,1) = 2/6. A3 is positive for
// odd k and negative for even k.
double A3(int j, int k) { return (j + 2 * k) / (7.0 + j * k) * (k % 2 ? 1 : -1); }
double B3(int j, int k) { return (3 * j - k) / (5.0 + k * k); }
// A4 takes its sign from the parity of j + k, so A4(1,1) = 2/13 is positive and A4(1,2) is
// negative; B4 has denominator 3 + j + k.
double A4(int j, int k) { return (j * k + 1) / (11.0 + 2 * k) * ((j + k) % 2 == 0 ? 1 : -1); }
double B4(int j, int k) { return (k - 2 * j) / (3.0 + j + k); }

template <int M>
void fill(ChebyshevCoefficients<M>& A, double (*f)(int, int)) {
  // Every column up to kMaxChebyshevCoefficients is filled, so any count n the tests pass reads
  // only set entries.
  for (int k = 1; k <= kMaxChebyshevCoefficients; ++k)
    for (int j = 1; j <= M; ++j) A(j, k) = f(j, k);
}

// Rounding bound of a series sum: 1e-14 of the sum of |coefficient * T(k)|,
// the natural scale of the result when terms cancel.
template <int M>
double sum_scale(const ChebyshevCoefficients<M>& A, int j, int n, double x) {
  ChebyshevValues T;
  // T[k - 1] holds T(k) in the 1-based naming, that is T_{k-1}(x), so it pairs with coefficient
  // A(j, k) in the loop below.
  chebyshev_polynomials(static_cast<std::int16_t>(n), x, T);
  double s = 0.0;
  for (int k = 1; k <= n; ++k) s += std::fabs(A(j, k) * T[k - 1]);
  return s;
}

// One row of the numpy table: T[0] = T(1) = 1 and T[1] = x, up to T[12] = T(13).
struct PolynomialCase {
  double x;
  double T[13];
};

// Points at both interval ends, inside it, and outside it (1.3, -2.2, 3.0), where the values grow
// fast. For example, at x = 3, T(3) = 2*9 - 1 = 17.
const PolynomialCase kPolynomialCases[] = {
    {-1.0, {1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0}},
    {-0.73, {1.0, -0.73, 0.06579999999999986, 0.6339320000000002, -0.9913407200000001, 0.8134254511999999,
             -0.1962604387519996, -0.5268852106220805, 0.9655128462602371, -0.8827635449178657, 0.3233219293198468,
             0.41071352811088935, -0.9229636803617453}},
    {0.0, {1.0, 0.0, -1.0, -0.0, 1.0, 0.0, -1.0, -0.0, 1.0, 0.0, -1.0, -0.0, 1.0}},
    {0.31, {1.0, 0.31, -0.8078, -0.8108359999999999, 0.30508168, 0.9999866415999998, 0.3149100377919999,
            -0.80474241816896, -0.8138503370567551, 0.3001552091937718, 0.9999465667568936, 0.3198116621955023,
            -0.8016633361956822}},
    {0.5, {1.0, 0.5, -0.5, -1.0, -0.5, 0.5, 1.0, 0.5, -0.5, -1.0, -0.5, 0.5, 1.0}},
    {0.97, {1.0, 0.97, 0.8817999999999999, 0.7406919999999999, 0.5551424799999998, 0.33628441119999963,
            0.09724927772799952, -0.14762081240768057, -0.3836336537988998, -0.596628475962185, -0.7738255895677391,
            -0.9045931677992286, -0.9810851559627645}},
    {1.0, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
    {1.3, {1.0, 1.3, 2.3800000000000003, 4.888000000000002, 10.328800000000005, 21.96688000000001,
           46.78508800000003, 99.67434880000008, 212.3682188800002, 452.4830202880005, 964.0876338688012,
           2054.1448277708823, 4376.688918335493}},
    {-2.2, {1.0, -2.2, 8.680000000000001, -35.992000000000004, 149.68480000000002, -622.6211200000002,
            2589.8481280000015, -10772.710643200007, 44810.078702080034, -186391.63564595216, 775313.1181401095,
            -3224986.0841705296, 13414625.652210223}},
    {3.0, {1.0, 3.0, 17.0, 99.0, 577.0, 3363.0, 19601.0, 114243.0, 665857.0, 3880899.0, 22619537.0, 131836323.0,
           768398401.0}},
};

TEST(ChebyshevPolynomials, MatchNumpyInsideAndOutsideTheInterval) {
  for (const auto& c : kPolynomialCases) {
    ChebyshevValues T;
    chebyshev_polynomials(13, c.x, T);
    for (int k = 0; k < 13; ++k) {
      // The tolerance is absolute 1e-14 while |value| ≤ 1 and relative beyond that. At x = 3, k =
      // 12 (about 7.7e8) it widens to about 7.7e-6.
      EXPECT_NEAR(T[k], c.T[k], 1e-14 * std::fmax(1.0, std::fabs(c.T[k]))) << "x = " << c.x << " k = " << k + 1;
    }
  }
}

TEST(ChebyshevPolynomials, ShortRequestsFillOnlyTheFirstTwoValues) {
  // Counts 0, 1 and 2 still write T(1) and T(2). The -99 sentinel in T[2] shows that nothing past
  // them is touched.
  for (std::int16_t n : {std::int16_t{0}, std::int16_t{1}, std::int16_t{2}}) {
    ChebyshevValues T;
    for (double& v : T) v = -99.0;
    chebyshev_polynomials(n, 0.25, T);
    EXPECT_EQ(T[0], 1.0);
    EXPECT_EQ(T[1], 0.25);
    EXPECT_EQ(T[2], -99.0) << "n = " << n;
  }
  ChebyshevValues T;
  // At x = 0.5 the recurrence T(k+1) = 2x T(k) - T(k-1) stays on exactly representable halves, so
  // the equality check can be near-exact.
  chebyshev_polynomials(5, 0.5, T);
  const double expected[] = {1.0, 0.5, -0.5, -1.0, -0.5};
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(T[k], expected[k]);
}

// n is the coefficient count, t the time, and a, b the expected sums for rows 1..3 of A and B.
struct Pair3Case {
  int n;
  double t;
  double a[3], b[3];
};

// Interval [50123.25, 50126.75]; the last time of each n is extrapolated (x = 1.657).
const Pair3Case kPair3Cases[] = {
    {13, 50123.25, {12.936527314274983, 9.388783735327117, 7.713474520539016},
     {0.21107361043386857, 0.5153043787985332, 0.8195351471631975}},
    {13, 50124.1, {0.4500089152033372, 0.39162766924862924, 0.4114894318933029},
     {0.23139860085637576, 0.5541834333934104, 0.8769682659304447}},
    {13, 50125.0, {0.7799603174603178, 0.5939360616845405, 0.544348075198459},
     {0.276994098004523, 0.6354684045943069, 0.9939427111840904}},
    {13, 50126.3, {-0.5772472118828875, -0.2538573236101653, -0.09077737045194068},
     {0.4663111891593452, 1.0442520427383188, 1.6221928963172922}},
    {13, 50126.75, {0.8202187174710396, 0.618590724785685, 0.5537930584293229},
     {-0.2073499646893726, 1.379971054728705, 2.967292074146782}},
    {13, 50127.9, {247930.81909061916, 155300.12643406724, 115179.60701887138},
     {-21644.004807297442, -14685.571507412482, -7727.138207527517}},
    {7, 50123.25, {5.43683261183261, 4.4765794920593684, 3.9779608549345387},
     {0.20227126080784613, 0.5227513227513227, 0.8432313846947993}},
    {7, 50124.1, {0.49663130762806634, 0.44906441350098547, 0.46512874058887943},
     {0.22322150907152438, 0.5619796666681273, 0.9007378242647299}},
    {7, 50125.0, {-0.4797619047619047, -0.22696257990375635, -0.07873376623376616},
     {0.34074074074074073, 0.6708994708994709, 1.001058201058201}},
    {7, 50126.3, {0.1561679670476619, 0.20865099951301203, 0.2538516911166865},
     {0.5951433423169187, 1.1026892597549538, 1.610235177192989}},
    {7, 50126.75, {0.6893578643578637, 0.5786528572906284, 0.543143041169357},
     {0.182913924377339, 1.602116402116402, 3.021318879855465}},
    {7, 50127.9, {284.71383728539274, 200.90784621766724, 159.37949285526952},
     {-37.176132289093665, -1.3609730303953698, 34.45418622830293}},
};

TEST(EvaluateChebyshevPair3, MatchesNumpyChebval) {
  ChebyshevCoefficients3 A, B;
  fill(A, A3);
  fill(B, B3);
  // Pair3 takes the interval ends, while pair4 below takes centre and half-length. Here the centre
  // is 50125.0 and the half-length is 1.75.
  const double ta = 50123.25, tb = 50126.75;
  for (const auto& c : kPair3Cases) {
    double a[3], b[3];
    evaluate_chebyshev_pair3(static_cast<std::int16_t>(c.n), ta, tb, A, B, c.t, a, b);
    // The same normalisation the routine is expected to apply. For example, t = 50124.1 gives
    // (50124.1 - 50125.0) / 1.75 ≈ -0.514.
    const double x = (c.t - (ta + tb) * 0.5) / ((tb - ta) * 0.5);
    for (int j = 0; j < 3; ++j) {
      // Output a[j] belongs to row j + 1, so the rounding scale is taken from that row at the same
      // count n.
      EXPECT_NEAR(a[j], c.a[j], 1e-14 * sum_scale(A, j + 1, c.n, x)) << "n " << c.n << " t " << c.t;
      EXPECT_NEAR(b[j], c.b[j], 1e-14 * sum_scale(B, j + 1, c.n, x)) << "n " << c.n << " t " << c.t;
    }
  }
}

// Same layout as Pair3Case with four rows per series.
struct Pair4Case {
  int n;
  double t;
  double a[4], b[4];
};

// Centre 50200.5, half-length 1.75; 50203.0 is extrapolated (x = 1.4286).
const Pair4Case kPair4Cases[] = {
    {13, 50198.75, {3.90880322069226, -7.241784934871703, 10.574766649051107, -13.907748363230539},
     {0.16982772129831014, -0.05474158194746437, -0.22525683810513542, -0.36128609522572397}},
    {13, 50199.9, {0.17982554635976078, -0.3021210876862823, 0.4244166290128037, -0.546712170339325},
     {-0.5456326466990167, -0.6207221222873336, -0.655357736379296, -0.6679861246338807}},
    {13, 50200.5, {0.24383592286229205, -0.43074649524953784, 0.6176570676367839, -0.8045676400240298},
     {0.12145109792168618, -0.10535714285714282, -0.2744811432117934, -0.40773809523809523}},
    {13, 50201.6, {0.09019072480038617, -0.13609790513205033, 0.18200508546371497, -0.22791226579537904},
     {-1.123391512661005, -1.1318620939149606, -1.0933781695449865, -1.0332108649673541}},
    {13, 50202.25, {0.2545905501660144, -0.45464566703558695, 0.6547007839051595, -0.8547559007747321},
     {4.8626848641554545, 2.094027296233179, -0.17287588572418322, -2.0732377142980853}},
    {13, 50203.0, {6277.7312225599, -12116.458921920193, 17955.186621280503, -23793.9143206408},
     {24760.50573217756, 18767.476644961127, 13434.588906667892, 8657.919001738512}},
    {9, 50198.75, {2.4405211975715275, -4.423380439047836, 6.406239680524141, -8.38909892200046},
     {0.11919746919746865, -0.1216533466533467, -0.3044622044622045, -0.4497793872793874}},
    {9, 50199.9, {-0.21376541231591445, 0.4516209610764257, -0.6894765098369369, 0.927332058597448},
     {-0.38824407213986206, -0.4823322973468894, -0.535291552665334, -0.5654548404973685}},
    {9, 50200.5, {0.2290939081202773, -0.39798646248950514, 0.5668790168587329, -0.7357715712279609},
     {0.07439227439227436, -0.16785714285714282, -0.3487845487845488, -0.4910714285714286}},
    {9, 50201.6, {0.11572952361078515, -0.18461950405291902, 0.25350948449505295, -0.3223994649371871},
     {0.2672771964311209, -0.09836819548433057, -0.3763115620947657, -0.5984331370345316}},
    {9, 50202.25, {0.23884308925726305, -0.41965130946058427, 0.6004595296639064, -0.7812677498672276},
     {2.4191974691974725, 0.28593906093906085, -1.4187479187479188, -2.8180777555777556}},
    {9, 50203.0, {159.8177632765412, -304.09112724865105, 448.364491220761, -592.6378551928709},
     {554.8142706460693, 347.58728028183805, 169.73987896659872, 15.381844930998332}},
};

TEST(EvaluateChebyshevPair4, MatchesNumpyChebval) {
  ChebyshevCoefficients4 A, B;
  fill(A, A4);
  fill(B, B4);
  // The interval is again 3.5 wide: t = 50198.75 gives x = -1 and t = 50202.25 gives x = 1.
  const double centre = 50200.5, half_length = 1.75;
  for (const auto& c : kPair4Cases) {
    double a[4], b[4];
    evaluate_chebyshev_pair4(static_cast<std::int16_t>(c.n), centre, half_length, A, B, c.t, a, b);
    const double x = (c.t - centre) / half_length;
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(a[j], c.a[j], 1e-14 * sum_scale(A, j + 1, c.n, x)) << "n " << c.n << " t " << c.t;
      EXPECT_NEAR(b[j], c.b[j], 1e-14 * sum_scale(B, j + 1, c.n, x)) << "n " << c.n << " t " << c.t;
    }
  }
}

TEST(EvaluateChebyshevPair, SmallCasesAndDegenerateCounts) {
  // [10, 14] at t = 13: x = 0.5, 1*1 + 2*0.5 + 3*(-0.5) = 0.5.
  ChebyshevCoefficients3 A, B;
  // Only row 1 of A and row 3 of B are set. The other rows are left as default-constructed, which
  // the a[1] check relies on being zero.
  A(1, 1) = 1.0;
  A(1, 2) = 2.0;
  A(1, 3) = 3.0;
  // At x = 0.5, T = 1, 0.5, -0.5, so row 3 of B sums to -4*1 + 0.5*0.5 + 0.25*(-0.5).
  B(3, 1) = -4.0;
  B(3, 2) = 0.5;
  B(3, 3) = 0.25;
  double a[3], b[3];
  evaluate_chebyshev_pair3(3, 10.0, 14.0, A, B, 13.0, a, b);
  EXPECT_DOUBLE_EQ(a[0], 0.5);
  EXPECT_DOUBLE_EQ(b[2], -4.0 + 0.25 - 0.125);
  EXPECT_EQ(a[1], 0.0);

  // Interval ends: the plain and the alternating sums.
  evaluate_chebyshev_pair3(3, 10.0, 14.0, A, B, 14.0, a, b);
  // t = 14 gives x = 1, where every T(k) is 1, so the sum is 1 + 2 + 3.
  EXPECT_DOUBLE_EQ(a[0], 6.0);
  evaluate_chebyshev_pair3(3, 10.0, 14.0, A, B, 10.0, a, b);
  // t = 10 gives x = -1, where T alternates 1, -1, 1, so the sum is 1 - 2 + 3.
  EXPECT_DOUBLE_EQ(a[0], 2.0);

  // One coefficient: the first coefficient at any time, also far outside.
  for (double t : {-1e6, 12.0, 1e6}) {
    // With n = 1 only T(1) = 1 enters, so the result equals A(1, 1) exactly even at t = -1e6,
    // where x is about -500006.
    evaluate_chebyshev_pair3(1, 10.0, 14.0, A, B, t, a, b);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(b[2], -4.0);
  }

  // No coefficients: zeros, whatever the previous outputs were.
  ChebyshevCoefficients4 A4c, B4c;
  fill(A4c, A4);
  fill(B4c, B4);
  // The 7s would survive if a zero count left the outputs unwritten.
  double a4[4] = {7, 7, 7, 7}, b4[4] = {7, 7, 7, 7};
  // Centre 1.0 and half-length 2.0 put t = 1.5 at x = 0.25.
  evaluate_chebyshev_pair4(0, 1.0, 2.0, A4c, B4c, 1.5, a4, b4);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(a4[j], 0.0);
    EXPECT_EQ(b4[j], 0.0);
  }
}

TEST(EvaluateChebyshevPair, MoreThanThirteenCoefficientsAreRefused) {
  ChebyshevCoefficients3 A, B;
  ChebyshevCoefficients4 C, D;
  double a3[3], b3[3], a4[4], b4[4];
  ChebyshevValues T;
  // The limit of 13 holds for the polynomial routine as well as both pair evaluators. Counts 14
  // and 20 both raise std::out_of_range.
  EXPECT_THROW(chebyshev_polynomials(14, 0.1, T), std::out_of_range);
  EXPECT_THROW(evaluate_chebyshev_pair3(14, 0.0, 1.0, A, B, 0.5, a3, b3), std::out_of_range);
  EXPECT_THROW(evaluate_chebyshev_pair4(20, 0.0, 1.0, C, D, 0.5, a4, b4), std::out_of_range);
}

// Horner value of a polynomial given by its power coefficients p[0] + p[1] x + ...
double horner(const std::vector<double>& p, double x) {
  double s = 0.0;
  // Works from the highest power down. For p = {1, 2, 3} at x = 2: s = 3, then 3*2 + 2 = 8, then
  // 8*2 + 1 = 17 = 1 + 4 + 12.
  for (auto it = p.rbegin(); it != p.rend(); ++it) s = s * x + *it;
  return s;
}

// The 14-node fit of the approximation pass (nodes x_i = cos((14 - i) pi / 13),
// weights 1 at the ends and 2 inside, coefficients / 13, the first halved)
// built on these routines reproduces any polynomial of degree 12 to rounding;
// of a degree-13 polynomial it loses exactly the T(14) component, which is
// orthogonal to T(1) ... T(13) on these nodes.
ChebyshevCoefficients3 fit_14_nodes(const std::vector<double> (&p)[3]) {
  const double pi = 3.14159265358979323846;
  ChebyshevCoefficients3 A;
  for (int i = 1; i <= 14; ++i) {
    // Nodes run upward: i = 1 gives cos(pi) = -1 and i = 14 gives cos(0) = 1.
    const double x = std::cos((14 - i) * pi / 13);
    ChebyshevValues T;
    chebyshev_polynomials(13, x, T);
    // Over these weights the sum of T(k)^2 is 13 for k = 2..13 and 26 for k = 1. This is why all
    // coefficients are divided by 13 and the first is halved afterwards.
    const double w = (i == 1 || i == 14) ? 1.0 : 2.0;
    // Accumulates into a default-constructed table, so it needs every entry to start at zero.
    // Columns above 13 are never touched.
    for (int j = 1; j <= 3; ++j)
      for (int q = 1; q <= 13; ++q) A(j, q) += w * T[q - 1] * horner(p[j - 1], x);
  }
  for (int j = 1; j <= 3; ++j) {
    for (int q = 1; q <= 13; ++q) A(j, q) *= 1.0 / 13.0;
    A(j, 1) *= 0.5;
  }
  return A;
}

TEST(EvaluateChebyshevPair3, FourteenNodeFitReproducesDegreeTwelvePolynomials) {
  std::vector<double> p[3];
  // Power coefficients of degree 12 per row. For j = 0: d = 0 gives -5/1 and d = 1 gives (7 - 5)/2
  // = 1.
  for (int j = 0; j < 3; ++j)
    for (int d = 0; d <= 12; ++d) p[j].push_back(((d * 7 + j * 3) % 11 - 5) / (1.0 + d));
  const ChebyshevCoefficients3 A = fit_14_nodes(p);
  const double ta = 49990.5, tb = 49993.0;
  for (int m = 0; m <= 40; ++m) {
    // 41 sample points from x = -1 to x = 1 in steps of 0.05, mapped onto [ta, tb] on the next
    // line.
    const double x = -1.0 + m * 0.05;
    const double t = (ta + tb) * 0.5 + (tb - ta) * 0.5 * x;
    double a[3], b[3];
    // The same table serves as both A and B; only the a outputs are compared.
    evaluate_chebyshev_pair3(13, ta, tb, A, A, t, a, b);
    // x is recomputed from t because the round trip through t need not return the same x. The
    // reference polynomial is evaluated at the point the routine actually sees.
    const double xt = (t - (ta + tb) * 0.5) / ((tb - ta) * 0.5);
    for (int j = 0; j < 3; ++j) {
      double scale = 0.0;
      for (std::size_t d = 0; d < p[j].size(); ++d) scale += std::fabs(p[j][d]);
      // The sum of |power coefficients| bounds |p(x)| on [-1, 1]. The factor 13 allows rounding
      // from each of the 13 terms.
      EXPECT_NEAR(a[j], horner(p[j], xt), 1e-14 * scale * 13) << "x = " << x;
    }
  }
}

TEST(EvaluateChebyshevPair3, FourteenNodeFitOfDegreeThirteenDropsOnlyTheTopTerm) {
  // p = q + 0.75 T(14) with q of degree 12: the fit returns q.
  std::vector<double> q[3], p[3];
  for (int j = 0; j < 3; ++j) {
    // q coefficients: for j = 0, d = 0 gives -3/2.
    for (int d = 0; d <= 12; ++d) q[j].push_back(((d * 5 + j) % 7 - 3) / (2.0 + d));
    // T(14) = T_13(x) in power form: 4096x^13 - 13312x^11 + 16640x^9 - 9984x^7 + 2912x^5 - 364x^3 + 13x.
    const double t13[14] = {0, 13, 0, -364, 0, 2912, 0, -9984, 0, 16640, 0, -13312, 0, 4096};
    p[j] = q[j];
    // Adds a zero x^13 slot so the degree-13 term of T(14) has somewhere to go.
    p[j].push_back(0.0);
    for (int d = 0; d <= 13; ++d) p[j][d] += 0.75 * t13[d];
  }
  const ChebyshevCoefficients3 A = fit_14_nodes(p);
  for (double x : {-0.95, -0.4, 0.0, 0.33, 0.81}) {
    double a[3], b[3];
    // On [-1, 1] the centre is 0 and the half-length is 1, so the time t passed in is x itself.
    evaluate_chebyshev_pair3(13, -1.0, 1.0, A, A, x, a, b);
    // The tolerance is far wider than in the degree-12 test. p carries power coefficients up to
    // 0.75*16640 = 12480, and these large cancelling terms scale the rounding at the nodes.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[j], horner(q[j], x), 1e-10) << "x = " << x;
  }
}

}  // namespace
}  // namespace slr
