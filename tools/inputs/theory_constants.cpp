// Theory constants and the initial-elements file of one satellite from its
// classical elements, through the suite's intermediate-orbit routines.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "theory_constants.hpp"
#include "orbit_core/intermediate_orbit_positions.hpp"
#include "orbit_core/intermediate_orbit_setup.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr::example {

namespace {

constexpr double kPi = 3.141592653589793;

// Record entries whose derivatives with respect to the actions the programs
// read, with the row of Y that holds them. Entry 0 stands for quantities
// that are not record entries (handled below).
struct DerivativeRow {
  int row;
  int entry;
};
constexpr DerivativeRow kEntryRows[] = {
    {3, 8},   {4, 9},   {5, 10},  {8, 14},  {11, 16}, {12, 15}, {21, 31}, {22, 41},
    {23, 45}, {24, 46}, {25, 11}, {26, 20}, {27, 37}, {28, 40}, {29, 47}, {30, 49},
};

// Position filling of the intermediate orbit for the constants of motion q = (E, G, H).
IntermediateOrbitRecord position_filling(const IntermediateOrbitRecord& model, const double q[3]) {
  IntermediateOrbitRecord R = model;
  R.R(5) = q[0];
  R.R(6) = q[1];
  R.R(7) = q[2];
  solve_intermediate_orbit(R);
  intermediate_orbit_coefficients(R);
  return R;
}

// Actions of the mean-element state for q = (E, G, H).
std::array<double, 3> actions_of(const IntermediateOrbitRecord& model, const double q[3]) {
  IntermediateOrbitRecord R = model;
  std::array<double, 3> p{};
  init_intermediate_orbit(R, q[0], q[1], q[2], p[0], p[1], p[2]);
  return p;
}

// Quantities of Y that are functions of record entries rather than entries.
double eccentric_ratio_h(const IntermediateOrbitRecord& R) {
  return (R.R(14) - R.R(9)) / (1.0 - R.R(9) * R.R(14));
}
double squared_k(const IntermediateOrbitRecord& R) {
  const double k = R.R(3) / (R.R(8) * (1.0 - R.R(9) * R.R(9)));
  return k * k;
}

// Inverse of a 3 x 3 matrix (row-major).
std::array<double, 9> inverse3(const std::array<double, 9>& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  std::array<double, 9> r{};
  r[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  r[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  r[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return r;
}

}  // namespace

double model_c_km() { return kEarthRadius * std::sqrt(kJ2); }

double model_sigma() { return kJ3 / (2.0 * kJ2 * std::sqrt(kJ2)); }

namespace {

// Entries 1-4 of the intermediate-orbit record: the model constants.
IntermediateOrbitRecord model_record() {
  IntermediateOrbitRecord model;
  model.R(1) = kMu;
  model.R(2) = kEarthRadius;  // length unit of the thgen series (rho = a / R(2))
  model.R(3) = model_c_km();
  model.R(4) = model_sigma();
  return model;
}

// Constants of motion q = (E, G, H) of the elements: from the Kepler mean
// motion of a, e and i.
void constants_of_motion(const IntermediateOrbitRecord& model, const SatelliteElements& elements, double q[3]) {
  const double n_rad_s = std::sqrt(kMu / (elements.a_km * elements.a_km * elements.a_km));
  intermediate_orbit_from_elements(kMu, model.R(3), model.R(4), n_rad_s, elements.e, elements.inclination_deg, q[0],
                                   q[1], q[2]);
}

}  // namespace

std::vector<std::array<double, 3>> intermediate_orbit_positions(const SatelliteElements& elements,
                                                                const std::vector<double>& seconds) {
  const IntermediateOrbitRecord model = model_record();
  double q[3];
  constants_of_motion(model, elements, q);
  const IntermediateOrbitRecord R = position_filling(model, q);
  std::vector<std::array<double, 3>> out(seconds.size());
  for (std::size_t k = 0; k < seconds.size(); ++k) {
    const double t = seconds[k];
    position_from_intermediate_orbit(R, elements.mean_anomaly_rad + R.angle_rate(1) * t,
                                     elements.perigee_rad + kPi / 2.0 + R.angle_rate(2) * t,
                                     elements.node_rad - kPi / 2.0 + R.angle_rate(3) * t, out[k].data());
  }
  return out;
}

void intermediate_orbit_state(const SatelliteElements& elements, double position_km[3], double velocity_km_s[3]) {
  // Central differences over 5 s and 10 s, combined so that the error of
  // order (n dt)^2 cancels (Richardson): the velocity is good to about 1e-8.
  const std::vector<std::array<double, 3>> at =
      intermediate_orbit_positions(elements, {0.0, -5.0, 5.0, -10.0, 10.0});
  double b5[3], a5[3], b10[3], a10[3];
  for (int k = 0; k < 3; ++k) {
    position_km[k] = at[0][k];
    b5[k] = at[1][k];
    a5[k] = at[2][k];
    b10[k] = at[3][k];
    a10[k] = at[4][k];
  }
  for (int k = 0; k < 3; ++k) {
    const double d5 = (a5[k] - b5[k]) / 10.0, d10 = (a10[k] - b10[k]) / 20.0;
    velocity_km_s[k] = (4.0 * d5 - d10) / 3.0;
  }
}

TheoryConstants build_theory_constants(const SatelliteElements& elements) {
  TheoryConstants out;
  const IntermediateOrbitRecord model = model_record();
  double q0[3];
  constants_of_motion(model, elements, q0);
  const IntermediateOrbitRecord R0 = position_filling(model, q0);
  for (int k = 1; k <= 50; ++k) out.X(k) = R0.R(k);
  out.actions = actions_of(model, q0);
  out.mean_motion_rev_per_day = R0.angle_rate(1) * 86400.0 / (2.0 * kPi);

  // Jacobian of the actions with respect to (E, G, H) by central
  // differences, relative step 1e-6 of each constant. For a nearly circular
  // orbit the steps of E and G are a quarter of e^2 instead (when that is
  // smaller): 1 - e^2 = E G / mu^2 to first order, and a larger relative
  // step would make the stepped orbit's e^2 negative.
  const double relative_step[3] = {std::min(1e-6, 0.25 * elements.e * elements.e),
                                   std::min(1e-6, 0.25 * elements.e * elements.e), 1e-6};
  std::array<double, 9> dp_dq{};  // row i: action i, column j: constant j
  double step[3];
  for (int j = 0; j < 3; ++j) {
    step[j] = relative_step[j] * std::fabs(q0[j]);
    double qp[3] = {q0[0], q0[1], q0[2]};
    double qm[3] = {q0[0], q0[1], q0[2]};
    qp[j] += step[j];
    qm[j] -= step[j];
    const auto pp = actions_of(model, qp);
    const auto pm = actions_of(model, qm);
    for (int i = 0; i < 3; ++i) dp_dq[static_cast<std::size_t>(3 * i + j)] = (pp[i] - pm[i]) / (2.0 * step[j]);
  }
  const std::array<double, 9> dq_dp = inverse3(dp_dq);  // row i: constant i, column j: action j

  // Derivatives of the record's quantities with respect to (E, G, H), then
  // with respect to the actions by the chain rule.
  const int kQuantities = static_cast<int>(std::size(kEntryRows)) + 2;
  std::vector<std::array<double, 3>> d_dq(static_cast<std::size_t>(kQuantities));
  auto quantities = [&](const double q[3]) {
    const IntermediateOrbitRecord R = position_filling(model, q);
    std::vector<double> v;
    for (const auto& er : kEntryRows) v.push_back(R.R(er.entry));
    v.push_back(eccentric_ratio_h(R));
    v.push_back(squared_k(R));
    return v;
  };
  for (int j = 0; j < 3; ++j) {
    double qp[3] = {q0[0], q0[1], q0[2]};
    double qm[3] = {q0[0], q0[1], q0[2]};
    qp[j] += step[j];
    qm[j] -= step[j];
    const auto vp = quantities(qp);
    const auto vm = quantities(qm);
    for (int k = 0; k < kQuantities; ++k)
      d_dq[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] = (vp[static_cast<std::size_t>(k)] - vm[static_cast<std::size_t>(k)]) / (2.0 * step[j]);
  }
  auto d_dp = [&](const std::array<double, 3>& g, int action) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += g[static_cast<std::size_t>(i)] * dq_dp[static_cast<std::size_t>(3 * i + action)];
    return s;
  };
  for (int j = 1; j <= 3; ++j) {
    // Rows 1 and 2: half the derivative of E and minus that of G, so that
    // the map Mc of the driver gets dE/dp = 2 Y(1, j) and dG/dp = -Y(2, j).
    out.Y(1, j) = 0.5 * dq_dp[static_cast<std::size_t>(0 + j - 1)];
    out.Y(2, j) = -dq_dp[static_cast<std::size_t>(3 + j - 1)];
    int k = 0;
    for (const auto& er : kEntryRows) out.Y(er.row, j) = d_dp(d_dq[static_cast<std::size_t>(k++)], j - 1);
    out.Y(18, j) = d_dp(d_dq[static_cast<std::size_t>(k++)], j - 1);
    out.Y(20, j) = d_dp(d_dq[static_cast<std::size_t>(k++)], j - 1);
  }

  // The rate matrix as the integration driver builds it from X and Y; its
  // action block is the Hessian of the unperturbed Hamiltonian and must be
  // symmetric.
  auto& M = out.rate_matrix;
  auto m = [&](int i, int j) -> double& { return M[static_cast<std::size_t>((j - 1) * 3 + i - 1)]; };
  m(1, 1) = out.X(42);
  m(2, 1) = out.X(43);
  m(3, 1) = out.X(44);
  for (int j = 1; j <= 3; ++j) {
    m(1, j + 1) = (out.Y(28, j) * out.X(42) + out.Y(22, j)) / (1.0 - out.X(40));
    m(2, j + 1) = out.Y(23, j) * out.X(42) + m(1, j + 1) * out.X(45);
    m(3, j + 1) = out.Y(24, j) * out.X(42) + m(1, j + 1) * out.X(46);
  }
  double largest = 0.0, asym = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      largest = std::max(largest, std::fabs(m(i, j + 1)));
      asym = std::max(asym, std::fabs(m(i, j + 1) - m(j, i + 1)));
    }
  out.rate_matrix_asymmetry = asym / largest;
  // Half the gradient of E with respect to the actions is the vector of the
  // angle rates (E is twice the energy).
  double mismatch = 0.0;
  for (int j = 1; j <= 3; ++j) mismatch = std::max(mismatch, std::fabs(out.Y(1, j) - out.X(41 + j)) / out.X(42));
  out.energy_gradient_mismatch = mismatch;
  return out;
}

void write_initial_elements(const SatelliteElements& elements, const TheoryConstants& theory,
                            const std::string& name) {
  SequentialRecordFile file;
  file.create(name, WriteMode::kReplace);
  RecordBuilder r;
  // A parameter vector (50 records) and the six scalars of its set (Ct 0).
  auto write_vector_and_scalars = [&] {
    for (int k = 1; k <= 50; ++k) {
      r.clear();
      r.f64(theory.X(k));
      file.write(r);
    }
    r.clear();
    r.f64(elements.epoch_utc_mjd).f64(theory.mean_motion_rev_per_day).f64(elements.perigee_rad);
    r.f64(elements.node_rad).f64(elements.mean_anomaly_rad).f64(0.0);
    file.write(r);
  };
  // A scale with the satellite's mass, area and reflectance.
  auto write_scale = [&](double scale) {
    r.clear();
    r.f64(scale).f64(elements.mass_kg).f64(elements.area_m2).f64(elements.reflectance);
    file.write(r);
  };
  write_vector_and_scalars();
  for (int k = 1; k <= 30; ++k) {
    r.clear();
    r.f64(theory.Y(k, 1)).f64(theory.Y(k, 2)).f64(theory.Y(k, 3));
    file.write(r);
  }
  const RadiationScales scales = radiation_scales_of(elements);
  write_scale(scales.nominal_p0);
  r.clear();
  r.i16(scales.current_set_written ? 1 : 0);
  file.write(r);
  if (scales.current_set_written) {
    // The set in use: the same orbit (Z = X, the same scalars), with the
    // scale p that the readers would otherwise take from p0.
    write_vector_and_scalars();
    write_scale(scales.current_p);
  }
  file.close();
}

RadiationScales radiation_scales_of(const SatelliteElements& elements) {
  RadiationScales out;
  out.current_p = elements.radiation_scale();
  if (out.current_p >= kSmallestNominalScale) {
    out.nominal_p0 = out.current_p;
  } else {
    out.nominal_p0 = 1.0;
    out.current_set_written = true;
  }
  return out;
}

}  // namespace slr::example
