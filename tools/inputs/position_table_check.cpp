// Whether a table of positions agrees with an orbit.
#include "position_table_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "theory_constants.hpp"

namespace slr::example {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180.0;

// Median of a three-dimensional Gaussian distance in units of sigma per axis.
constexpr double kMedianOfGaussianDistance = 1.5382;
// Half the positions further than this from the fitted orbit: no orbit.
constexpr double kLargestMedianDistanceKm = 30.0;

// The reference orbit is fitted until its elements move by less than 1 cm:
// it takes the orbit's motion out of the positions, and what a centimetre
// leaves is as smooth as the orbit itself.
constexpr double kReferenceStepKm = 1e-5;

using Vector = std::array<double, 3>;

double norm(const Vector& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
  return values[middle];
}

// Weights of the least-squares polynomial of degree `degree` through values
// at `times`, for its value and its rate at `at`: value = sum w_value[j]
// y[j], rate = sum w_rate[j] y[j]. False when the normal equations are
// singular.
bool polynomial_weights(const std::vector<double>& times, double at, int degree, std::vector<double>& w_value,
                        std::vector<double>& w_rate) {
  const std::size_t m = times.size();
  const int c = degree + 1;
  double scale = 0.0;
  for (double t : times) scale = std::fmax(scale, std::fabs(t - at));
  if (!(scale > 0.0)) return false;
  // Normal matrix of the monomials in tau = (t - at) / scale, with the
  // right-hand sides e0 and e1 beside it, solved by Gauss-Jordan with
  // partial pivoting. The orbit core's Greville pseudo-inverse is not used
  // here: on these normal matrices (condition some 1e7 where all neighbours
  // lie on one side) its recursion loses digits enough to halve the noise
  // gain at a table's end (2.5 in place of 4.5).
  double N[6][8] = {};
  for (std::size_t j = 0; j < m; ++j) {
    double p[6];
    p[0] = 1.0;
    const double tau = (times[j] - at) / scale;
    for (int i = 1; i < c; ++i) p[i] = p[i - 1] * tau;
    for (int r = 0; r < c; ++r)
      for (int k = 0; k < c; ++k) N[r][k] += p[r] * p[k];
  }
  N[0][c] = 1.0;
  if (c > 1) N[1][c + 1] = 1.0;
  for (int col = 0; col < c; ++col) {
    int pivot = col;
    for (int r = col + 1; r < c; ++r)
      if (std::fabs(N[r][col]) > std::fabs(N[pivot][col])) pivot = r;
    if (!(std::fabs(N[pivot][col]) > 1e-14)) return false;
    for (int k = 0; k < c + 2; ++k) std::swap(N[col][k], N[pivot][k]);
    for (int r = 0; r < c; ++r) {
      if (r == col) continue;
      const double f = N[r][col] / N[col][col];
      for (int k = 0; k < c + 2; ++k) N[r][k] -= f * N[col][k];
    }
  }
  double x0[6], x1[6];
  for (int r = 0; r < c; ++r) {
    x0[r] = N[r][c] / N[r][r];
    x1[r] = N[r][c + 1] / N[r][r];
  }
  w_value.assign(m, 0.0);
  w_rate.assign(m, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    double p = 1.0;
    const double tau = (times[j] - at) / scale;
    for (int i = 0; i < c; ++i) {
      w_value[j] += p * x0[i];
      w_rate[j] += p * x1[i] / scale;
      p *= tau;
    }
  }
  return true;
}

// The residuals judged: time (s), residual (m), run and line of each.
struct Residuals {
  std::vector<double> seconds;
  std::vector<Vector> d;
  std::vector<int> run;
  std::vector<long> line;
};

Residuals without(const Residuals& r, std::size_t left_out) {
  Residuals out = r;
  const long at = static_cast<long>(left_out);
  out.seconds.erase(out.seconds.begin() + at);
  out.d.erase(out.d.begin() + at);
  out.run.erase(out.run.begin() + at);
  out.line.erase(out.line.begin() + at);
  return out;
}

// The neighbours of position k within its run (indices), the window of
// `count` positions nearest it in the order of the table; empty where the
// run is too short to judge.
std::vector<std::size_t> neighbours(const Residuals& r, std::size_t k, int count) {
  std::size_t first = k, last = k;
  while (first > 0 && r.run[first - 1] == r.run[k]) --first;
  while (last + 1 < r.run.size() && r.run[last + 1] == r.run[k]) ++last;
  const std::size_t size = last - first + 1;
  const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(count), size - 1);
  std::vector<std::size_t> out;
  if (m < 6) return out;
  std::size_t lo = k > first + m / 2 ? k - m / 2 : first;
  lo = std::min(lo, last - m);
  for (std::size_t i = lo; i <= lo + m; ++i)
    if (i != k) out.push_back(i);
  return out;
}

