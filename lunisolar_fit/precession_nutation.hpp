// Precession (IAU 1976) and nutation (IAU 1980 series read from nut.ktb)
// that carry positions from the mean equator and equinox of J2000.0 to the
// true equator and equinox of date, with the lunisolar fundamental
// arguments and a number conversion that accepts a D exponent.
//
// Angles are radians, epochs MJD, T Julian centuries of 36525 days from
// MJD 51544.5 (J2000.0). Matrices are 3 x 3, row by row: m[i-1][j-1] is
// element (i, j).
#pragma once

#include <cstdint>
#include <string_view>

namespace slr {

using Matrix3 = double[3][3];
using Vector3 = double[3];

// Terms of the IAU 1980 nutation series.
constexpr int kNutationTerms = 106;
constexpr double kArcsecondToRadian = 4.84813681109536e-06;
constexpr double kDegreeToRadian = 0.0174532925199433;
// The series file, in the working directory (name matched without regard to case).
inline constexpr const char* kNutationFileName = "nut.ktb";

// Fundamental arguments at t (MJD), without light time: args = L (mean
// longitude of the Moon), l (mean anomaly of the Moon), l' (mean anomaly of
// the Sun), F (argument of latitude of the Moon), D (mean elongation of the
// Moon from the Sun), each reduced to (-2 pi, 2 pi).
void fundamental_arguments(double t_mjd, double (&args)[5]);

// Precession matrix from the mean equator and equinox of t1 to those of t2
// (MJD): P = R3(-z) R2(theta) R3(-zeta).
void precession_matrix(double t1_mjd, double t2_mjd, Matrix3& P);

// The nutation series in memory; `loaded` stays 0 until nut.ktb has been read.
struct NutationTable {
  std::int16_t loaded = 0;
  // Multipliers of Omega, l, l', F, D of term i (0-based row).
  std::int16_t multipliers[kNutationTerms][5] = {};
  // Longitude sine amplitude and its rate per century, obliquity cosine
  // amplitude and its rate per century (radians, radians per century).
  double coefficients[kNutationTerms][4] = {};
};

// Reads nut.ktb into the table: a title line, then 106 term lines of nine
// numbers (five integer multipliers, four reals in arcseconds); anything
// after the ninth number of a line is ignored, blank lines are skipped, lines
// after the 106th are not read. Throws FileError naming the file and line
// for a missing file, a line with fewer than nine numbers, a field that is
// not a number (or not an integer where one is expected) and a file that
// ends before 106 term lines.
void load_nutation_table(NutationTable& table);

// Nutation in longitude (dpsi) and obliquity (deps) and the mean obliquity
// (eps, IAU 1976) at t (MJD); the fundamental arguments at t come back in
// args. Loads the table on the first call (table.loaded == 0).
void nutation_from_table(double t_mjd, NutationTable& table, double (&args)[5], double& dpsi,
                         double& deps, double& eps);

// NP = N P with the nutation matrix N = R1(-(eps + deps)) R3(-dpsi) R1(eps).
// The epoch is not used.
void nutation_precession_matrix(double t_mjd, const Matrix3& P, Matrix3& NP, double dpsi,
                                double deps, double eps);

// out1 = M a, out2 = M b.
void rotate_two_vectors(const Matrix3& M, const Vector3& a, const Vector3& b, Vector3& out1,
                        Vector3& out2);

// Converts at most the first 15 characters of a text as a decimal number
// after replacing its first capital D by an exponent e (1.5D-03 is 0.0015);
// leading and trailing blanks are allowed. A text that is not a decimal
// number (including one with a small d exponent, or only blanks) gives 0.0.
void parse_d_real(std::string_view text, double& value);

}  // namespace slr
