// Precession, nutation from nut.ktb, the combined matrix, the fundamental
// arguments and the D-exponent number conversion.
#include "lunisolar_fit/precession_nutation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "record_files/errors.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

// Bound for the reduced fundamental arguments: each must come back smaller than 2 pi in magnitude.
constexpr double kPi = 3.141592653589793;

// Writes the example table as nut.ktb in the current directory; every caller creates a
// TempDirectory just before it, so the copy is made in that directory.
void copy_example_nut_ktb() {
  testing::write_bytes("nut.ktb",
                       testing::read_bytes(std::string(SLR_SOURCE_DIR) + "/examples/lageos/nut.ktb"));
}

// Compares a Matrix3 with a row-major flat array, element (i, j) against b[3 * i + j]; failure
// messages number rows and columns from 1. A tolerance of 0 demands exact equality.
void expect_matrix_near(const Matrix3& a, const double (&b)[9], double tol, const std::string& what) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[3 * i + j], tol) << what << " (" << i + 1 << "," << j + 1 << ")";
}

// Reference values from ERFA (Debian python3-erfa 2.0.0.1), computed once:
// erfa.nut80(2400000.5, t), erfa.obl80(2400000.5, t), erfa.pmat76(2400000.5, t)
// and erfa.pnm80(2400000.5, t), matrices row by row
// (tools/reference_values/precession_nutation.py). ERFA's IAU 1980 series
// is its own copy of the published coefficients; nut.ktb is made from the
// IERS Conventions 1996 table by tools/inputs/make_nut_ktb.py.
struct ErfaEpoch {
  // The epoch as an MJD; ERFA received it as the two-part date 2400000.5 + t.
  double t;
  // Nutation in longitude and in obliquity and the mean obliquity, all in radians, as erfa.nut80
  // and erfa.obl80 return them.
  double dpsi, deps, eps;
  // Precession matrix from J2000.0 (MJD 51544.5) to t, row by row.
  double P[9];
  // Combined nutation-precession matrix at t, row by row.
  double NP[9];
};
// Seven epochs from MJD 33282 to 60000.3, on both sides of J2000.0. The entry at 51544.5 is
// J2000.0 itself, so its P is the identity. 49790.123 has a fractional day.
const ErfaEpoch kErfa[] = {
    {33282.0000000, -1.6025705416766619e-05, 4.0317701745728347e-05, 0.4092062851709255,
     {0.9999257085750215, 0.011178891283387598, 0.0048589834755478631, -0.011178891294729853, 0.99993751387368202, -2.7157698631564642e-05, -0.0048589834494531421, -2.7162367028604041e-05, 0.99998819470133937},
     {0.99992551310567335, 0.011193592763803233, 0.0048653593283866708, -0.011193396605569964, 0.99993734969242598, -6.7546409565399912e-05, -0.0048658105991296208, 1.3081481651907359e-05, 0.99998816178797256}},
    {46895.0000000, -1.8363890684754518e-05, 4.5778364005102591e-05, 0.40912169604580345,
     {0.99999518376938745, 0.0028464517698683278, 0.0012369924617843839, -0.0028464517699159772, 0.99999594884640508, -1.7604854099362908e-06, -0.0012369924616747365, -1.7605624511863148e-06, 0.99999923492298237},
     {0.99999512660630963, 0.0028633000175098322, 0.0012442976493155294, -0.0028632430526173919, 0.99999589978024128, -4.7559716754714273e-05, -0.0012444287251595387, 4.3996758377625432e-05, 0.99999922473041591}},
    {49680.0000000, 5.3322452087198754e-05, -3.3801776313326147e-05, 0.4091043901745825,
     {0.9999992254767367, 0.0011414859679520538, 0.00049604003007946073, -0.0011414859679532859, 0.99999934850464012, -2.8310899250665693e-07, -0.00049604003007662522, -2.831139606466741e-07, 0.99999987697209669},
     {0.99999929042055591, 0.0010925638566811756, 0.00047482902569451722, -0.0010925799061358244, 0.99999940257184905, 3.3542412003604537e-05, -0.00047479209479126937, -3.4061176854962259e-05, 0.99999988670614515}},
    {49790.1230000, 5.5203966505543817e-05, -3.2439212125409976e-05, 0.40910370587379807,
     {0.99999931426530053, 0.0010740673721921059, 0.00046674212234255175, -0.0010740673721930717, 0.99999942318944224, -2.5065425895419656e-07, -0.00046674212234032903, -2.5065839776440806e-07, 0.99999989107585829},
     {0.99999937739075728, 0.0010234189956672122, 0.00044478270778431359, -0.0010234334235422367, 0.99999947577308146, 3.2211638293637394e-05, -0.00044474950861473408, -3.2666823727663758e-05, 0.99999990056537169}},
    {51544.5000000, -6.7502476175324775e-05, -2.7992212383770132e-05, 0.40909280422232897,
     {1, 0, 0, 0, 1, 0, 0, 0, 1},
     {0.99999999772170789, 6.1932310989079502e-05, 2.6850942970991024e-05, -6.1933062582113785e-05, 0.99999999769038916, 2.7991380899483609e-05, -2.6849209338068913e-05, -2.7993043796858963e-05, 0.99999999924775473}},
    {53736.0000000, -9.6436583532266852e-06, 4.0600510068797106e-05, 0.40907918628244139,
     {0.99999892992572315, -0.0013417271996949134, -0.00058302275282588615, 0.0013417271996925616, 0.99999909988357927, -3.9113298572057655e-07, 0.00058302275283129816, -3.9112491832689503e-07, 0.99999983004214388},
     {0.99999894398715994, -0.0013328792733073773, -0.00057918685040927347, 0.0013328557569283555, 0.9999991109074241, -4.0986494655184459e-05, 0.00057924096550775607, 4.0214478845031868e-05, 0.99999983143133553}},
    {60000.3000000, -4.5028833433998983e-05, 3.745952115832065e-05, 0.40904026002792132,
     {0.99998406792999595, -0.0051772346712522545, -0.0022494726795741376, 0.0051772346707310265, 0.99998659801382006, -5.8233020720906254e-06, 0.0022494726807737622, -5.8228386527190907e-06, 0.99999746991617589},
     {0.99998432109535773, -0.0051359212359543575, -0.0022315636926884905, 0.0051358376387657528, 0.99998681056619831, -4.319016497936008e-05, 0.0022317560809123932, 3.1728538998692187e-05, 0.99999750912594543}},
};

