// The lunisolar corrections of lusfit and thgen against the physics they
// stand for: the perturbation of a numerically integrated orbit by the
// tidal pull of the Sun and the Moon.
//
// Fixture: the example's LAGEOS-like elements (ZEKINIT.DAT), its ephemeris
// and nutation series, term files of zero amplitude (the mean-element orbit
// is the intermediate orbit alone) and a prediction file of 800 normal
// points every 0.005 day from MJD 49780.0, the start of the first fitting
// interval. The lunisolar function table carries series lines and no
// fitted-term lines, so that lusfit fits the whole functions A_NM, B_NM and
// thgen's corrections stand for the whole degree-2 and degree-3 tide.
//
// Each record's position is computed as the orbit improvement computes it
// (satellite_state_from_cubics: the nominal mean elements of the tabulated
// orbit plus the record's action and angle corrections, through the
// intermediate orbit), with and without the corrections thgen added. The
// difference is compared with the reference table: the same orbit
// integrated numerically, from the same state at MJD 49780.0, with and
// without the tidal accelerations of the Sun and the Moon
// (tools/reference_values/lunisolar_perturbation.py). A change of the six
// mean elements at the start (three angles, three actions, carried by the
// rates of the unperturbed orbit) absorbs what differs only by the initial
// state; what is left must be small against the perturbation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"
#include "earth_models/orbit_spans.hpp"
#include "earth_models/term_files.hpp"
#include "improvement/range_and_partials.hpp"
#include "improvement/reference_orbit.hpp"
#include "lunisolar_fit/lusfit_run.hpp"
#include "orbit_core/constants.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/initial_elements_file.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/console.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/sequential_record_file.hpp"
#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"
#include "theory_tables/tests/lunisolar_perturbation_reference.hpp"
#include "theory_tables/thgen_run.hpp"

namespace slr {
namespace {

using Vec3 = std::array<double, 3>;

constexpr double kFirstEpochMjd = 49780.0;  // start of the first fitting interval
constexpr int kRecords = 800;               // normal points, 0.005 day apart
constexpr int kRecordsPerDay = 200;
constexpr int kRecordsPerReferenceEpoch = 4;  // the table holds every 0.02 day

// The lunisolar function table of a run: the entries of the example's
// Lus.Ktb with their series lines and without their fitted-term lines (the
// count line says 0). Entries of a degree in `without_series` keep no series
// lines either.
std::string table_without_fitted_terms(int without_series_degree = 0) {
  const std::vector<std::string> lines =
      testing::lines_of_file(std::string(SLR_SOURCE_DIR) + "/examples/lageos/Lus.Ktb");
  std::ostringstream out;
  out << lines.at(0) << "\n";
  std::size_t i = 1;
  while (i < lines.size() && lines[i].find_first_not_of(' ') != std::string::npos) {
    const std::string& header = lines[i];
    const int na = std::stoi(header.substr(0, 3));
    const int nb = std::stoi(header.substr(3, 3));
    const int n = std::stoi(header.substr(6, 3));
    const bool keep = n != without_series_degree;
    char head[32];
    std::snprintf(head, sizeof head, "%3d%3d%s", keep ? na : 0, keep ? nb : 0, header.substr(6).c_str());
    out << head << "\n";
    for (int k = 1; k <= na + nb; ++k)
      if (keep) out << lines.at(i + static_cast<std::size_t>(k)) << "\n";
    i += static_cast<std::size_t>(na + nb + 1);
    const int terms = std::stoi(lines.at(i).substr(0, 3));
    out << "  0  0\n";
    i += static_cast<std::size_t>(terms + 1);
  }
  return out.str();
}

void copy_example_file(const char* name) {
  const std::vector<unsigned char> bytes =
      testing::read_bytes(std::string(SLR_SOURCE_DIR) + "/examples/lageos/" + name);
  ASSERT_FALSE(bytes.empty()) << name;
  testing::write_bytes(name, bytes);
}

double record_epoch(int k) {  // record k = 0 .. 799
  return kFirstEpochMjd + static_cast<double>(k / kRecordsPerDay) +
         static_cast<double>(k % kRecordsPerDay) / kRecordsPerDay;
}

// The fixture's working directory: elements, ephemeris, nutation series,
// a theory of zero amplitude and the dense prediction file.
void write_fixture(const std::string& lus_ktb) {
  for (const char* name : {"ZEKINIT.DAT", "EphemAll.jpl", "nut.ktb"}) copy_example_file(name);
  SequentialRecordFile theory;
  theory.create("ZEKTH.SEQ");
  write_term_record(theory, TermRecord{});  // one term, all multipliers and amplitudes 0
  theory.close();
  DirectRecordFile zekl;
  create_prediction_file(zekl);
  for (int k = 0; k < kRecords; ++k) {
    PredictionRecord r;
    r.mjd_day = kFirstEpochMjd + static_cast<double>(k / kRecordsPerDay);
    r.day_fraction = static_cast<double>(k % kRecordsPerDay) / kRecordsPerDay;
    r.range_m = 6.0e6;  // a plausible one-way range, m (not used by lusfit and thgen)
    r.station = 7090;
    write_prediction_record(zekl, k + 1, r);
  }
  zekl.close();
  testing::write_text("Lus.Ktb", lus_ktb);
}

// The nominal orbit and the position routine of the orbit improvement.
struct NominalOrbit {
  OrbitSpans spans;
  IntermediateOrbitRecord record;
  double reference_actions[3] = {};
  AffineMap3x4 element_map{};
  AffineMap3x4 rate_matrix{};  // rad/s