int degree_for(std::size_t points) { return std::min<int>(kSmoothingDegree, static_cast<int>(points) - 3); }

struct Verdict {
  double off_m = 0.0;    // from the neighbours' polynomial
  double gain = 0.0;     // of the noise
  double bound_m = INFINITY;
  bool judged = false;
  std::size_t first = 0, last = 0;  // the neighbours
  int count = 0;
};

struct Judgement {
  std::vector<Verdict> verdicts;
  double sigma_m = 0.0;
  bool all_within = true;
};

// Each position against its neighbours' polynomial, and the table's sigma
// (median of difference / gain), without the allowances.
Judgement differences(const Residuals& r) {
  Judgement out;
  out.verdicts.resize(r.seconds.size());
  std::vector<double> normalised;
  for (std::size_t k = 0; k < r.seconds.size(); ++k) {
    const std::vector<std::size_t> others = neighbours(r, k, kNeighbours);
    if (others.empty()) continue;
    std::vector<double> times;
    for (std::size_t i : others) times.push_back(r.seconds[i]);
    std::vector<double> w, w_rate;
    if (!polynomial_weights(times, r.seconds[k], degree_for(others.size()), w, w_rate)) continue;
    Vector predicted = {0.0, 0.0, 0.0};
    double sum_w2 = 0.0;
    for (std::size_t j = 0; j < others.size(); ++j) {
      for (int axis = 0; axis < 3; ++axis) predicted[axis] += w[j] * r.d[others[j]][axis];
      sum_w2 += w[j] * w[j];
    }
    Verdict& v = out.verdicts[k];
    v.off_m = norm({r.d[k][0] - predicted[0], r.d[k][1] - predicted[1], r.d[k][2] - predicted[2]});
    v.gain = std::sqrt(1.0 + sum_w2);
    v.judged = true;
    v.first = others.front();
    v.last = others.back();
    v.count = static_cast<int>(others.size());
    normalised.push_back(v.off_m / v.gain);
  }
  out.sigma_m = median(normalised) / kMedianOfGaussianDistance;
  return out;
}

// The allowances. A damaged position moves the polynomials of the
// neighbours it belongs to, and in a short table these are half its
// positions: the sigma taken is the smaller of the table's and that of
// the table without its position furthest off (relative to its gain).
Judgement judge(const Residuals& r) {
  Judgement out = differences(r);
  std::size_t worst = r.seconds.size();
  double worst_ratio = -1.0;
  for (std::size_t k = 0; k < out.verdicts.size(); ++k) {
    const Verdict& v = out.verdicts[k];
    if (v.judged && v.off_m / v.gain > worst_ratio) {
      worst_ratio = v.off_m / v.gain;
      worst = k;
    }
  }
  if (worst < r.seconds.size()) out.sigma_m = std::fmin(out.sigma_m, differences(without(r, worst)).sigma_m);
  for (Verdict& v : out.verdicts) {
    if (!v.judged) continue;
    v.bound_m = v.gain * (kScatterFactor * out.sigma_m + kFloorM);
    if (!(v.off_m <= v.bound_m)) out.all_within = false;
  }
  return out;
}

// Positions of the intermediate orbit of `el` at TT seconds from the epoch.
std::vector<Vector> orbit_positions(const ClassicalElements& el, double origin_s, const std::vector<double>& seconds) {
  std::vector<double> from_origin;
  for (double t : seconds) from_origin.push_back(t - origin_s);
  return intermediate_orbit_positions(orbit_elements_of(el), from_origin);
}

