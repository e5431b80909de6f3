#!/usr/bin/python3
"""EphemAll.jpl for the example: a planetary and lunar ephemeris file in the
record layout lusfit reads (JPL DE200 without the nutation block), fitted
to ERFA's analytical ephemerides; by default over the example's span (1994
December - 1995 May), or over the span given.

Run with Debian's interpreter /usr/bin/python3 (numpy and erfa):

    /usr/bin/python3 make_ephemeris.py OUT_DIR [REPORT_FILE [FIRST_MJD LAST_MJD]]

OUT_DIR      receives EphemAll.jpl (the name lusfit finds in its working
             directory for its fixed path d:\\EphJpl\\EphemAll.jpl)
REPORT_FILE  receives the fit report and the reference table (default:
             the example's report, tools/example_data/ephemeris_report.txt)
FIRST_MJD, LAST_MJD
             the days (MJD, whole or not, or a date YYYY-MM-DD for its
             0h: 1995-03-01 is MJD 49777) the file must cover: its records
             run from the record of DE200's 32-day grid that holds FIRST_MJD
             to the one that holds LAST_MJD. lusfit needs the first data day
             of ZEKL.DAT to at least four days after the last one. The span
             must lie within 1900-01-01 (MJD 15020) and 2050-01-01 (MJD
             69807), what the sources below are made for (epv00 1900-2100,
             Standish's Pluto 1800-2050); another span is refused with one
             line. Without it: the example's six records (below).

File layout. Records of 745 little-endian doubles (5960 bytes) without a
header; each covers 32 days. Double 1 is the Julian Date of the record's
start; doubles 2-745 hold the Chebyshev coefficients of eleven bodies in
DE200's order, counts and sub-interval lengths (table BODIES below): within a
body's block, sub-interval e holds x, y, z, each as n coefficients of degrees
0 .. n-1. Positions in km, in the frame of the mean equator and equinox of
J2000.0; time argument TDB.

Coverage. The record starts lie on DE200's own 32-day grid (JD 2305424.5 +
32 k). The example's file has six records from MJD 49680 (1994-12-16) to MJD 49872 (1995-05-19),
which hold the example's normal points (March 1995, MJD 49777-49808) and
lusfit's intervals with a margin of about 90 days before and 60 days after.

Sources (ERFA, the positions taken at the record's time argument as TDB;
moon98 wants TT, 1.7 ms apart, under 2 m of lunar motion):
- Moon (geocentric): erfa.moon98 (Meeus; 6 km rms from ELP/MPP02).
- Sun (barycentric): erfa.epv00, barycentric minus heliocentric Earth.
- Earth-Moon barycentre: erfa.epv00 barycentric Earth + k Moon, with
  k = mu / (1 + mu), mu = 0.012300034 (DE200's Moon / Earth mass ratio), so
  that Sun - barycentre + k Moon is exactly ERFA's geocentric Sun.
- Mercury, Venus, Mars, Jupiter, Saturn, Uranus, Neptune: erfa.plan94
  heliocentric plus the barycentric Sun (errors of plan94: hundreds of km
  to 700000 km; lusfit does not use these bodies).
- Pluto: a Keplerian orbit from Standish's approximate elements (1800-2050,
  below), plus the barycentric Sun; good to a few hundred thousand km at
  best; not used by lusfit.
epv00 and moon98 give the BCRS / GCRS axes; they are turned to the mean
equator and equinox of J2000.0 by the IAU 2000 frame bias matrix (erfa.bp00,
about 23 mas) as DE200's frame is; plan94 is already in it.

Fit. For every body, record and sub-interval, the n coefficients of each
component interpolate the positions at the n Chebyshev-Lobatto points
cos(pi k / (n - 1)) of the sub-interval; the end points are nodes, so the
positions of neighbouring sub-intervals and records join exactly (to the
rounding of the coefficients). The report compares the file's series with
ERFA every 0.01 day over the whole coverage (position and the velocity of
the derivative series) and lists reference positions at chosen epochs,
straight from ERFA, for the tests of the reader.

Deterministic: the same numpy and erfa give the same bytes.
"""

import math
import os
import struct
import sys

import tool_command_line

if __name__ == "__main__":
    # -h / --help before the modules a missing install would stop at.
    tool_command_line.answer_help(__doc__)

try:
    import erfa
    import numpy as np
    from numpy.polynomial import chebyshev as C
except ImportError as missing:
    tool_command_line.missing_modules("make_ephemeris", missing,
                                      "apt-get install python3-erfa python3-numpy")