// Precession from J2000.0 to each reference epoch must agree with erfa.pmat76 to 1e-13 in every
// element.
TEST(PrecessionMatrix, MatchesErfaIau1976FromJ2000) {
  for (const ErfaEpoch& e : kErfa) {
    Matrix3 P;
    precession_matrix(51544.5, e.t, P);
    expect_matrix_near(P, e.P, 1e-13, "P at MJD " + std::to_string(e.t));
  }
}

// Between two epochs neither of which is J2000.0: erfa.prec76 angles
// (zeta, z, theta) turned into R3(-z) R2(theta) R3(-zeta) with erfa.rz/ry.
TEST(PrecessionMatrix, MatchesErfaBetweenArbitraryEpochs) {
  // One pair of epochs and the precession matrix from t1 to t2. The third case runs backwards in
  // time, from MJD 60000.3 to 46895.0.
  const struct {
    double t1, t2;
    double P[9];
  } cases[] = {
      {49680.0, 49790.5, {0.99999999727964806, -6.7649449106583576e-05, -2.9398228863234976e-05, 6.7649449106583562e-05, 0.99999999771177595, -9.9438751209195547e-10, 2.9398228863235013e-05, -9.9438647792023897e-10, 0.99999999956787211}},
      {33282.0, 60000.3, {0.99984097179454867, -0.016355563266952915, -0.0071082115298490038, 0.016355563214992715, 0.9998662371395014, -5.8141333868913715e-05, 0.0071082116494062602, -5.812671526505948e-05, 0.99997473465504727}},
      {60000.3, 46895.0, {0.99996173244657438, 0.008023616154440541, 0.0034864346045876881, -0.0080236161574480346, 0.99996781017597813, -1.3986311512130118e-05, -0.0034864345976662924, -1.3988036735048628e-05, 0.99999392227059614}},
  };
  for (const auto& k : cases) {
    Matrix3 P;
    precession_matrix(k.t1, k.t2, P);
    expect_matrix_near(P, k.P, 1e-13, "P " + std::to_string(k.t1) + " -> " + std::to_string(k.t2));
  }
  // Equal epochs must give the identity exactly, not just within rounding, hence the tolerance 0
  // below.
  Matrix3 I;
  precession_matrix(49790.7, 49790.7, I);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  expect_matrix_near(I, identity, 0.0, "t1 = t2");
}

