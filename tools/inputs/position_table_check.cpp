// Whether a table of positions agrees with itself.
#include "position_table_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "initial_elements_command.hpp"
#include "theory_constants.hpp"

namespace slr::example {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180.0;

using Position = std::array<double, 3>;  // km

// Two-body position (km) of classical elements `seconds` after their epoch.
Position two_body_position(const ClassicalElements& el, double seconds) {
  const double n = std::sqrt(kMu / (el.a_km * el.a_km * el.a_km));
  const double M = el.mean_anomaly_deg * kDegree + n * seconds;
  double E = M;
  for (int k = 0; k < 50; ++k) {
    const double step = (E - el.e * std::sin(E) - M) / (1.0 - el.e * std::cos(E));
    E -= step;
    if (std::fabs(step) < 1e-15) break;
  }
  const double x = el.a_km * (std::cos(E) - el.e);
  const double y = el.a_km * std::sqrt(1.0 - el.e * el.e) * std::sin(E);
  const double w = el.perigee_deg * kDegree, i = el.inclination_deg * kDegree, node = el.node_deg * kDegree;
  const double x1 = std::cos(w) * x - std::sin(w) * y, y1 = std::sin(w) * x + std::cos(w) * y;
  const double y2 = std::cos(i) * y1, z2 = std::sin(i) * y1;
  return {std::cos(node) * x1 - std::sin(node) * y2, std::sin(node) * x1 + std::cos(node) * y2, z2};
}

// The two-body orbit of the state at the epoch; a state of no bound orbit
// (a damaged table can give one) stands in by the circular orbit of its
// radius, which gives the method's error its size.
ClassicalElements two_body_orbit(const double r[3], const double v[3]) {
  ClassicalElements el = classical_elements_from_state(r, v, kMu);
  const bool bound = el.a_km > 0.0 && el.e < 0.9 && std::isfinite(el.a_km + el.e + el.inclination_deg + el.node_deg +
                                                                   el.perigee_deg + el.mean_anomaly_deg);
  if (!bound) el = ClassicalElements{std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), 0.0, 45.0, 0.0, 0.0, 0.0};
  return el;
}

double distance_m(const Position& a, const Position& b) {
  return 1000.0 * std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// One position against the polynomial through its neighbours.
struct Verdict {
  double off_m = 0.0;    // distance of the position from the polynomial
  double bound_m = 0.0;  // what the method allows there
  std::size_t first = 0, last = 0;  // the neighbours (indices of the table given)
};

// A table: its times, its positions and the two-body orbit's positions at
// those times at each phase.
struct Table {
  std::vector<double> seconds;
  std::vector<Position> positions;
  std::vector<std::vector<Position>> two_body;  // [phase][position]
};

Table without(const Table& table, std::size_t left_out) {
  Table t = table;
  t.seconds.erase(t.seconds.begin() + static_cast<long>(left_out));
  t.positions.erase(t.positions.begin() + static_cast<long>(left_out));
  for (auto& phase : t.two_body) phase.erase(phase.begin() + static_cast<long>(left_out));
  return t;
}

std::vector<Verdict> judge(const Table& table) {
  const std::size_t n = table.seconds.size();
  const std::size_t m = std::min<std::size_t>(kInterpolationPoints, n - 1);
  std::vector<Verdict> verdicts(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The m nearest others: a window of m + 1 positions around k.
    const std::size_t lo = std::min(k > m / 2 ? k - m / 2 : 0, n - (m + 1));
    std::vector<std::size_t> others;
    for (std::size_t i = lo; i <= lo + m; ++i)
      if (i != k) others.push_back(i);
    // Lagrange weights of the others at the position's own time.
    std::vector<double> weight(others.size());
    double weights_sum = 0.0;
    for (std::size_t a = 0; a < others.size(); ++a) {
      double w = 1.0;
      for (std::size_t b = 0; b < others.size(); ++b)
        if (b != a)
          w *= (table.seconds[k] - table.seconds[others[b]]) / (table.seconds[others[a]] - table.seconds[others[b]]);
      weight[a] = w;
      weights_sum += std::fabs(w);
    }
    auto interpolated = [&](const std::vector<Position>& p) {
      Position out = {0.0, 0.0, 0.0};
      for (std::size_t a = 0; a < others.size(); ++a)
        for (int axis = 0; axis < 3; ++axis) out[axis] += weight[a] * p[others[a]][axis];
      return out;
    };
    double method_m = 0.0;
    for (const auto& phase : table.two_body) method_m = std::fmax(method_m, distance_m(interpolated(phase), phase[k]));
    Verdict& v = verdicts[k];
    v.off_m = distance_m(interpolated(table.positions), table.positions[k]);
    v.bound_m = kMethodErrorFactor * method_m + weights_sum * kTableNoiseM;
    v.first = others.front();
    v.last = others.back();
  }
  return verdicts;
}

bool all_within(const std::vector<Verdict>& verdicts) {
  for (const Verdict& v : verdicts)
    if (!(v.off_m <= v.bound_m)) return false;
  return true;
}

}  // namespace