  // Position (km) at epoch t with action corrections V1 and angle
  // corrections V2 added to the nominal mean elements.
  Vec3 position(double t, const double V1[3], const double V2[3]) {
    const int k = spans.span_for(t);
    const OrbitSpan& s = spans.span(k);
    const double zero[3] = {0.0, 0.0, 0.0};
    const double Ct = 0.0, dt2 = 0.0, full_turn = 2.0 * kPi;
    Vec3 p{};
    satellite_state_from_cubics(s.begin, s.CA, s.CB, V1, reference_actions, V2, zero, zero, element_map, record, Ct,
                                dt2, full_turn, t, p.data());
    return p;
  }
  Vec3 position(double t) {
    const double zero[3] = {0.0, 0.0, 0.0};
    return position(t, zero, zero);
  }
};

// The orbit the way thgen integrates it, tabulated over the fixture's span.
std::unique_ptr<NominalOrbit> nominal_orbit() {
  auto out = std::make_unique<NominalOrbit>();
  InitialElements e;
  read_initial_elements_file(kPredictionReading, e);
  double dt = 0.0;
  tt_minus_utc_days(e.scalars.T0, dt);
  const double T0 = e.scalars.T0 + dt;
  OrbitIntegrationState state;
  IntermediateOrbitRecord R;
  std::array<double, 3> p_ref{};
  AffineMap3x4 Mc{}, rates{};
  CubicBlock CA, CB;
  auto series = std::make_unique<PerturbationSeries>();
  EXPECT_EQ(integrate_and_tabulate_orbit(state, T0, e.scalars.c1, e.scalars.c2, e.scalars.c3, e.scalars.Ct, e.z, e.x,
                                         R, e.y, p_ref, Mc, rates, CA, CB, *series, e.p0, e.p, kFirstEpochMjd,
                                         record_epoch(kRecords - 1) + 0.01),
            OrbitTabulation::kSpansWritten);
  EXPECT_TRUE(out->spans.load(kOrbitSpanFileName));
  double x1, x2, x3, x4;
  setup_equation_constants(x1, x2, x3, x4, e.x, e.y, out->record, out->reference_actions, out->element_map,
                           out->rate_matrix);
  for (int k = 1; k <= 50; ++k) out->record.R(k) = e.z[static_cast<std::size_t>(k - 1)];
  return out;
}

// What one run of lusfit and thgen gives at the reference epochs.
struct CorrectedOrbit {
  std::vector<Vec3> correction_m;   // position with minus without thgen's corrections, m
  std::vector<Vec3> nominal_km;     // position without them
  std::vector<Vec3> velocity_kms;   // nominal velocity (for the orbit's own axes)
  // Position change per unit change, m: of the six start elements (0-2 the
  // angles, 3-5 the actions with the angle rates they carry), then (6-8) of
  // the three actions alone, the angles running at their nominal rates.
  std::vector<std::array<Vec3, 9>> partials_m;
};

CorrectedOrbit run_lusfit_and_thgen(const std::string& lus_ktb) {
  testing::TempDirectory dir;
  write_fixture(lus_ktb);
  ::testing::internal::CaptureStdout();
  lusfit_main();
  screen().finish();
  {
    testing::CapturedConsole console;
    thgen_main(console.console());
  }
  std::unique_ptr<NominalOrbit> orbit = nominal_orbit();
  ::testing::internal::GetCapturedStdout();

  CorrectedOrbit out;
  DirectRecordFile zekl;
  EXPECT_TRUE(zekl.open_existing(kPredictionFileName, kPredictionRecordLength));
  for (int k = 0; k < kRecords; k += kRecordsPerReferenceEpoch) {
    PredictionRecordBytes bytes;
    EXPECT_TRUE(read_prediction_file_record(zekl, k + 1, bytes));
    const PredictionRecord r = unpack_prediction_record(bytes);
    const double t = r.epoch();
    EXPECT_EQ(t, record_epoch(k));
    const Vec3 p0 = orbit->position(t);
    const Vec3 p1 = orbit->position(t, r.action_correction.data(), r.angle_correction.data());
    const double h = 1e-4;  // day
    const Vec3 pa = orbit->position(t + h), pb = orbit->position(t - h);
    Vec3 d{}, v{};
    for (int j = 0; j < 3; ++j) {
      d[static_cast<std::size_t>(j)] = 1000.0 * (p1[j] - p0[j]);
      v[static_cast<std::size_t>(j)] = (pa[j] - pb[j]) / (2.0 * h * 86400.0);
    }
    // A change of the start elements: angle k by dtheta; action j by dJ,
    // which also changes the angle rates by the rate matrix's column j + 1.
    // Then a change of action j alone, without its change of the rates:
    // what a constant added to field 4 does.
    std::array<Vec3, 9> partials{};
    for (int p = 0; p < 9; ++p) {
      Vec3 plus{}, minus{};
      for (int sign = -1; sign <= 1; sign += 2) {
        double V1[3] = {0.0, 0.0, 0.0}, V2[3] = {0.0, 0.0, 0.0};
        double step;
        if (p < 3) {
          step = 1e-7;
          V2[p] = sign * step;
        } else {
          const int j = (p - 3) % 3;
          step = 1e-7 * std::fabs(orbit->reference_actions[j]);
          V1[j] = sign * step;
          for (int i = 0; i < 3 && p < 6; ++i)
            V2[i] = sign * step * orbit->rate_matrix[static_cast<std::size_t>(3 * (j + 1) + i)] *
                    (t - kFirstEpochMjd) * 86400.0;
        }
        (sign > 0 ? plus : minus) = orbit->position(t, V1, V2);
        for (int i = 0; i < 3; ++i)
          partials[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)] =
              1000.0 * (plus[i] - minus[i]) / (2.0 * step);
      }
    }
    out.correction_m.push_back(d);
    out.nominal_km.push_back(p0);
    out.velocity_kms.push_back(v);
    out.partials_m.push_back(partials);
  }
  zekl.close();
  return out;
}

// Least squares by modified Gram-Schmidt: the coefficients of the columns
// that fit y best.
std::vector<double> least_squares(std::vector<std::vector<double>> columns, std::vector<double> y) {
  const std::size_t n = columns.size();
  std::vector<std::vector<double>> r(n, std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      double dot = 0.0;
      for (std::size_t k = 0; k < y.size(); ++k) dot += columns[i][k] * columns[j][k];
      r[i][j] = dot;
      for (std::size_t k = 0; k < y.size(); ++k) columns[j][k] -= dot * columns[i][k];
    }
    double norm = 0.0;
    for (double x : columns[j]) norm += x * x;
    norm = std::sqrt(norm);
    r[j][j] = norm;
    for (double& x : columns[j]) x /= norm;
  }
  std::vector<double> qy(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    double dot = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) dot += columns[j][k] * y[k];
    qy[j] = dot;
    for (std::size_t k = 0; k < y.size(); ++k) y[k] -= dot * columns[j][k];
  }
  std::vector<double> x(n, 0.0);
  for (std::size_t j = n; j-- > 0;) {
    double s = qy[j];
    for (std::size_t i = j + 1; i < n; ++i) s -= r[j][i] * x[i];
    x[j] = s / r[j][j];
  }
  return x;
}

