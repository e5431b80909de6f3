#!/usr/bin/python3
"""Station, velocity, zonal-tide and ocean-loading tables of the example
working directory, from the public data in shared/data.

Run with Debian's interpreter /usr/bin/python3 (numpy only):

    /usr/bin/python3 real_data_tables.py DATA_DIR OUT_DIR WORK_DIR

DATA_DIR  folder holding SLRF2008_150928_2015.09.28.snx and finals2000A.all
OUT_DIR   receives STNQAW.KTB, ITRF93RV.KTB, TIDE.KTB and TiOcSt.KTB
WORK_DIR  receives the inputs of the ranging simulation (not committed):
          stations.txt (the simulated stations with their true positions,
          velocities and site values) and eop.txt (pole and UT1 - UTC)

Everything is deterministic: the same inputs give the same files byte for
byte. Text files end their lines in CR LF, as the programs write them.
"""

import math
import os
import sys

import numpy as np

# Epoch of the coordinates in STNQAW.KTB: 1995-01-01 0h (MJD). obsprep moves
# them to the middle of the March 1995 data with the velocities.
COORDINATE_EPOCH_MJD = 49718
SINEX_NAME = "SLRF2008_150928_2015.09.28.snx"
FINALS_NAME = "finals2000A.all"
# The station solution in force at this epoch is taken (mid-March 1995).
SOLUTION_EPOCH_MJD = 49792.0
# Earth orientation is extracted for the run interval and a margin: up to
# 120 days of data from 1995-03-01 (make_example_data's longest span).
EOP_FIRST_MJD = 49760
EOP_LAST_MJD = 49910

# Stations of the example, in file order, with the values the ranging
# simulation gives their normal points:
#   number, laser type flag, status flag, wavelength in the data (A, 0 = none),
#   centre-of-mass indicator of the data, time scale code, normal-point
#   noise (m), share of passes tracked, typical March surface temperature (K),
#   typical relative humidity (%), radial M2 ocean loading amplitude (cm).
# observed = False: in STNQAW.KTB but without data in March 1995 (Simeiz
# began in June 1995, Changchun in 1996).
STATIONS = [
    # num  laser stat wave  com ts  noise  share  temp   hum  m2cm  observed
    (7090, 1, 2, 5320, 1, 3, 0.012, 0.39, 294.0, 45, 1.6, True),
    (7105, 1, 2, 5320, 1, 3, 0.010, 0.35, 281.0, 60, 0.9, True),
    (7110, 1, 1, 5320, 1, 3, 0.012, 0.35, 284.0, 35, 1.3, True),
    (7210, 1, 1, 5320, 1, 3, 0.020, 0.24, 280.0, 50, 1.5, True),
    (7839, 1, 2, 5320, 0, 7, 0.015, 0.21, 277.0, 75, 0.6, True),
    (7840, 1, 1, 5320, 0, 7, 0.012, 0.24, 279.0, 80, 1.9, True),
    (7810, 1, 1, 5320, 0, 7, 0.025, 0.17, 276.0, 70, 0.5, True),
    (8834, 1, 0, 5320, 0, 7, 0.020, 0.17, 275.0, 80, 0.5, True),
    (7939, 0, 0, 6943, 1, 7, 0.040, 0.17, 283.0, 65, 0.7, True),
    (7403, 1, 1,    0, 1, 3, 0.030, 0.21, 289.0, 30, 1.1, True),
    (1873, 1, 1, 5320, 0, 7, 0.030, 0.00, 280.0, 70, 0.7, False),
    (7237, 1, 1, 5320, 0, 7, 0.030, 0.00, 270.0, 55, 0.6, False),
]
# A real station that ranged in March 1995 but is not in STNQAW.KTB: one of
# its passes goes into the data to show how the programs list it.
UNLISTED_STATION = (7843, 1, 1, 5320, 1, 3, 0.020, 0.0, 292.0, 55, 1.2, True)

NAMES = {
    7090: "YARRAGADE", 7105: "GREENBELT", 7110: "MONUMENTP", 7210: "HALEAKALA",
    7839: "GRAZ     ", 7840: "HERSTMONC", 7810: "ZIMMERWLD", 8834: "WETTZELL ",
    7939: "MATERA   ", 7403: "AREQUIPA ", 1873: "SIMEIZ   ", 7237: "CHANGCHUN",
    7843: "ORRORAL  ",
}

