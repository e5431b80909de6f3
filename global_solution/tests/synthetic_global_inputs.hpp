// Synthetic inputs of a globsol run for the tests: ZEKLQAW.DAT written with
// the orbit improvement's own writer, STNQAW.KTB and ZEKINIT.DAT.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "earth_models/station_file.hpp"
#include "improvement/improvement_outputs.hpp"
#include "prediction/initial_elements_file.hpp"
#include "testing/temp_directory.hpp"

namespace slr::testing {

struct SyntheticPoint {
  std::int16_t station = 0;
  double epoch = 0.0;  // MJD
  double oc = 0.0;     // O-C, metres
  std::array<double, 10> partials{};
  std::array<double, 3> station_partials{};
};

struct SyntheticInterval {
  double start = 0.0, end = 0.0, t0 = 0.0;  // MJD
  double min_oc = -1.0, max_oc = 1.0, sigma = 0.01;  // window and statistics of the header
  std::int16_t stations = 0;
  std::vector<SyntheticPoint> points;
  IntervalResultsRecord results;
};

// Writes ZEKLQAW.DAT: per interval the header, its points, the terminator
// (whose last three values are the window and sigma) and the results.
inline void write_residual_file(const std::vector<SyntheticInterval>& intervals,
                                const std::string& name = "ZEKLQAW.DAT") {
  ResidualPartialsFile file;
  file.create(name);
  for (const SyntheticInterval& in : intervals) {
    file.start_interval();
    const auto n = static_cast<std::int16_t>(in.points.size());
    file.hold_header(interval_header(n, in.stations, in.start, in.end, in.t0, in.min_oc, in.max_oc, in.sigma));
    for (std::size_t k = 0; k < in.points.size(); ++k) {
      const SyntheticPoint& p = in.points[k];
      NormalPointRecord r;
      r.point_number = static_cast<std::int16_t>(k + 1);
      r.station = p.station;
      r.epoch = p.epoch;
      r.residual_m = p.oc;
      r.partials = p.partials;
      r.station_partials = p.station_partials;
      file.hold_point(r);
    }
    const SyntheticPoint last = in.points.empty() ? SyntheticPoint{} : in.points.back();
    file.append_block(point_terminator(n, last.epoch, last.oc, last.partials, in.min_oc, in.max_oc, in.sigma),
                      in.results);
  }
  file.close();
}

struct SyntheticStation {
  std::int16_t number;
  double x, y, z;
  std::int16_t status;
};

inline void write_station_file_of(const std::vector<SyntheticStation>& stations,
                                  const std::string& title = " S : Epoch 49718") {
  StationTable table;
  for (const SyntheticStation& s : stations) {
    StationRecord& r = table.records[table.count++];
    r.number = s.number;
    r.x_m = s.x;
    r.y_m = s.y;
    r.z_m = s.z;
    r.laser_type_flag = 1;
    r.status_flag = s.status;
  }
  write_station_file(title, table, StationLineForm::kWithName);
}

// ZEKINIT.DAT with an improved set: a = 12270 km (parameter 8 of the
// improved vector; the nominal one says 12000 km), p = 1.3 (p0 = 1.0),
// mass 407 kg, area 0.2827 m^2.
inline void write_initial_elements(double p = 1.3, double cr = 1.13) {
  InitialElementsContent c;
  c.x[7] = 12000.0;
  c.z[7] = 12270.0;
  c.nominal.T0 = 49777.0;
  c.nominal.n = 6.38757;
  c.improved = c.nominal;
  c.p0 = 1.0;
  c.p = p;
  c.M = 407.0;
  c.A = 0.2827;
  c.Cr = cr;
  c.improvement_counter = 1;
  write_text("ZEKINIT.DAT", "");
  write_initial_elements_file(c);
}

// A station of a synthetic network: number, file status (-1: not in the
// station file), coordinates.
struct NetworkStation {
  std::int16_t number;
  int status;
  double x, y, z;
};

// Points of one station in one interval: `passes` passes of 12 points,
// 2 minutes apart. Partials and O-C from closed forms of the running point
// number q, so that an independent program can build the same points; the
// O-C is g . y_true (over the parameter layout the run will choose) plus
// `noise` * sin(1.7 q + 0.3).
struct Generator {
  std::vector<double> y_true;  // 1-based through at(k)
  double noise = 0.0;
  bool without_radiation_pressure = false;  // scale p = 0: every Cr partial is 0
  int q = 0;
  double at(int k) const { return y_true[static_cast<std::size_t>(k - 1)]; }

  void add(SyntheticInterval& in, int j, int station_index, std::int16_t number, int passes, int coordinate_base,
           int ct, int cr) {
    for (int p = 0; p < passes; ++p)
      for (int k = 0; k < 12; ++k, ++q) {
        SyntheticPoint point;
        point.station = number;
        point.epoch = in.start + 0.2 + 1.3 * p + 0.37 * station_index + k * (2.0 / 1440.0);
        for (int i = 0; i < 10; ++i) point.partials[i] = std::cos(q * (0.11 + 0.173 * i) + 0.5 * i + j);
        if (without_radiation_pressure) point.partials[9] = 0.0;
        const double az = 0.05 * q + station_index, el = 0.3 + 0.4 * std::sin(0.021 * q);
        point.station_partials = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
        double oc = 0.0;
        for (int i = 1; i <= 6; ++i) oc += point.partials[i - 1] * at(6 * (j - 1) + i);
        if (coordinate_base > 0)
          for (int i = 1; i <= 3; ++i) oc += point.station_partials[i - 1] * at(coordinate_base + i);
        const double dt = point.epoch - in.t0;
        oc += point.partials[3] * 2.0 * 3.141592653589793 * 1e-3 * dt * dt * at(ct);
        oc += point.partials[9] * at(cr);
        point.oc = oc + noise * std::sin(1.7 * q + 0.3);
        in.points.push_back(point);
      }
  }
};

}  // namespace slr::testing