std::string lines_of(const std::vector<TimedPosition>& points) {
  return "lines " + std::to_string(points.front().line) + "-" + std::to_string(points.back().line);
}

// The reference orbit: the intermediate orbit through the state of the
// Lagrange polynomial in the middle of the epoch's run, fitted to the
// positions within a revolution of that state, then to all positions within
// reach.
bool fit_reference_orbit(const std::vector<TimedPosition>& points, const EpochPlace& place,
                         const std::string& file, TableOrbit& orbit, std::string& error) {
  const std::string no_orbit = "--positions " + file + ": the positions do not follow an orbit about the flattened Earth";
  // Ten positions of the epoch's run around the epoch.
  std::vector<std::size_t> run;
  for (std::size_t k = 0; k < points.size(); ++k)
    if (place.run[k] == place.epoch_run) run.push_back(k);
  if (run.size() < static_cast<std::size_t>(kInterpolationPoints)) {
    error = no_orbit + " (fewer than " + std::to_string(kInterpolationPoints) + " positions in a row around the epoch)";
    return false;
  }
  std::size_t nearest = 0;
  for (std::size_t i = 0; i < run.size(); ++i)
    if (std::fabs(points[run[i]].seconds) < std::fabs(points[run[nearest]].seconds)) nearest = i;
  const std::size_t first = std::min(nearest > static_cast<std::size_t>(kInterpolationPoints / 2)
                                         ? nearest - kInterpolationPoints / 2
                                         : 0,
                                     run.size() - kInterpolationPoints);
  double t[kInterpolationPoints];
  for (int k = 0; k < kInterpolationPoints; ++k) t[k] = points[run[first + static_cast<std::size_t>(k)]].seconds;
  const double middle_s = t[kInterpolationPoints / 2];
  double r[3], v[3];
  for (int axis = 0; axis < 3; ++axis) {
    double y[kInterpolationPoints];
    for (int k = 0; k < kInterpolationPoints; ++k)
      y[k] = points[run[first + static_cast<std::size_t>(k)]].position_km[axis];
    lagrange_value_and_derivative(t, y, kInterpolationPoints, middle_s, r[axis], v[axis]);
  }
  std::string unused;
  const auto through = elements_through_state(r, v, unused);
  ClassicalElements start = through ? *through : classical_elements_from_state(r, v, kMu);
  if (!(start.a_km > kEarthRadius && start.e < 0.9 && start.a_km * (1.0 - start.e) > kEarthRadius)) {
    error = no_orbit + " (their state at line " + std::to_string(points[run[first + kInterpolationPoints / 2]].line) +
            " is that of no orbit above the Earth's surface)";
    return false;
  }
  const double period_s = 2.0 * kPi * std::sqrt(start.a_km * start.a_km * start.a_km / kMu);
  const double reach_s = std::fmax(86400.0, 2.0 * period_s);
  orbit.origin_s = middle_s;
  orbit.positions.clear();
  orbit.run.clear();
  std::vector<TimedPosition> near;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (std::fabs(points[k].seconds) <= reach_s) {
      orbit.positions.push_back(points[k]);
      orbit.run.push_back(place.run[k]);
    }
    if (std::fabs(points[k].seconds - middle_s) <= period_s) near.push_back(points[k]);
  }
  ClassicalElements el = start;
  for (const std::vector<TimedPosition>* set : {&near, &orbit.positions}) {
    std::vector<TimedPosition> shifted = *set;
    for (TimedPosition& p : shifted) p.seconds -= middle_s;
    double rms_km = 0.0;
    std::string why;
    const auto fitted = elements_fitted_to_positions(el, shifted, rms_km, why, nullptr, kReferenceStepKm);
    if (!fitted) {
      error = no_orbit + " (the fit of an orbit to " + lines_of(*set) + " does not converge)";
      return false;
    }
    el = *fitted;
  }
  orbit.elements = el;
  std::vector<double> seconds;
  for (const TimedPosition& p : orbit.positions) seconds.push_back(p.seconds);
  const std::vector<Vector> at = orbit_positions(el, middle_s, seconds);
  orbit.residual_m.resize(at.size());
  std::vector<double> distances_km;
  for (std::size_t k = 0; k < at.size(); ++k) {
    for (int axis = 0; axis < 3; ++axis)
      orbit.residual_m[k][axis] = (orbit.positions[k].position_km[axis] - at[k][axis]) * 1000.0;
    distances_km.push_back(norm(orbit.residual_m[k]) / 1000.0);
  }
  const double median_km = median(distances_km);
  if (!(median_km <= kLargestMedianDistanceKm)) {
    char line[300];
    std::snprintf(line, sizeof line,
                  " (half of %s lie %.3f km or more from the orbit fitted to them, where a real orbit's "
                  "perturbations reach %.0f km)",
                  lines_of(orbit.positions).c_str(), median_km, kLargestMedianDistanceKm);
    error = no_orbit + line;
    return false;
  }
  return true;
}

}  // namespace