# Zonal tide terms of UT1 with periods up to 35 days, IERS Conventions (1996)
# Table 8.1 (Yoder, Williams and Parke 1981, k/C = 0.94): multipliers of l,
# l', F, D, Omega, period (days) and the UT1 amplitude (1e-4 s, sine of the
# argument). 41 terms, the capacity of ZEKL's table.
ZONAL_TIDE_TERMS = [
    (1, 0, 2, 2, 2, 5.64, -0.02), (2, 0, 2, 0, 1, 6.85, -0.04),
    (2, 0, 2, 0, 2, 6.86, -0.10), (0, 0, 2, 2, 1, 7.09, -0.05),
    (0, 0, 2, 2, 2, 7.10, -0.12), (1, 0, 2, 0, 0, 9.11, -0.04),
    (1, 0, 2, 0, 1, 9.12, -0.41), (1, 0, 2, 0, 2, 9.13, -0.99),
    (3, 0, 0, 0, 0, 9.18, -0.02), (-1, 0, 2, 2, 1, 9.54, -0.08),
    (-1, 0, 2, 2, 2, 9.56, -0.20), (1, 0, 0, 2, 0, 9.61, -0.08),
    (2, 0, 2, -2, 2, 12.81, 0.02), (0, 1, 2, 0, 2, 13.17, 0.03),
    (0, 0, 2, 0, 0, 13.61, -0.30), (0, 0, 2, 0, 1, 13.63, -3.21),
    (0, 0, 2, 0, 2, 13.66, -7.76), (2, 0, 0, 0, -1, 13.75, 0.02),
    (2, 0, 0, 0, 0, 13.78, -0.34), (2, 0, 0, 0, 1, 13.81, 0.02),
    (0, -1, 2, 0, 2, 14.19, -0.02), (0, 0, 0, 2, -1, 14.73, 0.05),
    (0, 0, 0, 2, 0, 14.77, -0.73), (0, 0, 0, 2, 1, 14.80, -0.05),
    (0, -1, 0, 2, 0, 15.39, -0.05), (1, 0, 2, -2, 1, 23.86, 0.05),
    (1, 0, 2, -2, 2, 23.94, 0.10), (1, 1, 0, 0, 0, 25.62, 0.04),
    (-1, 0, 2, 0, 0, 26.88, 0.05), (-1, 0, 2, 0, 1, 26.98, 0.18),
    (-1, 0, 2, 0, 2, 27.09, 0.44), (1, 0, 0, 0, -1, 27.44, 0.53),
    (1, 0, 0, 0, 0, 27.56, -8.26), (1, 0, 0, 0, 1, 27.67, 0.54),
    (0, 0, 0, 1, 0, 29.53, 0.05), (1, -1, 0, 0, 0, 29.80, -0.06),
    (-1, 0, 0, 2, -1, 31.66, 0.12), (-1, 0, 0, 2, 0, 31.81, -1.82),
    (-1, 0, 0, 2, 1, 31.96, 0.13), (1, 0, -2, 2, -1, 32.61, 0.02),
    (-1, -1, 0, 2, 0, 34.85, -0.09),
]

# Ocean loading waves in the order of TiOcSt.KTB and typical radial
# amplitudes relative to M2 (open-ocean averages of loading models).
WAVES = ["M2", "S2", "K1", "O1", "N2", "P1", "K2", "Q1", "Mf", "Mm", "Ssa"]
WAVE_RATIO = [1.0, 0.33, 0.42, 0.30, 0.20, 0.14, 0.09, 0.06, 0.05, 0.03, 0.02]


def write_crlf(path, lines):
    with open(path, "wb") as f:
        for line in lines:
            f.write(line.encode("ascii") + b"\r\n")


def sinex_date_mjd(text):
    """yy:ddd:sssss of SINEX as MJD (yy 00 = 2000, 20:000:00000 = open end)."""
    yy, ddd, sss = (int(v) for v in text.split(":"))
    if yy == 0 and ddd == 0 and sss == 0:
        return 1.0e9
    year = 1900 + yy if yy > 50 else 2000 + yy
    if year == 2020 and ddd == 0:
        return 1.0e9
    jan1 = mjd_of_date(year, 1, 1)
    return jan1 + ddd - 1 + sss / 86400.0


def mjd_of_date(year, month, day):
    a = (14 - month) // 12
    y = year + 4800 - a
    m = month + 12 * a - 3
    jdn = day + (153 * m + 2) // 5 + 365 * y + y // 4 - y // 100 + y // 400 - 32045
    return jdn - 2400001


