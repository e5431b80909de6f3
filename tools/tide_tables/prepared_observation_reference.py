#!/usr/bin/python3
"""Independent station displacements of prepared observations for the tests.

    /usr/bin/python3 tools/tide_tables/prepared_observation_reference.py

For each observation (TT epoch, Earth-fixed station) of the test data:
  dUT1  = -8.26e-4 s * sin(2 L) of the one-term zonal table (L of the zonal
          tide theory, centuries from MJD 41000);
  UT1   = TT - 61.184 s + dUT1 (TT - UTC of 1995);
  theta = ERFA gmst82 at UT1;
  the station turned by theta into the equator of date, its solid tide from
  the ERFA Moon and Sun (solid_tide_reference.py) and its ocean loading from
  the test's TiOcSt.KTB waves in Doodson arguments.
Prints dUT1 (days) and the displacement (m), and the displacement of a run
without any tables (diurnal radial correction only, no dUT1).
"""
import math

import erfa
import numpy as np

import lunisolar_positions as lsp
import solid_tide_reference as str_ref

STATIONS = {
    7839: (4194426.396, 1162694.037, 4647246.701),
    7090: (-2389008.0, 5043332.0, -3078526.0),
}
# Ocean loading of the test file: station -> {wave: (amplitude cm, phase deg)}.
OCEAN = {7839: {1: (0.9, 65.0), 4: (0.35, 300.0)}}
OBSERVATIONS = [(49800.30, 7839), (49800.45, 7090), (49802.9, 7839), (49803.61, 7090)]
TT_MINUS_UTC_S = 61.184


def zonal_dut1_s(t):
    tau = (t - 41000.0) / 36525.0
    L = math.radians(239.809655 + 481267.883142 * tau)
    return -8.26e-4 * math.sin(2.0 * L)


def ocean_radial(station, t, theta):
    L, l, lp, F, D = (float(v) for v in lsp.tide_model_arguments(t))
    s, h, p, q = L, L - D, L - l, math.pi / 2
    chi = [2 * theta - 2 * s, 2 * theta - 2 * h, theta - q, theta - 2 * s + q, 2 * theta - 3 * s + p,
           theta - 2 * h + q, 2 * theta, theta - 3 * s + p + q, 2 * s, s - p, 2 * h]
    waves = OCEAN.get(station, {})
    return sum(a / 100.0 * math.cos(chi[w - 1] - math.radians(ph)) for w, (a, ph) in waves.items())


def inertial(station, theta):
    X, Y, Z = STATIONS[station]
    return np.array([math.cos(theta) * X - math.sin(theta) * Y, math.sin(theta) * X + math.cos(theta) * Y, Z])


if __name__ == "__main__":
    for t, station in OBSERVATIONS:
        dut1 = zonal_dut1_s(t)
        theta = erfa.gmst82(2400000.5, t - TT_MINUS_UTC_S / 86400.0 + dut1 / 86400.0)
        pos = inertial(station, theta)
        d = str_ref.displacement(t, pos) + ocean_radial(station, t, theta) * pos / np.linalg.norm(pos)
        theta0 = erfa.gmst82(2400000.5, t - TT_MINUS_UTC_S / 86400.0)
        pos0 = inertial(station, theta0)
        r0 = np.linalg.norm(pos0)
        d0 = -0.0253 * (pos0[1] / r0) * (pos0[2] / r0) * pos0 / r0
        print(f"    {{{t!r}, {station}, {dut1 / 86400.0:.9e}, {d[0]:.7f}, {d[1]:.7f}, {d[2]:.7f}, "
              f"{d0[0]:.10f}, {d0[1]:.10f}, {d0[2]:.10f}}},")