// Root mean square per axis of the orbit (radial, along-track, cross-track)
// and in 3D, and the mean of the radial part.
struct Rms {
  double radial = 0.0, along = 0.0, cross = 0.0, total = 0.0;
  double radial_mean = 0.0;
};

struct Comparison {
  double scale = 0.0;  // thgen's correction = scale x integration + state change
  Rms signal;          // the integrated perturbation
  Rms signal_left;     // what a change of the start elements leaves of it
  Rms residual;        // thgen's correction - integration - fitted state change
  // The same residual when a constant change of the three actions that
  // leaves the angle rates alone is fitted too: the kind of offset thgen's
  // action corrections carry from the start of the first interval, where
  // they are made zero, while the angle rates stay those of the nominal
  // actions.
  Rms residual_without_action_offset;
};

Comparison compare(const CorrectedOrbit& run, const std::vector<Vec3>& truth) {
  const std::size_t n = truth.size();
  // Columns over all components of all epochs.
  std::vector<double> y, t;
  std::vector<std::vector<double>> state_and_offsets(9);
  for (std::size_t k = 0; k < n; ++k) {
    for (int i = 0; i < 3; ++i) {
      y.push_back(run.correction_m[k][static_cast<std::size_t>(i)]);
      t.push_back(truth[k][static_cast<std::size_t>(i)]);
      for (int p = 0; p < 9; ++p) state_and_offsets[static_cast<std::size_t>(p)].push_back(run.partials_m[k][p][i]);
    }
  }
  const std::vector<std::vector<double>> state(state_and_offsets.begin(), state_and_offsets.begin() + 6);
  Comparison c;
  std::vector<std::vector<double>> with_scale = state;
  with_scale.insert(with_scale.begin(), t);
  c.scale = least_squares(with_scale, y)[0];
  std::vector<double> difference(y.size());
  for (std::size_t k = 0; k < y.size(); ++k) difference[k] = y[k] - t[k];
  auto rms_of = [&](auto value) {
    Rms r;
    for (std::size_t k = 0; k < n; ++k) {
      const Vec3 d = value(k);
      const Vec3& p = run.nominal_km[k];
      const Vec3& v = run.velocity_kms[k];
      const double pn = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      const Vec3 u = {p[0] / pn, p[1] / pn, p[2] / pn};
      Vec3 h = {p[1] * v[2] - p[2] * v[1], p[2] * v[0] - p[0] * v[2], p[0] * v[1] - p[1] * v[0]};
      const double hn = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
      for (double& e : h) e /= hn;
      const Vec3 a = {h[1] * u[2] - h[2] * u[1], h[2] * u[0] - h[0] * u[2], h[0] * u[1] - h[1] * u[0]};
      auto dot = [&](const Vec3& e) { return d[0] * e[0] + d[1] * e[1] + d[2] * e[2]; };
      r.radial += dot(u) * dot(u);
      r.radial_mean += dot(u) / static_cast<double>(n);
      r.along += dot(a) * dot(a);
      r.cross += dot(h) * dot(h);
    }
    r.total = std::sqrt((r.radial + r.along + r.cross) / n);
    r.radial = std::sqrt(r.radial / n);
    r.along = std::sqrt(r.along / n);
    r.cross = std::sqrt(r.cross / n);
    return r;
  };
  c.signal = rms_of([&](std::size_t k) { return truth[k]; });
  // What a fitted change of the start elements (and of the actions alone)
  // leaves of a column.
  auto left_after_fit = [&](const std::vector<double>& column, const std::vector<std::vector<double>>& columns) {
    const std::vector<double> x = least_squares(columns, column);
    return rms_of([&](std::size_t k) {
      Vec3 d{};
      for (int i = 0; i < 3; ++i) {
        double s = column[3 * k + static_cast<std::size_t>(i)];
        for (std::size_t p = 0; p < columns.size(); ++p) s -= x[p] * run.partials_m[k][p][i];
        d[static_cast<std::size_t>(i)] = s;
      }
      return d;
    });
  };
  c.signal_left = left_after_fit(t, state);
  c.residual = left_after_fit(difference, state);
  c.residual_without_action_offset = left_after_fit(difference, state_and_offsets);
  return c;
}