def read_sinex(path):
    """Solutions in force per station: {(code, pt, soln): (start, end)} and
    estimates {(code, pt, soln): {type: value}}, with the reference epoch."""
    epochs = {}
    estimates = {}
    names = {}
    block = None
    with open(path, "r", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("+"):
                block = line[1:].split()[0]
                continue
            if line.startswith("-"):
                block = None
                continue
            if line.startswith("*") or block is None:
                continue
            if block == "SITE/ID":
                code = int(line[1:5])
                names.setdefault(code, line[21:43].strip())
            elif block == "SOLUTION/EPOCHS":
                code, pt, soln = int(line[1:5]), line[6:8].strip(), int(line[9:13])
                epochs[(code, pt, soln)] = (sinex_date_mjd(line[16:28]), sinex_date_mjd(line[29:41]))
            elif block == "SOLUTION/ESTIMATE":
                parts = line.split()
                kind, code, pt, soln = parts[1], int(parts[2]), parts[3], int(parts[4])
                ref = sinex_date_mjd(parts[5])
                value = float(parts[8])
                estimates.setdefault((code, pt, soln), {})[kind] = value
                estimates[(code, pt, soln)]["REF"] = ref
    return epochs, estimates, names


def station_solution(code, epochs, estimates, at_mjd):
    """Position (m) and velocity (m/yr) of the solution in force at at_mjd;
    a station whose data begin later takes its first solution."""
    keys = sorted(k for k in epochs if k[0] == code)
    chosen = None
    for k in keys:
        start, end = epochs[k]
        if start <= at_mjd <= end:
            chosen = k
            break
    if chosen is None:
        chosen = min(keys, key=lambda k: epochs[k][0])
    e = estimates[chosen]
    pos = np.array([e["STAX"], e["STAY"], e["STAZ"]])
    vel = np.array([e["VELX"], e["VELY"], e["VELZ"]])
    return pos, vel, e["REF"], chosen


def geodetic(xyz):
    """Geodetic latitude (rad), longitude (rad) and height (m), GRS80."""
    a, f = 6378137.0, 1.0 / 298.257222101
    e2 = f * (2 - f)
    x, y, z = xyz
    lon = math.atan2(y, x)
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1 - e2))
    for _ in range(10):
        n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
        h = p / math.cos(lat) - n
        lat = math.atan2(z, p * (1 - e2 * n / (n + h)))
    n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    h = p / math.cos(lat) - n
    return lat, lon, h


def fmt_d(value, width=20, digits=9):
    """Fortran 1PDw.d: one digit before the point, D exponent."""
    if value == 0.0:
        mant, exp = 0.0, 0
    else:
        exp = int(math.floor(math.log10(abs(value))))
        mant = value / 10.0 ** exp
        if round(abs(mant), digits) >= 10.0:
            exp += 1
            mant = value / 10.0 ** exp
    text = "%.*fD%+03d" % (digits, mant, exp)
    return text.rjust(width)