bool epoch_lies_among_the_positions(const std::vector<TimedPosition>& points, const std::string& file,
                                    EpochPlace& place, std::string& error) {
  const std::size_t n = points.size();
  std::vector<double> steps;
  for (std::size_t k = 1; k < n; ++k) steps.push_back(points[k].seconds - points[k - 1].seconds);
  place.spacing_s = median(steps);
  place.run.assign(n, 0);
  for (std::size_t k = 1; k < n; ++k)
    place.run[k] = place.run[k - 1] + (steps[k - 1] > kGapSpacings * place.spacing_s ? 1 : 0);
  std::size_t nearest = 0;
  for (std::size_t k = 1; k < n; ++k)
    if (std::fabs(points[k].seconds) < std::fabs(points[nearest].seconds)) nearest = k;
  const double distance_s = std::fabs(points[nearest].seconds);
  const std::string where = "--positions " + file + ": ";
  char line[400];
  std::size_t after = 0;
  while (after < n && points[after].seconds < 0.0) ++after;
  if (distance_s > place.spacing_s && after > 0 && after < n && place.run[after] != place.run[after - 1]) {
    const TimedPosition& before_gap = points[after - 1];
    const TimedPosition& after_gap = points[after];
    std::snprintf(line, sizeof line,
                  "the epoch lies in a gap of the table, %.0f s from the nearest position: none between line %ld "
                  "(%.0f s before the epoch) and line %ld (%.0f s after it), where the positions lie %.0f s apart; "
                  "the state at the epoch needs positions within a step of it",
                  distance_s, before_gap.line, -before_gap.seconds, after_gap.line, after_gap.seconds,
                  place.spacing_s);
    error = where + line;
    return false;
  }
  place.epoch_run = place.run[nearest];
  std::size_t first = nearest, last = nearest;
  while (first > 0 && place.run[first - 1] == place.epoch_run) --first;
  while (last + 1 < n && place.run[last + 1] == place.epoch_run) ++last;
  if (last - first + 1 < static_cast<std::size_t>(kInterpolationPoints)) {
    std::snprintf(line, sizeof line,
                  "the epoch lies among the %zu positions of lines %ld-%ld, between gaps of the table; the state at "
                  "the epoch needs %d in a row",
                  last - first + 1, points[first].line, points[last].line, kInterpolationPoints);
    error = where + line;
    return false;
  }
  std::size_t earlier = 0, later = 0;
  for (std::size_t k = first; k <= last; ++k) (points[k].seconds < 0.0 ? earlier : later)++;
  place.centred = earlier >= static_cast<std::size_t>(kInterpolationPoints / 2) &&
                  later >= static_cast<std::size_t>(kInterpolationPoints / 2);
  return true;
}