std::string describe(const Comparison& c) {
  char text[800];
  std::snprintf(text, sizeof text,
                "scale %.4f; signal %.1f m rms (radial %.1f, along %.1f, cross %.1f), %.1f m (radial %.1f, mean "
                "%.2f, along %.1f, cross %.1f) after its own state fit; residual after the state fit "
                "%.2f m rms (radial %.2f, mean %.2f, along %.2f, cross %.2f), %.3f m (radial %.3f, along %.3f, "
                "cross %.3f) with an offset of the actions fitted too",
                c.scale, c.signal.total, c.signal.radial, c.signal.along, c.signal.cross, c.signal_left.total,
                c.signal_left.radial, c.signal_left.radial_mean, c.signal_left.along, c.signal_left.cross,
                c.residual.total, c.residual.radial, c.residual.radial_mean, c.residual.along, c.residual.cross,
                c.residual_without_action_offset.total, c.residual_without_action_offset.radial,
                c.residual_without_action_offset.along, c.residual_without_action_offset.cross);
  return text;
}

std::vector<Vec3> reference_perturbation(bool degree_two, bool degree_three) {
  std::vector<Vec3> out;
  for (const LunisolarPerturbationEpoch& e : kLunisolarPerturbation) {
    Vec3 d{};
    for (int i = 0; i < 3; ++i)
      d[static_cast<std::size_t>(i)] = (degree_two ? e.degree2_m[i] : 0.0) + (degree_three ? e.degree3_m[i] : 0.0);
    out.push_back(d);
  }
  return out;
}