// Nutation summed from the example nut.ktb must match ERFA at all seven epochs. NP is built on the
// precession from J2000.0, as erfa.pnm80 does.
TEST(Nutation, SeriesFromNutKtbMatchesErfaIau1980) {
  testing::TempDirectory dir;
  copy_example_nut_ktb();
  NutationTable table;
  for (const ErfaEpoch& e : kErfa) {
    double args[5], dpsi, deps, eps;
    nutation_from_table(e.t, table, args, dpsi, deps, eps);
    EXPECT_NEAR(dpsi, e.dpsi, 1e-13) << e.t;
    EXPECT_NEAR(deps, e.deps, 1e-13) << e.t;
    EXPECT_NEAR(eps, e.eps, 1e-14) << e.t;
    Matrix3 P, NP;
    precession_matrix(51544.5, e.t, P);
    nutation_precession_matrix(e.t, P, NP, dpsi, deps, eps);
    expect_matrix_near(NP, e.NP, 1e-13, "NP at MJD " + std::to_string(e.t));
  }
  // Seven calls share one NutationTable, and loaded is 1 after them all, with the file read for
  // the first call.
  EXPECT_EQ(table.loaded, 1);
}

// Published values, to their last digit (0.001" = 4.8e-9 rad).
// Meeus, Astronomical Algorithms (2nd ed.), Example 22.a: 1987 April 10,
// 0h TD (JDE 2446895.5): dpsi = -3.788", deps = +9.443",
// mean obliquity 23 deg 26' 27.407", true obliquity 23 deg 26' 36.850".
// SOFA's test of iauNut80 (t_sofa_c.c) at MJD 53736.0:
// dpsi = -0.9643658353226563966e-5, deps = 0.4060051006879713322e-4 rad.
// The mean obliquity at J2000.0 is 84381.448".
TEST(Nutation, PublishedValues) {
  testing::TempDirectory dir;
  copy_example_nut_ktb();
  NutationTable table;
  double args[5], dpsi, deps, eps;
  // Radians per arcsecond; the Meeus values are compared in arcseconds to their last digit,
  // 0.001".
  const double as = kArcsecondToRadian;
  nutation_from_table(46895.0, table, args, dpsi, deps, eps);
  EXPECT_NEAR(dpsi / as, -3.788, 0.001);
  EXPECT_NEAR(deps / as, 9.443, 0.001);
  EXPECT_NEAR(eps / as, 23 * 3600 + 26 * 60 + 27.407, 0.001);
  // The true obliquity is the mean obliquity eps plus the nutation in obliquity deps.
  EXPECT_NEAR((eps + deps) / as, 23 * 3600 + 26 * 60 + 36.850, 0.001);

  nutation_from_table(53736.0, table, args, dpsi, deps, eps);
  EXPECT_NEAR(dpsi, -0.9643658353226563966e-5, 1e-13);
  EXPECT_NEAR(deps, 0.4060051006879713322e-4, 1e-13);

  nutation_from_table(51544.5, table, args, dpsi, deps, eps);
  // At J2000.0 the mean obliquity is 84381.448" / 3600 = 23.4392911111... degrees.
  EXPECT_NEAR(eps / kDegreeToRadian, 23.439291111111111, 1e-12);
  // Fundamental arguments at J2000.0 are the constant terms.
  const double at_j2000[5] = {218.3164325, 134.96298139, 357.52772333, 93.27191028, 297.85036306};
  // With T = 0 every polynomial reduces to its constant term. args[0] is the mean longitude of the
  // Moon, the same slot the FundamentalArguments test checks.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(args[i], at_j2000[i] * kDegreeToRadian, 1e-14) << i;
}