bool positions_agree_with_an_orbit(const std::vector<TimedPosition>& points, const EpochPlace& place,
                                   const std::string& file, TableOrbit& orbit, std::string& error) {
  if (!fit_reference_orbit(points, place, file, orbit, error)) return false;
  Residuals table;
  for (std::size_t k = 0; k < orbit.positions.size(); ++k) {
    table.seconds.push_back(orbit.positions[k].seconds);
    table.d.push_back(orbit.residual_m[k]);
    table.run.push_back(orbit.run[k]);
    table.line.push_back(orbit.positions[k].line);
  }
  const Judgement judgement = judge(table);
  orbit.sigma_m = judgement.sigma_m;
  if (judgement.all_within) return true;

  const std::vector<Verdict>& verdicts = judgement.verdicts;
  auto over = [&](std::size_t k) { return verdicts[k].judged && !(verdicts[k].off_m <= verdicts[k].bound_m); };
  auto ratio = [&](std::size_t k) { return verdicts[k].judged ? verdicts[k].off_m / verdicts[k].bound_m : 0.0; };
  // Candidates: the positions over their allowance and their neighbours,
  // furthest over first.
  std::vector<std::size_t> candidates;
  for (std::size_t k = 0; k < verdicts.size(); ++k) {
    if (!over(k)) continue;
    for (std::size_t i = verdicts[k].first; i <= verdicts[k].last; ++i) candidates.push_back(i);
    candidates.push_back(k);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return ratio(a) > ratio(b); });
  char line[500];
  // First the candidates whose removal clears the rest against the orbit
  // as fitted; then, where none does (in a short or sparse table the
  // damaged position bends the fitted orbit beyond what the polynomials
  // follow), the first few with the orbit fitted again.
  std::vector<std::size_t> tries;
  for (std::size_t c = 0; c < std::min<std::size_t>(candidates.size(), 40); ++c)
    if (verdicts[candidates[c]].judged && judge(without(table, candidates[c])).all_within)
      tries.push_back(candidates[c]);
  if (tries.empty())
    for (std::size_t c = 0; c < std::min<std::size_t>(candidates.size(), 8); ++c)
      if (verdicts[candidates[c]].judged) tries.push_back(candidates[c]);
  for (std::size_t k : tries) {
    // The orbit fitted again without it: the rest must agree with that
    // orbit as well, and the position is measured against it and the
    // scatter of the rest.
    std::vector<TimedPosition> rest;
    EpochPlace rest_place = place;
    rest_place.run.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i].line == table.line[k]) continue;
      rest.push_back(points[i]);
      rest_place.run.push_back(place.run[i]);
    }
    TableOrbit refit;
    std::string unused;
    if (!fit_reference_orbit(rest, rest_place, file, refit, unused)) continue;
    Residuals again = table;
    const std::vector<Vector> at = orbit_positions(refit.elements, refit.origin_s, table.seconds);
    for (std::size_t i = 0; i < at.size(); ++i)
      for (int axis = 0; axis < 3; ++axis)
        again.d[i][axis] = (orbit.positions[i].position_km[axis] - at[i][axis]) * 1000.0;
    const Judgement others = judge(without(again, k));
    if (!others.all_within) continue;
    const Verdict v = differences(again).verdicts[k];
    const double bound_m = v.gain * (kScatterFactor * others.sigma_m + kFloorM);
    if (!(v.off_m > bound_m)) continue;
    std::snprintf(line, sizeof line,
                  "--positions %s line %ld: the position lies %.3f m from the smooth orbit through its %d nearest "
                  "neighbours (lines %ld-%ld), where the table's scatter allows %.3f m: the table contradicts itself",
                  file.c_str(), table.line[k], v.off_m, v.count, table.line[v.first], table.line[v.last], bound_m);
    error = line;
    return false;
  }
  std::string lines;
  std::size_t count = 0;
  double largest_m = 0.0;
  for (std::size_t k = 0; k < verdicts.size(); ++k) {
    if (!over(k)) continue;
    largest_m = std::fmax(largest_m, verdicts[k].off_m);
    if (count < 8) lines += (count == 0 ? "" : ", ") + std::to_string(table.line[k]);
    ++count;
  }
  if (count > 8) lines += " and " + std::to_string(count - 8) + " more";
  std::snprintf(line, sizeof line,
                "--positions %s %s %s: the %s up to %.3f m from the smooth orbit through %s neighbours, beyond what "
                "the table's scatter allows: the table contradicts itself",
                file.c_str(), count == 1 ? "line" : "lines", lines.c_str(),
                count == 1 ? "position lies" : "positions lie", largest_m, count == 1 ? "its" : "their");
  error = line;
  return false;
}

