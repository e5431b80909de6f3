// The parameters of the orbit improvement's least-squares solution and the
// range partials of the normal points of a pass.
//
// Parameters, 1-based:
//   1-6    the six orbital elements n, e, i, l, g, h (n in rad/s, i in
//          degrees, angles in radians)
//   7      empirical coefficient Ct (revolutions per day^2)
//   8      scale p of the radiation-pressure terms
//   9-12   pole x: constant, dt, dt^2, dt^3 coefficients (rad, dt in days)
//   13-16  pole y: constant, dt, dt^2, dt^3 coefficients
//   17-19  rotation angle: dt, dt^2, dt^3 coefficients (its constant is
//          never adjusted)
//   20     unused (scale 0)
// The solution works in units of the parameter scales: a design-row entry is
// the range change for a change of one scale in the parameter.
#pragma once

#include <array>
#include <cstdint>

namespace slr {

constexpr int kAdjustableParameters = 20;

// Named parameters (1-based indices into the records below).
constexpr int kParameterCt = 7;               // empirical coefficient Ct
constexpr int kParameterScale = 8;            // scale p of the radiation pressure
constexpr int kParameterPoleX = 9;            // pole x constant (then dt, dt^2, dt^3)
constexpr int kParameterPoleY = 13;           // pole y constant (then dt, dt^2, dt^3)
constexpr int kParameterRotationRate = 17;    // rotation angle dt term (then dt^2, dt^3)

// Twenty doubles with 1-based access: the parameter scale table, an
// adjusted-parameter record (the scale of each parameter that takes part,
// 0.0 for the others), a correction vector, a design row, a right side.
struct AdjustmentVector {
  std::array<double, kAdjustableParameters> v{};
  double& operator()(int j) { return v[static_cast<std::size_t>(j - 1)]; }
  double operator()(int j) const { return v[static_cast<std::size_t>(j - 1)]; }
};

// The constant parameter scales: 1e-11, 1e-5, 0.002, 1e-5, 1e-5, 1e-5 for
// the elements; 1e-8 for Ct; 0.1 for the scale p; 1e-7, 1e-8, 1e-9, 1e-10
// for pole x and for pole y; 1e-7, 1e-8, 1e-9 for the rotation angle; 0.0.
inline AdjustmentVector parameter_scale_table() {
  return AdjustmentVector{{1e-11, 1e-5, 0.002, 1e-5, 1e-5, 1e-5, 1e-8, 0.1, 1e-7, 1e-8, 1e-9, 1e-10, 1e-7, 1e-8,
                          1e-9, 1e-10, 1e-7, 1e-8, 1e-9, 0.0}};
}

// The ten range partials of one normal point, P(k), k = 1..10:
//   1-6  range of the orbit with element k varied by its scale minus the
//        range of the nominal orbit (m)
//   7    d(range)/d(pole x) times the scale of parameter 9
//   8    d(range)/d(pole y) times the scale of parameter 13
//   9    d(range)/d(rotation angle) times dt times the scale of parameter 17
//   10   range of the scale-varied orbit minus the range of the base orbit (m)
constexpr int kRangePartials = 10;

struct PointPartials {
  std::array<double, kRangePartials> v{};
  double& P(int k) { return v[static_cast<std::size_t>(k - 1)]; }
  double P(int k) const { return v[static_cast<std::size_t>(k - 1)]; }
};

// Normal points of one pass at most.
constexpr int kPassPointCapacity = 1579;

// Partials of the points of a pass, (i, k) with point i = 1..1579 and
// partial k = 1..10; column k of all points is contiguous.
struct PartialsTable {
  std::array<double, kPassPointCapacity * kRangePartials> v{};
  double& operator()(int i, int k) { return v[static_cast<std::size_t>((k - 1) * kPassPointCapacity + (i - 1))]; }
  double operator()(int i, int k) const {
    return v[static_cast<std::size_t>((k - 1) * kPassPointCapacity + (i - 1))];
  }
  // Stores the ten partials of point i.
  void set_point(int i, const PointPartials& p) {
    for (int k = 1; k <= kRangePartials; ++k) (*this)(i, k) = p.P(k);
  }
  PointPartials point(int i) const {
    PointPartials p;
    for (int k = 1; k <= kRangePartials; ++k) p.P(k) = (*this)(i, k);
    return p;
  }
};

}  // namespace slr