AU_KM = 149597870.7          # ERFA's astronomical unit (IAU 2012), km
MU = 0.012300034             # Moon / Earth mass ratio of DE200
K = MU / (1.0 + MU)
JD_MJD0 = 2400000.5
RECORD_DAYS = 32
RECORD_DOUBLES = 745
DE200_GRID_START_MJD = 2305424.5 - JD_MJD0   # first record start of DE200
FIRST_RECORD_MJD = 49680.0   # the example's coverage: six records
RECORDS = 6
# What the sources serve: 1900-01-01 to 2050-01-01 (epv00 is made for
# 1900-2100, Standish's Pluto elements for 1800-2050).
SOURCE_FIRST_MJD = 15020.0
SOURCE_LAST_MJD = 69807.0

# name, first coefficient (1-based double of the record), coefficients per
# component n, days per sub-interval L, sub-intervals per record
BODIES = [
    ("Mercury", 2, 12, 8, 4),
    ("Venus", 146, 12, 32, 1),
    ("Earth-Moon barycentre", 182, 15, 16, 2),
    ("Mars", 272, 10, 32, 1),
    ("Jupiter", 302, 9, 32, 1),
    ("Saturn", 329, 8, 32, 1),
    ("Uranus", 353, 8, 32, 1),
    ("Neptune", 377, 6, 32, 1),
    ("Pluto", 395, 6, 32, 1),
    ("Moon (geocentric)", 413, 12, 4, 8),
    ("Sun", 701, 15, 32, 1),
]

# Pluto: Standish, "Keplerian Elements for Approximate Positions of the
# Major Planets" (JPL SSD), Table 1 (1800-2050): heliocentric elements
# referred to the mean ecliptic and equinox of J2000.0, and their rates per
# Julian century: a (au), e, I, L, longitude of perihelion, longitude of
# the ascending node (degrees).
PLUTO_ELEMENTS = (39.48211675, 0.24882730, 17.14001206, 238.92903833, 224.06891629, 110.30393684)
PLUTO_RATES = (-0.00031596, 0.00005170, 0.00004818, 145.20780515, -0.04062942, -0.01183482)
OBLIQUITY_J2000 = 84381.448 / 3600.0 * math.pi / 180.0

# Epochs (MJD) of the reference table: a record start, record and Moon
# sub-interval boundaries, epochs inside the example's span, and one in
# the last record after its start.
REFERENCE_EPOCHS = [49680.0, 49712.0, 49775.999, 49777.37, 49792.0, 49800.0665625,
                    49808.95, 49840.0, 49871.75]

FRAME_BIAS = erfa.bp00(2451545.0, 0.0)[0]


def to_j2000(vectors):
    """BCRS/GCRS vectors (rows) to the mean equator and equinox of J2000.0."""
    return vectors @ FRAME_BIAS.T


def sun_barycentric(mjd):
    h, b = erfa.epv00(JD_MJD0, mjd)
    return to_j2000((b["p"] - h["p"]) * AU_KM)


def earth_barycentric(mjd):
    _, b = erfa.epv00(JD_MJD0, mjd)
    return to_j2000(b["p"] * AU_KM)


def moon_geocentric(mjd):
    return to_j2000(erfa.moon98(JD_MJD0, mjd)["p"] * AU_KM)


def sun_geocentric(mjd):
    h, _ = erfa.epv00(JD_MJD0, mjd)
    return to_j2000(-h["p"] * AU_KM)


def pluto_heliocentric(mjd):
    T = (mjd - 51544.5) / 36525.0
    a, e, inc, L, peri, node = (np.asarray(c) + r * T for c, r in zip(PLUTO_ELEMENTS, PLUTO_RATES))
    inc, L, peri, node = (np.radians(v) for v in (inc, L, peri, node))
    w = peri - node
    M = np.remainder(L - peri + math.pi, 2 * math.pi) - math.pi
    E = M + e * np.sin(M)
    for _ in range(30):
        E = E - (E - e * np.sin(E) - M) / (1 - e * np.cos(E))
    xp = a * (np.cos(E) - e)
    yp = a * np.sqrt(1 - e * e) * np.sin(E)
    cw, sw, cn, sn, ci, si = np.cos(w), np.sin(w), np.cos(node), np.sin(node), np.cos(inc), np.sin(inc)
    x = (cw * cn - sw * sn * ci) * xp + (-sw * cn - cw * sn * ci) * yp
    y = (cw * sn + sw * cn * ci) * xp + (-sw * sn + cw * cn * ci) * yp
    z = (sw * si) * xp + (cw * si) * yp
    ce, se = math.cos(OBLIQUITY_J2000), math.sin(OBLIQUITY_J2000)
    return np.stack([x, ce * y - se * z, se * y + ce * z], axis=-1) * AU_KM


