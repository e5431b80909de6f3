#include "improvement/fresh_start_command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orbit_core/intermediate_orbit_positions.hpp"

namespace slr {
namespace {

constexpr double kMu = 398600.4418;  // km^3/s^2

// Constants E, G, H of Kepler elements as make_elements forms them (the
// mean motion sqrt(mu/a^3)), in a parameter vector.
ParameterVector vector_of(double a_km, double e, double inclination_deg) {
  ParameterVector v{};
  v[0] = kMu;
  v[1] = 6378.137;
  v[2] = 6378.137 * std::sqrt(1.0826267e-3);
  v[3] = -2.5326565e-6 / (2.0 * 1.0826267e-3 * std::sqrt(1.0826267e-3));
  intermediate_orbit_from_elements(kMu, v[2], v[3], std::sqrt(kMu / (a_km * a_km * a_km)), e, inclination_deg, v[4],
                                   v[5], v[6]);
  return v;
}

// The Kepler elements read from E, G, H are those make_elements made them
// from (a round trip through the theory's two routines).
TEST(FreshStartCommand, KeplerElementsOfTheConstantsAreThoseTheyWereMadeFrom) {
  struct Case {
    double a_km, e, i_deg;
  };
  const Case cases[] = {{12270.0, 0.0045, 109.84}, {12273.0, 0.0045, 109.84}, {7331.0, 0.0206, 49.83},
                        {26560.0, 0.01, 55.0}, {12270.0, 0.3, 52.64}};
  for (const Case& c : cases) {
    const ReferenceKeplerElements k = reference_kepler_elements(vector_of(c.a_km, c.e, c.i_deg));
    EXPECT_NEAR(k.a_km, c.a_km, 1e-6 * c.a_km) << c.a_km;
    EXPECT_NEAR(k.e, c.e, 1e-9) << c.a_km;
    EXPECT_NEAR(k.inclination_deg, c.i_deg, 1e-7) << c.a_km;
  }
}

// The reach: the example road's own corrections stay inside it; a rough
// start's, or a reference orbit 2e-6 off in e or 0.005 deg in i (which
// holds the example's fit at 2-5 cm), lie beyond. The moved set is
// compared when it is written, else the improved set.
TEST(FreshStartCommand, ReachOfTheReferenceOrbit) {
  struct Case {
    double a_km, e, i_deg;
    bool moved;
    bool beyond;
  };
  const Case cases[] = {
      {12270.000041, 0.0045 + 9.9e-7, 109.8395, true, false},  // the example road's moved set
      {12270.015, 0.0045, 109.84, false, false},  {12270.025, 0.0045, 109.84, false, true},
      {12267.0, 0.0045, 109.84, true, true},      {12270.0, 0.0045 + 2e-6, 109.84, false, true},
      {12270.0, 0.0045 - 2e-6, 109.84, true, true}, {12270.0, 0.0045, 109.8415, false, false},
      {12270.0, 0.0045, 109.845, false, true},    {12270.0, 0.0045, 109.835, true, true},
  };
  for (const Case& c : cases) {
    InitialElementsContent content;
    content.x = vector_of(12270.0, 0.0045, 109.84);
    // The other set far off: only the one compared counts.
    const ParameterVector far = vector_of(12300.0, 0.01, 110.0);
    content.with_moved_set = c.moved;
    content.z = c.moved ? far : vector_of(c.a_km, c.e, c.i_deg);
    content.moved = c.moved ? vector_of(c.a_km, c.e, c.i_deg) : far;
    const ReferenceDistance d = reference_distance(content);
    EXPECT_EQ(d.beyond_reach, c.beyond) << c.a_km << " " << c.e << " " << c.i_deg;
    EXPECT_NEAR(d.da_km, c.a_km - 12270.0, 1e-6);
  }
}

// The shape of the orbit moved by a run: a change of the mean motion is one
// of a by (2/3) a dn/n (Kepler's third law), e and i count as a de and
// a di; the angles move the orbit along itself and count nothing.
TEST(FreshStartCommand, ShapeChangeCountsAEAndIInMetres) {
  const double a_km = 12270.0;
  const double n = std::sqrt(kMu / (a_km * a_km * a_km));
  const double before[6] = {n, 0.0045, 109.84, 1.0, 2.0, 3.0};
  struct Case {
    double after[6];
    double metres;
  };
  const double n_50m_higher = std::sqrt(kMu / std::pow(a_km + 0.05, 3));
  const Case cases[] = {
      {{n, 0.0045, 109.84, 1.5, 2.5, 3.5}, 0.0},
      {{n_50m_higher, 0.0045, 109.84, 1.0, 2.0, 3.0}, 50.0},
      {{n, 0.0045 + 1e-6, 109.84, 1.0, 2.0, 3.0}, 12.27},
      {{n, 0.0045, 109.841, 1.0, 2.0, 3.0}, a_km * 1000.0 * 0.001 * M_PI / 180.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(orbit_shape_change_m(kMu, before, c.after), c.metres, 0.01) << c.metres;
  const double nan_after[6] = {NAN, 0.0045, 109.84, 1.0, 2.0, 3.0};
  EXPECT_TRUE(std::isinf(orbit_shape_change_m(kMu, before, nan_after)));
}

// The command is given only beyond the reach, after a run that moved the
// shape of the orbit by more than its sigma, and never beside "the fit
// reached its minimum" (two instructions that contradict).
TEST(FreshStartCommand, CommandOnlyWhileTheFitHasNotSettled) {
  ReferenceDistance beyond;
  beyond.beyond_reach = true;
  const ReferenceDistance within;
  struct Case {
    const ReferenceDistance* distance;
    double change_m, sigma_m;
    bool at_minimum, advised;
  };
  const Case cases[] = {
      {&beyond, 50.0, 0.095, false, true},   {&beyond, 0.0003, 0.021, false, false},
      {&within, 50.0, 0.095, false, false},  {&beyond, 3000.0, 24.5, true, false},
      {&beyond, 0.021, 0.021, false, false}, {&beyond, NAN, 0.02, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fresh_start_advised(*c.distance, c.change_m, c.sigma_m, c.at_minimum), c.advised)
        << c.change_m << " " << c.sigma_m << " " << c.at_minimum;
  }
}

// The command as printed: epoch in UTC to the microsecond (49776.5 TT is
// 11:58:58.816 UTC), the angles of group G in [0, 360) deg (7 rad is
// 401.0704566 deg, by python3 math.degrees), the title as
// one shell word (a quote in it escaped), left out when it holds a byte
// that is not printable.
TEST(FreshStartCommand, CommandCarriesTheImprovedSet) {
  InitialElementsContent content;
  content.x = content.z = vector_of(12269.998421, 0.0044992, 109.839871);
  content.improved = ElementScalars{49776.5 - 61.184 / 86400.0, 6.3875, 4.3633231299858, -5.934119456780721,
                                    7.0, 0.0};
  content.M = 406.965;
  content.A = 0.2827;
  content.Cr = 1.13;
  const std::string expected =
      "make_elements --epoch 1995-02-28T11:58:58.816000 --kepler 12269.998421 0.004499200 109.839871000 "
      "20.000000000 250.000000000 41.070456592 --mass 406.965 --area 0.2827 --cr 1.13 --out . --force";
  EXPECT_EQ(make_elements_command(content, "", false), expected);
  EXPECT_EQ(make_elements_command(content, "LAGEOS's orbit   ", false), expected + " --title 'LAGEOS'\\''s orbit'");
  EXPECT_EQ(make_elements_command(content, std::string("LAGEOS\0", 7), false), expected);
  // After a failed fit the command says that it replaces a failed fit's
  // files, before the title.
  EXPECT_EQ(make_elements_command(content, "LAGEOS", true), expected + " --after-failed-fit --title 'LAGEOS'");
  // With the moved set written, the command carries it (-0.5 rad is
  // 331.3521102 deg, by python3 math.degrees).
  content.with_moved_set = true;
  content.moved = vector_of(12270.000041, 0.00450099, 109.8395);
  content.moved_scalars = ElementScalars{49777.0, 6.3875, 0.0, 0.0, -0.5, 0.0};
  EXPECT_EQ(make_elements_command(content, "", false),
            "make_elements --epoch 1995-03-01T00:00:00.000000 --kepler 12270.000041 0.004500990 109.839500000 "
            "0.000000000 0.000000000 331.352110243 --mass 406.965 --area 0.2827 --cr 1.13 --out . --force");
}

}  // namespace
}  // namespace slr