// The fixture starts where the reference integration starts, and without
// the tide the integrated orbit is the fixture's nominal orbit.
TEST(LunisolarPhysics, FixtureStartsFromTheReferenceState) {
  testing::TempDirectory dir;
  write_fixture(table_without_fitted_terms());
  ::testing::internal::CaptureStdout();
  std::unique_ptr<NominalOrbit> orbit = nominal_orbit();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(orbit->record.R(1), kLunisolarReferenceConstants[0]);
  EXPECT_EQ(orbit->record.R(3), kLunisolarReferenceConstants[1]);
  EXPECT_EQ(orbit->record.R(4), kLunisolarReferenceConstants[2]);
  const double t = kLunisolarReferenceStartMjd, h = 1e-4;
  const Vec3 p = orbit->position(t);
  const Vec3 pa = orbit->position(t + h), pb = orbit->position(t - h);
  const Vec3 pa2 = orbit->position(t + 2 * h), pb2 = orbit->position(t - 2 * h);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(p[i], kLunisolarReferenceStart[i], 1e-9) << i;
    const double v = (8.0 * (pa[i] - pb[i]) - (pa2[i] - pb2[i])) / (12.0 * h * 86400.0);
    EXPECT_NEAR(v, kLunisolarReferenceStart[3 + i], 1e-12) << i;
  }
  // Without the tide the integration follows the intermediate orbit; the
  // closed form's mean motion differs from the integrated one by 1e-7 (54 m
  // a day along the track), which the state fit of the comparisons absorbs.
  for (const UnperturbedPosition& u : kUnperturbedPositions) {
    const Vec3 q = orbit->position(u.mjd);
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (q[i] - u.position_km[i]) * (q[i] - u.position_km[i]);
    EXPECT_LT(std::sqrt(d2), 0.06 * (u.mjd - kLunisolarReferenceStartMjd)) << u.mjd;
  }
}