def body_position(index, mjd):
    """Position (km) of body 1..11 at the epochs mjd (array), rows x y z."""
    mjd = np.atleast_1d(np.asarray(mjd, dtype=float))
    if index == 3:
        return earth_barycentric(mjd) + K * moon_geocentric(mjd)
    if index == 10:
        return moon_geocentric(mjd)
    if index == 11:
        return sun_barycentric(mjd)
    if index == 9:
        return pluto_heliocentric(mjd) + sun_barycentric(mjd)
    planet = {1: 1, 2: 2, 4: 4, 5: 5, 6: 6, 7: 7, 8: 8}[index]
    return erfa.plan94(JD_MJD0, mjd, planet)["p"] * AU_KM + sun_barycentric(mjd)


def lobatto_nodes(n):
    return np.cos(math.pi * np.arange(n) / (n - 1))


def fit_record(start_mjd):
    record = np.zeros(RECORD_DOUBLES)
    record[0] = start_mjd + JD_MJD0
    for index, (_, first, n, days, count) in enumerate(BODIES, start=1):
        x = lobatto_nodes(n)
        for e in range(count):
            t_start = start_mjd + days * e
            epochs = t_start + (x + 1.0) * days / 2.0
            pos = body_position(index, epochs)
            for c in range(3):
                coef = C.chebfit(x, pos[:, c], n - 1)
                at = first - 1 + 3 * n * e + n * c   # 0-based position of coefficient 0
                record[at:at + n] = coef
    return record