bool positions_agree_with_a_smooth_orbit(const std::vector<TimedPosition>& points, const double state_km[3],
                                         const double velocity_km_s[3], const std::string& file,
                                         std::string& error) {
  if (points.size() < 3) return true;
  Table table;
  for (const TimedPosition& p : points) {
    table.seconds.push_back(p.seconds);
    table.positions.push_back({p.position_km[0], p.position_km[1], p.position_km[2]});
  }
  const ClassicalElements orbit = two_body_orbit(state_km, velocity_km_s);
  for (int phase = 0; phase < 8; ++phase) {
    ClassicalElements moved = orbit;
    moved.mean_anomaly_deg += 45.0 * phase;
    std::vector<Position> at;
    for (double t : table.seconds) at.push_back(two_body_position(moved, t));
    table.two_body.push_back(at);
  }
  const std::vector<Verdict> verdicts = judge(table);
  if (all_within(verdicts)) return true;

  // The positions over their bound, furthest over first.
  std::vector<std::size_t> over;
  for (std::size_t k = 0; k < verdicts.size(); ++k)
    if (!(verdicts[k].off_m <= verdicts[k].bound_m)) over.push_back(k);
  std::sort(over.begin(), over.end(),
            [&](std::size_t a, std::size_t b) { return verdicts[a].off_m > verdicts[b].off_m; });
  char line[400];
  // The one position whose removal leaves every other within its bound.
  if (points.size() > 3) {
    for (std::size_t c = 0; c < std::min<std::size_t>(over.size(), 12); ++c) {
      const std::size_t k = over[c];
      if (!all_within(judge(without(table, k)))) continue;
      const Verdict& v = verdicts[k];
      std::snprintf(line, sizeof line,
                    "--positions %s line %ld: the position lies %.3f m from the smooth orbit through its %zu "
                    "nearest neighbours (lines %ld-%ld), where the interpolation allows %.3f m: the table "
                    "contradicts itself",
                    file.c_str(), points[k].line, v.off_m, std::min<std::size_t>(kInterpolationPoints, points.size() - 1),
                    points[v.first].line, points[v.last].line, v.bound_m);
      error = line;
      return false;
    }
  }
  std::sort(over.begin(), over.end());
  std::string lines;
  double largest_m = 0.0;
  for (std::size_t c = 0; c < over.size(); ++c) {
    largest_m = std::fmax(largest_m, verdicts[over[c]].off_m);
    if (c < 8) lines += (c == 0 ? "" : ", ") + std::to_string(points[over[c]].line);
  }
  if (over.size() > 8) lines += " and " + std::to_string(over.size() - 8) + " more";
  std::snprintf(line, sizeof line,
                "--positions %s lines %s: the positions lie up to %.3f m from the smooth orbit through their "
                "neighbours, beyond what the interpolation allows: the table contradicts itself",
                file.c_str(), lines.c_str(), largest_m);
  error = line;
  return false;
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
                "it): the table contradicts itself",
                file.c_str(), points[worst].line, distances_km[worst], points.size(), points.front().line,
                points.back().line, kLargestFitDistanceKm, beyond, beyond == 1 ? "position lies" : "positions lie");
  error = line;
  return false;
}

}  // namespace slr::example