void state_from_table_orbit(const TableOrbit& orbit, const EpochPlace& place, double position_km[3],
                            double velocity_km_s[3], long& first_line, long& last_line) {
  // The 13 positions of the epoch's run nearest the epoch.
  std::vector<std::size_t> run;
  for (std::size_t k = 0; k < orbit.positions.size(); ++k)
    if (orbit.run[k] == place.epoch_run) run.push_back(k);
  std::size_t nearest = 0;
  for (std::size_t i = 0; i < run.size(); ++i)
    if (std::fabs(orbit.positions[run[i]].seconds) < std::fabs(orbit.positions[run[nearest]].seconds)) nearest = i;
  const std::size_t count = std::min<std::size_t>(kNeighbours + 1, run.size());
  std::size_t first = nearest > count / 2 ? nearest - count / 2 : 0;
  first = std::min(first, run.size() - count);
  std::vector<double> times;
  for (std::size_t i = first; i < first + count; ++i) times.push_back(orbit.positions[run[i]].seconds);
  std::vector<double> w, w_rate;
  polynomial_weights(times, 0.0, degree_for(count), w, w_rate);
  // The orbit's state at the epoch: positions 5 s and 10 s around it,
  // combined so that the error of order (n dt)^2 cancels.
  const std::vector<Vector> at = orbit_positions(orbit.elements, orbit.origin_s, {0.0, -5.0, 5.0, -10.0, 10.0});
  for (int axis = 0; axis < 3; ++axis) {
    double value_m = 0.0, rate_m_s = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
      value_m += w[j] * orbit.residual_m[run[first + j]][axis];
      rate_m_s += w_rate[j] * orbit.residual_m[run[first + j]][axis];
    }
    const double d5 = (at[2][axis] - at[1][axis]) / 10.0, d10 = (at[4][axis] - at[3][axis]) / 20.0;
    position_km[axis] = at[0][axis] + value_m / 1000.0;
    velocity_km_s[axis] = (4.0 * d5 - d10) / 3.0 + rate_m_s / 1000.0;
  }
  first_line = orbit.positions[run[first]].line;
  last_line = orbit.positions[run[first + count - 1]].line;
}

void state_from_fitted_orbit(const TableOrbit& orbit, const EpochPlace& place, double epoch_utc_mjd,
                             StateFromPositions& state) {
  double r[3], v[3], r_fixed[3], v_fixed[3];
  state_from_table_orbit(orbit, place, r, v, state.first_line, state.last_line);
  theory_frame_to_earth_fixed(epoch_utc_mjd, r, v, r_fixed, v_fixed);
  for (int k = 0; k < 3; ++k) {
    state.position_m[k] = r_fixed[k] * 1000.0;
    state.velocity_m_s[k] = v_fixed[k] * 1000.0;
  }
  state.velocity_spread_m_s = 0.0;
  state.from_fitted_orbit = true;
}

bool fit_agrees_with_the_positions(const std::vector<TimedPosition>& points, const std::vector<double>& distances_km,
                                   const std::string& file, std::string& error) {
  std::size_t worst = 0, beyond = 0;
  for (std::size_t k = 0; k < distances_km.size(); ++k) {
    if (!(distances_km[k] <= kLargestFitDistanceKm)) ++beyond;
    if (!(distances_km[k] <= distances_km[worst])) worst = k;
  }
  if (beyond == 0) return true;
  char line[400];
  std::snprintf(line, sizeof line,
                "--positions %s line %ld: the position lies %.3f km from the orbit fitted to the %zu positions "
                "within a revolution of the epoch (lines %ld-%ld), where the fit allows %.0f km (%zu %s beyond "
                "it): the positions do not follow an orbit about the flattened Earth",
                file.c_str(), points[worst].line, distances_km[worst], points.size(), points.front().line,
                points.back().line, kLargestFitDistanceKm, beyond, beyond == 1 ? "position lies" : "positions lie");
  error = line;
  return false;
}

}  // namespace slr::example
