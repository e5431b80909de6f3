"""Design rows of the range adjustment, shared by the reference scripts.

A row holds the range change (m) per scaled parameter: elements 1-6, Ct
through the first angle (7), scale (8), pole x (9) with its dt, dt^2, dt^3
terms (10-12), pole y (13-16), rotation angle (17-19). The scales are the
program's constant parameter scale table.
"""
import math

FULL_TURN = 2 * math.pi
SCALES = [1e-11, 1e-5, 0.002, 1e-5, 1e-5, 1e-5, 1e-8, 0.1, 1e-7, 1e-8, 1e-9, 1e-10, 1e-7, 1e-8,
          1e-9, 1e-10, 1e-7, 1e-8, 1e-9, 0.0]


def adjusted_scales(variant):
    """Scales of the parameters of an adjustment variant, 0 for the others."""
    taken = set(range(1, 7))
    if variant >= 1: taken |= {9, 13, 17}
    if variant >= 2: taken |= {10, 14}
    if variant >= 3: taken |= {7}
    if variant >= 4: taken |= {8}
    if variant >= 5: taken |= {18}
    return [SCALES[j - 1] if j in taken else 0.0 for j in range(1, 21)]


def design_row(p, t, adjusted, T0, t_ref):
    """Design row (20 columns) of a point at t (MJD) with partials p[0..9];
    T0 is the start of the interval, t_ref the reference epoch of the pole
    and rotation polynomials; columns of idle parameters are zero."""
    dt = t - t_ref
    powers = [dt, dt * dt, dt * dt * dt]
    ratio = adjusted[6] / adjusted[3]
    row = [0.0] * 20
    row[0:6] = p[0:6]
    row[6] = p[3] * FULL_TURN * ratio * (t - T0) ** 2
    row[7] = p[9]
    row[8], row[12], row[16] = p[6], p[7], p[8]
    for k in range(1, 4):
        row[8 + k] = p[6] * powers[k - 1] * adjusted[8 + k] / SCALES[8]
        row[12 + k] = p[7] * powers[k - 1] * adjusted[12 + k] / SCALES[12]
        row[16 + k] = p[8] * powers[k - 1] * adjusted[16 + k] / SCALES[16]
    return [r if a != 0.0 else 0.0 for r, a in zip(row, adjusted)]
