// Series coefficient tables of the theory table generator.
//
// Functions of the intermediate orbit are expanded into trigonometric series
// whose coefficients are coefficient jets (value and derivatives with
// respect to the three actions, coefficient_jets.hpp). The parameter vector
// in use Z(50) holds the entries of the intermediate-orbit record (position
// filling): Z(2) the reference radius, Z(3) c (km), Z(4) sigma, Z(8) a (km),
// Z(9) e, Z(10) the sine of the inclination, Z(11) its cosine, Z(14) the
// eccentricity of the anomaly connection, Z(15), Z(16) the coefficients of
// the latitude function, Z(20), Z(31), Z(37), Z(45)-Z(47) further orbit
// coefficients. The table Y(30,3) gives the derivatives of those entries
// with respect to the actions:
//   Z(8)  Y(3,j)   Z(9)  Y(4,j)   Z(10) Y(5,j)   Z(11) Y(25,j)
//   Z(14) Y(8,j)   Z(15) Y(12,j)  Z(16) Y(11,j)  Z(20) Y(26,j)
//   Z(31) Y(21,j)  Z(45) Y(23,j)  Z(46) Y(24,j)  Z(37) Y(27,j)  Z(47) Y(29,j)
// and of two derived quantities: h = (Z(14) - Z(9))/(1 - Z(9)*Z(14)) Y(18,j),
// and (Z(3)/((1 - Z(9)^2)*Z(8)))^2 Y(20,j). All other entries are constants.
//
// Tables (blocks x entries; block n is the n-th power of the base series in
// block 1; entry e is the coefficient of cos((e-1)*angle)):
//   T1  15 x 16  powers of the latitude function
//                zeta = (Z15 - Z10 cos phi)/(1 - Z16 cos phi),
//                to second order in Z16, multiples up to 15
//   T2  15 x 6   powers of r/Z(2) in the true anomaly v, multiples up to 5
//   T3  15 x 6   powers of Z(2)/r in v, multiples up to 5
//   R1, R2 15 x 16  powers of the series R1 + sqrt(-1)*R2 in phi: R1 entry e
//                the coefficient of cos((e-1) phi), R2 entry e that of
//                sqrt(-1)*sin((e-1) phi)
//   T4  60 rows  the series from which each lunisolar term's divisor is
//                built: rows 1-11, 12-22, 23-33 the periodic parts of the
//                three angles (exponential coefficients of multiples -5..5
//                of v), rows 34-44 the factor r^2 + c^2 zeta^2 in v, rows
//                45-60 the parts in multiples 1..4 of phi.
//
// Each builder clears its own table(s) before it fills them, so the order of
// calls is free except that build_series_table_main needs T2 and T1.
// Element sets that make a formula divide by zero or take the root of a
// negative number stop the run with a one-line message (ProgramStop).
#pragma once

#include "earth_models/orbit_integration.hpp"
#include "theory_tables/coefficient_jets.hpp"

namespace slr {

// The single-precision value of 1e-16: below it a series coefficient takes
// no part in a product.
constexpr double kSeriesCoefficientThreshold = 1.0000000168623835e-16;

constexpr int kSeriesPowers = 15;  // blocks of T1, T2, T3, R1, R2

using SeriesTable16 = JetTable<240>;       // T1, R1, R2: 15 blocks of 16 entries
using SeriesTable6 = JetTable<90>;         // T2, T3: 15 blocks of 6 entries
using DivisorSeriesTable = JetTable<60>;   // T4

// The six tables of a run, built once and read only afterwards.
struct SeriesCoefficientTables {
  SeriesTable16 T1;
  SeriesTable6 T2;
  SeriesTable6 T3;
  SeriesTable16 R1;
  SeriesTable16 R2;
  DivisorSeriesTable T4;
};

// Entry k of Z as a jet, with its derivatives from Y (zero for entries
// without a row of Y).
CoefficientJet element_jet(const ParameterVector& Z, const ElementTable& Y, int k);

// T1: powers 1..15 of the latitude function.
void build_series_table_a(const ParameterVector& Z, const ElementTable& Y, SeriesTable16& T1);
// T3: powers 1..15 of Z(2)/r.
void build_series_table_b(const ParameterVector& Z, const ElementTable& Y, SeriesTable6& T3);
// T2: powers 1..15 of r/Z(2).
void build_series_table_c(const ParameterVector& Z, const ElementTable& Y, SeriesTable6& T2);
// R1 (cosine part) and R2 (sine part): powers 1..15 of R1 + sqrt(-1)*R2.
void build_series_table_d(const ParameterVector& Z, const ElementTable& Y, SeriesTable16& R1, SeriesTable16& R2);
// T4 from Z, Y and the squares of the base series in T2 (rows 7-12) and T1
// (rows 17-21).
void build_series_table_main(const ParameterVector& Z, const ElementTable& Y, const SeriesTable6& T2,
                             const SeriesTable16& T1, DivisorSeriesTable& T4);

}  // namespace slr