// A table of 106 lines with all amplitudes zero must give exactly zero nutation. The combined
// matrix then equals the precession matrix to 1e-16.
TEST(Nutation, ZeroAmplitudesGiveNoNutationAndNpEqualsP) {
  testing::TempDirectory dir;
  std::string text = "zero series\r\n";
  // Each line has five integer multipliers and four amplitudes. The amplitude 0.0D0 also passes
  // through the D-exponent reading.
  for (int i = 0; i < kNutationTerms; ++i) text += "  1  0  0  0  0   0.0  0.0  0.0D0  0.0\r\n";
  // Written in upper case, yet nutation_from_table, which looks for nut.ktb, finds it.
  testing::write_text("NUT.KTB", text);  // found without regard to case
  NutationTable table;
  double args[5], dpsi, deps, eps;
  nutation_from_table(49790.0, table, args, dpsi, deps, eps);
  EXPECT_EQ(dpsi, 0.0);
  EXPECT_EQ(deps, 0.0);
  Matrix3 P, NP;
  precession_matrix(51544.5, 49790.0, P);
  nutation_precession_matrix(49790.0, P, NP, dpsi, deps, eps);
  double flat[9];
  // Flattens P row by row into the layout expect_matrix_near takes.
  for (int i = 0; i < 9; ++i) flat[i] = P[i / 3][i % 3];
  expect_matrix_near(NP, flat, 1e-16, "NP = P");
}

// Once loaded, a NutationTable is not read again: a later call gives identical results even when
// the file is gone or damaged.
TEST(Nutation, TableIsReadOnceOnly) {
  testing::TempDirectory dir;
  copy_example_nut_ktb();
  NutationTable table;
  double args[5], dpsi1, deps1, eps1, dpsi2, deps2, eps2;
  // This first call reads nut.ktb into the table.
  nutation_from_table(49790.0, table, args, dpsi1, deps1, eps1);
  // The file is gone (and then replaced by a damaged one): the second call
  // uses the table in memory.
  std::remove("nut.ktb");
  testing::write_text("nut.ktb", "title\r\nnot numbers\r\n");
  // The damaged file would raise a FileError if it were parsed; the call returns normally.
  nutation_from_table(49790.0, table, args, dpsi2, deps2, eps2);
  EXPECT_EQ(dpsi1, dpsi2);
  EXPECT_EQ(deps1, deps2);
  // Multipliers of the leading term (the node) and its amplitudes.
  EXPECT_EQ(table.multipliers[0][0], 1);
  // The four amplitudes are kept in file order, each converted from arcseconds to radians.
  EXPECT_NEAR(table.coefficients[0][0], -17.1996 * kArcsecondToRadian, 1e-18);
  EXPECT_NEAR(table.coefficients[0][1], -0.01742 * kArcsecondToRadian, 1e-18);
  EXPECT_NEAR(table.coefficients[0][2], 9.2025 * kArcsecondToRadian, 1e-18);
  EXPECT_NEAR(table.coefficients[0][3], 0.00089 * kArcsecondToRadian, 1e-18);
}