def fortran_round_mm(value):
    """The value as STNQAW.KTB keeps it (1PD20.9 of a coordinate of about
    6e6 m: millimetres)."""
    return float(fmt_d(value).replace("D", "E"))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    data_dir, out_dir, work_dir = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    os.makedirs(work_dir, exist_ok=True)
    epochs, estimates, site_names = read_sinex(os.path.join(data_dir, SINEX_NAME))

    table = []
    for row in STATIONS + [UNLISTED_STATION]:
        code = row[0]
        pos, vel, ref, chosen = station_solution(code, epochs, estimates, SOLUTION_EPOCH_MJD)
        years = (COORDINATE_EPOCH_MJD - ref) / 365.25
        at_epoch = np.array([fortran_round_mm(v) for v in pos + vel * years])
        vel_file = np.round(vel, 4)
        table.append((row, at_epoch, vel_file, chosen))

    # STNQAW.KTB: title with the epoch in columns 11-16, then I7, 3(1PD20.9),
    # I2, I2, A9 per station.
    lines = [" S : Epoch%6d , SLRF2008 positions moved to 1995-01-01 0h UTC" % COORDINATE_EPOCH_MJD]
    for row, xyz, vel, chosen in table:
        if row is UNLISTED_STATION:
            continue
        lines.append("%7d%s%s%s%2d%2d%s" % (row[0], fmt_d(xyz[0]), fmt_d(xyz[1]), fmt_d(xyz[2]),
                                           row[1], row[2], NAMES[row[0]]))
    write_crlf(os.path.join(out_dir, "STNQAW.KTB"), lines)

    # ITRF93RV.KTB: three lines per station. Line 1 free text; line 2 number
    # (1-5), DOMES-like text (6-44, not read), VX VY VZ (m/yr, F8.4 in 45-68);
    # line 3 the standard deviations (F8.4 in 45-68) and the name (69-77).
    lines = []
    for row, xyz, vel, chosen in table:
        code = row[0]
        sigma = np.array([0.0008, 0.0008, 0.0008]) if code not in (1873, 7237, 7403) else np.array([0.0030, 0.0030, 0.0030])
        lines.append(("%4d %s  SLRF2008 solution %d" % (code, site_names.get(code, "")[:22], chosen[2]))[:80])
        lines.append("%5d%s%8.4f%8.4f%8.4f" % (code, " SLRF2008 velocity (m/yr)".ljust(39), vel[0], vel[1], vel[2]))
        lines.append("%5d%s%8.4f%8.4f%8.4f%s" % (code, " standard deviation (m/yr)".ljust(39), sigma[0], sigma[1], sigma[2],
                                                NAMES[code]))
    write_crlf(os.path.join(out_dir, "ITRF93RV.KTB"), lines)

    # TIDE.KTB: title, then 5I3 multipliers of l, l', F, D, Omega and the
    # amplitude F7.2 (1e-4 s).
    lines = ["Zonal tides in UT1, periods up to 35 d (IERS Conventions 1996, Table 8.1), 1e-4 s"]
    for l, lp, F, D, om, period, amp in ZONAL_TIDE_TERMS:
        lines.append("%3d%3d%3d%3d%3d%7.2f" % (l, lp, F, D, om, amp))
    write_crlf(os.path.join(out_dir, "TIDE.KTB"), lines)

    # TiOcSt.KTB: a first line, then per station its number and eleven pairs
    # (radial amplitude cm, Greenwich phase lag deg), over three lines.
    rng = np.random.default_rng(19950301)
    lines = ["radial ocean loading, 11 waves M2 S2 K1 O1 N2 P1 K2 Q1 Mf Mm Ssa: amplitude (cm), phase (deg)"]
    for row, xyz, vel, chosen in table:
        code, m2 = row[0], row[10]
        lat, lon, h = geodetic(xyz)
        pairs = []
        base_phase = (math.degrees(lon) * 1.3 + 40.0 * math.sin(lat)) % 360.0
        for k, ratio in enumerate(WAVE_RATIO):
            amp = m2 * ratio * (0.8 + 0.4 * rng.random())
            if k < 8:
                # semidiurnal and diurnal waves: phases near the station's
                # M2 phase, spread by the wave's own response
                phase = (base_phase + (0.0 if k in (0, 4, 7) else 35.0 * (k % 3)) + rng.normal(0.0, 20.0)) % 360.0
            else:
                # long-period waves: nearly in phase with the equilibrium tide
                phase = (180.0 + rng.normal(0.0, 10.0)) % 360.0
            pairs.append((amp, phase))
        text = ["%6d" % code]
        for k, (amp, phase) in enumerate(pairs):
            text.append("%7.3f%8.2f" % (amp, phase))
        lines.append(text[0] + "".join(text[1:5]))
        lines.append("      " + "".join(text[5:9]))
        lines.append("      " + "".join(text[9:12]))
    write_crlf(os.path.join(out_dir, "TiOcSt.KTB"), lines)

    # stations.txt for the simulation: one line per station with data.
    lines = ["# number listed X Y Z (m, at MJD %d) VX VY VZ (m/yr) lat lon (rad) h (m) "
             "wavelength com timescale noise share temp hum" % COORDINATE_EPOCH_MJD]
    for row, xyz, vel, chosen in table:
        if not row[11]:
            continue
        lat, lon, h = geodetic(xyz)
        listed = 0 if row is UNLISTED_STATION else 1
        lines.append("%d %d %.4f %.4f %.4f %.4f %.4f %.4f %.12f %.12f %.3f %d %d %d %.4f %.3f %.1f %d" % (
            row[0], listed, xyz[0], xyz[1], xyz[2], vel[0], vel[1], vel[2], lat, lon, h,
            row[3], row[4], row[5], row[6], row[7], row[8], row[9]))
    write_crlf(os.path.join(work_dir, "stations.txt"), lines)

    # eop.txt: MJD, pole x and y (arcsec), UT1 - UTC (s), from the IERS
    # finals series (Bulletin A columns, which hold the final values for 1995).
    lines = ["# MJD xp(arcsec) yp(arcsec) UT1-UTC(s), IERS finals2000A.all"]
    with open(os.path.join(data_dir, FINALS_NAME), "r", encoding="ascii") as f:
        for line in f:
            if len(line) < 68:
                continue
            mjd = float(line[7:15])
            if EOP_FIRST_MJD <= mjd <= EOP_LAST_MJD:
                lines.append("%.2f %s %s %s" % (mjd, line[18:27].strip(), line[37:46].strip(), line[58:68].strip()))
    write_crlf(os.path.join(work_dir, "eop.txt"), lines)


if __name__ == "__main__":
    main()