def evaluate_many(records, index, mjds):
    """Positions and velocities (km, km/day; rows) of a body from the fitted
    records at the epochs mjds (array), sub-interval by sub-interval."""
    _, first, n, days, _ = BODIES[index - 1]
    start0 = records[0][0] - JD_MJD0
    r = ((mjds - start0) // RECORD_DAYS).astype(int)
    pos, vel = np.zeros((len(mjds), 3)), np.zeros((len(mjds), 3))
    for rr in np.unique(r):
        rec = records[rr]
        t0 = rec[0] - JD_MJD0
        in_record = r == rr
        e = ((mjds - t0) // days).astype(int)
        for ee in np.unique(e[in_record]):
            sel = in_record & (e == ee)
            tau = 2.0 * (mjds[sel] - (t0 + days * ee)) / days - 1.0
            for c in range(3):
                at = first - 1 + 3 * n * ee + n * c
                coef = rec[at:at + n]
                pos[sel, c] = C.chebval(tau, coef)
                vel[sel, c] = C.chebval(tau, C.chebder(coef)) * 2.0 / days
    return pos, vel


def velocity_reference(index, mjd):
    """ERFA velocities (km/day) where ERFA gives them analytically."""
    mjd = np.atleast_1d(np.asarray(mjd, dtype=float))
    h, b = erfa.epv00(JD_MJD0, mjd)
    moon = to_j2000(erfa.moon98(JD_MJD0, mjd)["v"] * AU_KM)
    if index == 3:
        return to_j2000(b["v"] * AU_KM) + K * moon
    if index == 10:
        return moon
    if index == 11:
        return to_j2000((b["v"] - h["v"]) * AU_KM)
    return None


def record_starts(first_mjd, last_mjd):
    """Starts (MJD) of the records of DE200's grid that cover first..last."""
    k0 = math.floor((first_mjd - DE200_GRID_START_MJD) / RECORD_DAYS)
    k1 = math.floor((last_mjd - DE200_GRID_START_MJD) / RECORD_DAYS)
    return [DE200_GRID_START_MJD + RECORD_DAYS * k for k in range(k0, k1 + 1)]


def span_of(args):
    """The record starts for the command line's span, or the example's."""
    if not args:
        return [FIRST_RECORD_MJD + RECORD_DAYS * r for r in range(RECORDS)]
    first = tool_command_line.day_of(args[0], "FIRST_MJD", "make_ephemeris")
    last = tool_command_line.day_of(args[1], "LAST_MJD", "make_ephemeris")
    if not (math.isfinite(first) and math.isfinite(last)) or first > last:
        sys.exit("make_ephemeris: FIRST_MJD %s must not be after LAST_MJD %s" % tuple(args))
    if first < SOURCE_FIRST_MJD or last >= SOURCE_LAST_MJD:
        sys.exit("make_ephemeris: the span MJD %s-%s is not within MJD %.0f-%.0f (1900-01-01 to 2050-01-01), "
                 "which the ERFA sources serve" % (args[0], args[1], SOURCE_FIRST_MJD, SOURCE_LAST_MJD))
    starts = record_starts(first, last)
    if starts[0] < SOURCE_FIRST_MJD or starts[-1] + RECORD_DAYS > SOURCE_LAST_MJD:
        sys.exit("make_ephemeris: the records of the span MJD %s-%s would reach beyond MJD %.0f-%.0f, "
                 "which the ERFA sources serve" % (args[0], args[1], SOURCE_FIRST_MJD, SOURCE_LAST_MJD))
    return starts


def reference_epochs(starts):
    """The reference table's epochs: the example's ones inside the coverage,
    else the first record's start, a Moon sub-interval boundary in the
    middle and an epoch in the last record after its start."""
    end = starts[-1] + RECORD_DAYS
    inside = [t for t in REFERENCE_EPOCHS if starts[0] <= t < end]
    if inside:
        return inside
    middle = starts[len(starts) // 2] + 4.0
    return [starts[0], middle, starts[-1] + 31.75]


def main():
    if len(sys.argv) not in (2, 3, 5):
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    report_path = sys.argv[2] if len(sys.argv) >= 3 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "example_data", "ephemeris_report.txt")
    assert (FIRST_RECORD_MJD - DE200_GRID_START_MJD) % RECORD_DAYS == 0
    # The body table fills the record exactly.
    for (_, first, n, _, count), nxt in zip(BODIES, BODIES[1:] + [("end", 746, 0, 0, 0)]):
        assert first + 3 * n * count == nxt[1]

    starts = span_of(sys.argv[3:5])
    if not os.path.isdir(out_dir):
        sys.exit("make_ephemeris: %s is not a folder" % out_dir)
    records = [fit_record(s) for s in starts]
    with open(os.path.join(out_dir, "EphemAll.jpl"), "wb") as f:
        for rec in records:
            f.write(struct.pack("<%dd" % RECORD_DOUBLES, *rec))

    lines = ["EphemAll.jpl: %d records from MJD %.1f to %.1f (JD %.1f to %.1f)" % (
        len(starts), starts[0], starts[-1] + RECORD_DAYS, starts[0] + JD_MJD0,
        starts[-1] + RECORD_DAYS + JD_MJD0), "",
        "Fit against the ERFA source, every 0.01 day over the coverage (km, km/day):",
        "%-24s %14s %14s" % ("body", "max |dr| km", "max |dv| km/d")]
    grid = np.arange(starts[0], starts[-1] + RECORD_DAYS, 0.01)
    for index, (name, *_rest) in enumerate(BODIES, start=1):
        truth = body_position(index, grid)
        vtruth = velocity_reference(index, grid)
        p, v = evaluate_many(records, index, grid)
        dr = float(np.max(np.linalg.norm(p - truth, axis=1)))
        dv = float(np.max(np.linalg.norm(v - vtruth, axis=1))) if vtruth is not None else 0.0
        lines.append("%-24s %14.3e %14s" % (name, dr, "%.3e" % dv if vtruth is not None else "-"))
    # The geocentric Sun as lusfit forms it.
    sun_truth = sun_geocentric(grid)
    sun = evaluate_many(records, 11, grid)[0] - evaluate_many(records, 3, grid)[0] + K * evaluate_many(records, 10, grid)[0]
    dsun = float(np.max(np.linalg.norm(sun - sun_truth, axis=1)))
    lines.append("%-24s %14.3e" % ("Sun (geocentric)", dsun))
    lines += ["", "Reference positions straight from ERFA (km, mean equator and equinox of J2000.0):",
              "MJD, geocentric Moon x y z, geocentric Sun x y z, Earth-Moon barycentre x y z"]
    for t in reference_epochs(starts):
        m = moon_geocentric(np.array([t]))[0]
        s = sun_geocentric(np.array([t]))[0]
        b = body_position(3, t)[0]
        lines.append("{%.7f, {%.6f, %.6f, %.6f}, {%.6f, %.6f, %.6f}, {%.6f, %.6f, %.6f}}," % (
            t, *m, *s, *b))
    with open(report_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    tool_command_line.run(main, "make_ephemeris")