// Each damaged table must raise a FileError that names nut.ktb and says what is wrong and where.
TEST(Nutation, DamagedNutKtbIsRefusedNamingFileAndLine) {
  const std::string good_line = "  1  0  0  0  0  -17.1996  -0.01742  9.2025  0.00089\r\n";
  auto file_with = [&](int good_before, const std::string& bad, int good_after) {
    std::string text = "title\r\n";
    for (int i = 0; i < good_before; ++i) text += good_line;
    text += bad;
    for (int i = 0; i < good_after; ++i) text += good_line;
    return text;
  };
  // Each case pairs a damaged file with words its error message must contain.
  const struct {
    std::string text;
    std::string words;
  } cases[] = {
      {file_with(105, "", 0), "end of file after 105 of 106 term lines"},
      {file_with(10, "  1  0  0  0  0  -17.1996  -0.01742  9.2025\r\n", 95), "line 12: 8 numbers, 9 expected"},
      {file_with(3, "  1  0  x  0  0  -17.1996  -0.01742  9.2025  0.00089\r\n", 102), "line 5: not an integer: 'x'"},
      {file_with(0, "  1  0  0  0  0  -17.1996  -0.01742  9.2O25  0.00089\r\n", 105), "line 2: not a number: '9.2O25'"},
      {file_with(0, " 1.0  0  0  0  0  -17.1996  -0.01742  9.2025  0.00089\r\n", 105), "not an integer: '1.0'"},
      {"", "empty file"},
  };
  // A fresh directory and table per case, so no case sees another's file or loaded state.
  for (const auto& k : cases) {
    testing::TempDirectory dir;
    testing::write_text("nut.ktb", k.text);
    NutationTable table;
    double args[5], dpsi, deps, eps;
    try {
      nutation_from_table(49790.0, table, args, dpsi, deps, eps);
      ADD_FAILURE() << "no error for " << k.words;
    } catch (const FileError& error) {
      EXPECT_EQ(error.file(), "nut.ktb");
      EXPECT_NE(std::string(error.what()).find(k.words), std::string::npos) << error.what();
    }
    // A failed read leaves the table marked as not loaded.
    EXPECT_EQ(table.loaded, 0);
  }
  // No nut.ktb at all is also a FileError.
  testing::TempDirectory dir;  // no file
  NutationTable table;
  double args[5], dpsi, deps, eps;
  EXPECT_THROW(nutation_from_table(49790.0, table, args, dpsi, deps, eps), FileError);
}

// Blank lines after the title, a tenth number on each term line, and lines after the 106th term
// are all read over. The results must equal those of the untouched file exactly.
TEST(Nutation, BlankLinesAndTextAfterTheNinthNumberAreReadOver) {
  testing::TempDirectory dir;
  copy_example_nut_ktb();  // its lines carry the period as a tenth number
  NutationTable reference;
  double args[5], dpsi_ref, deps_ref, eps;
  nutation_from_table(49790.0, reference, args, dpsi_ref, deps_ref, eps);

  std::string text = testing::read_text("nut.ktb");
  // Inserts an empty line and a line of blanks right after the title's CRLF.
  text.insert(text.find("\r\n") + 2, "\r\n   \r\n");  // blank lines after the title
  // A 107th term with large amplitudes; if it were read, dpsi and deps would differ from the
  // reference.
  text += "  1  0  0  0  0  99.0  0.0  99.0  0.0\r\n";  // a 107th line: not read
  testing::write_text("nut.ktb", text);
  NutationTable table;
  double dpsi, deps;
  nutation_from_table(49790.0, table, args, dpsi, deps, eps);
  EXPECT_EQ(dpsi, dpsi_ref);
  EXPECT_EQ(deps, deps_ref);
}