// The series lines of the shipped Lus.Ktb, with lusfit fitting the whole
// functions, stand for the whole tide of degrees 2 and 3: the size (scale)
// is right and a change of the start elements leaves a few metres of a
// perturbation of a kilometre. The along-track part that no change of the
// start elements can absorb is reproduced too (with the satellite-side
// power N instead of N + 2 the degree-2 terms lose their radial dependence
// and it is lost: scale 0.06, 35 m of 36 m left).
//
// thgen's action corrections are made zero at the start of the first
// interval, so they carry from there on a constant (minus their periodic
// value at the start, here -0.026 in the first action) that moves the
// radius. Its angle corrections carry the change of the mean motion that
// belongs to that constant; without it the angles kept the rates of the
// nominal actions and the state fit left a constant radial offset of 9.2 m
// that no change of the start elements (which moves rates and actions
// together) takes up. Now the residual after the state fit is below 0.1 %
// of the signal, as it is with a constant change of the actions alone
// fitted too.
TEST(LunisolarPhysics, ShippedSeriesLinesGiveTheWholeTideOfDegreesTwoAndThree) {
  const CorrectedOrbit run = run_lusfit_and_thgen(table_without_fitted_terms());
  const Comparison c = compare(run, reference_perturbation(true, true));
  std::printf("degrees 2 and 3: %s\n", describe(c).c_str());
  EXPECT_NEAR(c.scale, 1.0, 0.05);
  EXPECT_LT(c.residual.total, 0.05 * c.signal.total);
  EXPECT_LT(c.residual.along, 0.05 * c.signal_left.along);
  EXPECT_LT(c.residual_without_action_offset.total, 0.001 * c.signal.total);
  // The plain residual, without an extra fitted change of the actions: the
  // angle corrections carry the change of the mean motion that belongs to
  // the start value of the action corrections, so no constant radial offset
  // is left.
  EXPECT_LT(c.residual.total, 0.001 * c.signal.total);
}

// The degree-3 entries alone (the degree-2 entries keep no series lines)
// against the degree-3 tide; below 0.1 % of the signal is left (0.27 m,
// the radial offset of the constant the action corrections carry from the
// start, before the angles took its mean motion).
TEST(LunisolarPhysics, ShippedDegreeThreeSeriesLinesGiveTheTideOfDegreeThree) {
  const CorrectedOrbit run = run_lusfit_and_thgen(table_without_fitted_terms(2));
  const Comparison c = compare(run, reference_perturbation(false, true));
  std::printf("degree 3: %s\n", describe(c).c_str());
  EXPECT_NEAR(c.scale, 1.0, 0.05);
  EXPECT_LT(c.residual.total, 0.05 * c.signal.total);
  EXPECT_LT(c.residual_without_action_offset.total, 0.001 * c.signal.total);
  EXPECT_LT(c.residual.total, 0.001 * c.signal.total);
}

}  // namespace
}  // namespace slr