// Arguments are reduced by whole revolutions with the sign of the unreduced value, so negative
// values stay negative.
TEST(FundamentalArguments, ReducedWithTheSignOfTheEpoch) {
  // A century after J2000.0 the mean longitude of the Moon is 481486.196...
  // degrees: 1337 revolutions and 166.196...; a century before it is
  // -481049.566...: -1336 revolutions and -89.566... (sign of the dividend).
  double args[5];
  // One Julian century, 36525 days, after J2000.0: T = 1.
  fundamental_arguments(51544.5 + 36525.0, args);
  // The polynomial at T = 1 less 1337 full turns, leaving about 166.196 degrees.
  const double after = 218.3164325 + 481267.8812772222 - 0.00161167 + 5.28e-6 - 1337 * 360.0;
  EXPECT_NEAR(args[0], after * kDegreeToRadian, 1e-10);
  fundamental_arguments(51544.5 - 36525.0, args);
  // At T = -1 the odd-power terms change sign; adding 1336 turns leaves about -89.566 degrees.
  const double before = 218.3164325 - 481267.8812772222 - 0.00161167 - 5.28e-6 + 1336 * 360.0;
  EXPECT_NEAR(args[0], before * kDegreeToRadian, 1e-10);
  // A century before J2000.0 every argument's polynomial is negative. After reduction each lies in
  // (-2 pi, 0].
  for (int i = 0; i < 5; ++i) {
    EXPECT_LT(std::fabs(args[i]), 2 * kPi);
    EXPECT_LE(args[i], 0.0) << i;  // negative polynomial values stay negative
  }
}

TEST(RotateTwoVectors, AppliesTheMatrixToBothAlsoInPlace) {
  // A rotation by 0.3 rad about the third axis. The first two components of each vector turn, and
  // the third must stay exactly as it was.
  const double c = std::cos(0.3), s = std::sin(0.3);
  const Matrix3 M = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  double a[3] = {1, 2, 3}, b[3] = {-4, 0.5, 2};
  // The outputs alias the inputs, so the result must not depend on writing an output before all
  // its inputs are read.
  rotate_two_vectors(M, a, b, a, b);
  EXPECT_NEAR(a[0], c - 2 * s, 1e-15);
  EXPECT_NEAR(a[1], s + 2 * c, 1e-15);
  EXPECT_EQ(a[2], 3.0);
  EXPECT_NEAR(b[0], -4 * c - 0.5 * s, 1e-15);
  EXPECT_NEAR(b[1], -4 * s + 0.5 * c, 1e-15);
  EXPECT_EQ(b[2], 2.0);
}

// Only the first 15 characters are read, and the first upper-case D becomes an exponent letter.
// Anything that does not then read as a whole number, including nan, inf and hex, gives 0.
TEST(ParseDReal, AcceptsDAndEExponentsAndGivesZeroOtherwise) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"1.5D-03", 0.0015},
      {"      -1.5D+03 ", -1500.0},
      {"   0.123456E+01", 1.23456},
      {"  2.5e1", 25.0},
      {"-2.5", -2.5},
      {"7", 7.0},
      {".5", 0.5},
      {"1.5d-03", 0.0},           // a small d is no exponent letter here
      {"               ", 0.0},   // 15 blanks
      {"", 0.0},
      {"1.5E-03 junk", 0.0},
      {"1.0D+00D", 0.0},          // only the first D is replaced
      {"nan", 0.0},
      {"inf", 0.0},
      {"0x10", 0.0},
      {"1.5-03", 0.0},
      {"123456789012345678", 123456789012345.0},  // first 15 characters
      {"       1.23456781234", 1.234567},     // "       1.234567"
  };
  for (const auto& k : cases) {
    // Preset to -99 so that a refused text must actively store 0 rather than leave v as it was.
    double v = -99.0;
    parse_d_real(k.text, v);
    EXPECT_DOUBLE_EQ(v, k.value) << "'" << k.text << "'";
  }
}

}  // namespace
}  // namespace slr
