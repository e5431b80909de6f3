#!/usr/bin/python3
"""Builds MOON.KTB and SOON.KTB, the lunar and solar series of ZEKL's tide and
eclipse models, by least squares on ERFA positions.

Run with Debian's interpreter (it has python3-erfa and python3-numpy):

    /usr/bin/python3 tools/tide_tables/fit_lunisolar_tables.py [out_dir]

Writes out_dir/MOON.KTB, out_dir/SOON.KTB and out_dir/fit_report.txt
(default out_dir: out/ beside this script). The run is deterministic.

Series form (what the program evaluates, arguments l, l', F, D of the IAU 1980
tide model at the TT epoch, T from J2000):
  Moon  longitude  = L + sum A sin(phi)       code 20, A in arcseconds
        latitude   =     sum A sin(phi)       code 30, A in arcseconds
        parallax   =     sum A cos(phi)       code 10, A in arcseconds of
                     parallax; sum / 3422.7 = 384370763.2327856 m / distance
  Sun   longitude  = L - D + sum A sin(phi)   code 20, A in arcseconds
        distance   =     sum A cos(phi)       code 10, sum = 149597870660 m / distance
  phi = m1 l + m2 l' + m3 F + m4 D with integer multipliers.

Longitude and latitude are taken in the frame of the mean equator of date
turned by the program's fixed obliquity (lunisolar_positions.py).

Term choice: orthogonal matching pursuit over candidate multiplier sets,
shared by the components of one body. Each step adds the candidate that most
reduces the squared position error (arcseconds of longitude and latitude
weighted by the distance, parallax and distance terms by their effect on the
distance) and refits that component by least squares. The Moon gets 109
terms in all (its parallax constant is always one of them), the Sun 7.

File layout of a term line (the program's fixed columns, CR LF line ends):
  columns 1-2 code (I2), 3-15 amplitude (F13.5 Moon, F13.7 Sun),
  16-27 four multipliers of l, l', F, D (4I3).
The first line is a title of at most 78 characters.
"""
import itertools
import math
import os
import sys

import numpy as np

import lunisolar_positions as lsp

FIT_START_MJD = 44239.0    # 1980-01-01, the first date of the leap second table
FIT_END_MJD = 53371.0      # 2005-01-01
FIT_STEP_DAYS = 0.37       # not a divisor of the lunar periods

ARCSEC_PER_RAD = 180.0 * 3600.0 / math.pi
MOON_TERMS = 109
SUN_TERMS = 7


def candidates(max_l, max_lp, f_values, max_d):
    """Multiplier sets (l, l', F, D), one of each +/- pair, zero set excluded."""
    out = []
    for m in itertools.product(range(-max_l, max_l + 1), range(-max_lp, max_lp + 1), f_values,
                               range(-max_d, max_d + 1)):
        if all(v == 0 for v in m):
            continue
        first = next(v for v in m if v != 0)
        if first > 0:
            out.append(m)
    return out


def phases(args, mults):
    l, lp, F, D = args
    m = np.asarray(mults, dtype=float)
    return np.outer(l, m[:, 0]) + np.outer(lp, m[:, 1]) + np.outer(F, m[:, 2]) + np.outer(D, m[:, 3])


class Component:
    """One series (code) of a body: its target, candidate columns and chosen terms."""

    def __init__(self, code, name, target, basis, weight, cand, forced=()):
        self.code, self.name, self.weight = code, name, weight
        self.target = target
        self.cand = cand
        self.columns = basis(phases(ARGS, cand))                  # N x K
        self.norms = np.sqrt((self.columns ** 2).sum(axis=0))
        self.chosen = []                                         # candidate indices
        self.forced = list(forced)                               # extra multiplier sets
        self.forced_columns = [basis(phases(ARGS, [m]))[:, 0] for m in self.forced]
        self.refit()

    def design(self):
        cols = self.forced_columns + [self.columns[:, k] for k in self.chosen]
        return np.column_stack(cols) if cols else np.zeros((len(self.target), 0))

    def refit(self):
        a = self.design()
        if a.shape[1]:
            self.coef, *_ = np.linalg.lstsq(a, self.target, rcond=None)
            self.resid = self.target - a @ self.coef
        else:
            self.coef = np.zeros(0)
            self.resid = self.target.copy()

    def best_gain(self):
        corr = (self.columns.T @ self.resid) / self.norms
        corr[self.chosen] = 0.0
        k = int(np.argmax(np.abs(corr)))
        return (self.weight * corr[k]) ** 2, k

    def terms(self):
        mults = self.forced + [self.cand[k] for k in self.chosen]
        return list(zip(mults, self.coef))


def pursue(components, total):
    used = sum(len(c.forced) for c in components)
    while used < total:
        gains = [c.best_gain() for c in components]
        i = int(np.argmax([g for g, _ in gains]))
        components[i].chosen.append(gains[i][1])
        components[i].refit()
        used += 1


def wrap_arcsec(rad):
    return (np.mod(rad + math.pi, 2.0 * math.pi) - math.pi) * ARCSEC_PER_RAD


def write_table(path, title, terms, decimals):
    """terms: (code, amplitude, (m1, m2, m3, m4)); fixed columns I2, F13.d, 4I3."""
    assert len(title) <= 78
    with open(path, "wb") as f:
        f.write(title.encode("ascii") + b"\r\n")
        for code, amp, m in terms:
            text = f"{code:2d}{amp:13.{decimals}f}" + "".join(f"{v:3d}" for v in m)
            assert len(text) == 27, text
            f.write(text.encode("ascii") + b"\r\n")


def read_table(path, decimals):
    """The written table back as (code, amplitude, multipliers), for the evaluation."""
    terms = []
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\r\n")[1:]
    for line in lines:
        if line:
            terms.append((int(line[0:2]), float(line[2:15]),
                          tuple(int(line[15 + 3 * j:18 + 3 * j]) for j in range(4))))
    return terms


def ordered(components):
    rows = []
    for c in components:
        body = sorted(c.terms(), key=lambda t: -abs(t[1]))
        rows += [(c.code, amp, m) for m, amp in body]
    return rows


def evaluate_moon(terms, mjd):
    L, l, lp, F, D = lsp.tide_model_arguments(mjd)
    lam, beta, par = L.copy(), np.zeros_like(L), np.zeros_like(L)
    for code, amp, m in terms:
        phi = m[0] * l + m[1] * lp + m[2] * F + m[3] * D
        if code == 10:
            par += amp / 3422.7 * np.cos(phi)
        elif code == 20:
            lam += amp / ARCSEC_PER_RAD * np.sin(phi)
        elif code == 30:
            beta += amp / ARCSEC_PER_RAD * np.sin(phi)
    return unit_equatorial(lam, beta) * (lsp.MOON_REFERENCE_DISTANCE_M / par)[:, None]


def evaluate_sun(terms, mjd):
    L, l, lp, F, D = lsp.tide_model_arguments(mjd)
    lam, s = L - D, np.zeros_like(L)
    for code, amp, m in terms:
        phi = m[0] * l + m[1] * lp + m[2] * F + m[3] * D
        if code == 10:
            s += amp * np.cos(phi)
        elif code == 20:
            lam = lam + amp / ARCSEC_PER_RAD * np.sin(phi)
    return unit_equatorial(lam, np.zeros_like(lam)) * (lsp.SUN_REFERENCE_DISTANCE_M / s)[:, None]


def unit_equatorial(lam, beta):
    ce, se = math.cos(lsp.OBLIQUITY_RAD), math.sin(lsp.OBLIQUITY_RAD)
    return np.column_stack([np.cos(beta) * np.cos(lam),
                            np.cos(beta) * np.sin(lam) * ce - np.sin(beta) * se,
                            np.sin(beta) * ce + np.cos(beta) * np.sin(lam) * se])


# Constants of the solid tide as the program uses them.
H2, L2 = 0.609, 0.0852
MU_MOON, MU_SUN = 0.012300034, 332942.038


def tide_from_bodies(station, moon, sun):
    """Moon and Sun degree-2 displacement (no diurnal term) of one station, m."""
    r = np.linalg.norm(station)
    rhat = station / r
    total = np.zeros((moon.shape[0], 3))
    for mu, body in ((MU_MOON, moon), (MU_SUN, sun)):
        d = np.linalg.norm(body, axis=1)
        u = body / d[:, None]
        c = u @ rhat
        f = mu * r ** 4 / d ** 3
        total += f[:, None] * (3 * L2 * (c[:, None] * u - (c * c)[:, None] * rhat)
                               + H2 * (1.5 * c * c - 0.5)[:, None] * rhat)
    return total


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "out")
    os.makedirs(out_dir, exist_ok=True)
    global ARGS
    mjd = np.arange(FIT_START_MJD, FIT_END_MJD, FIT_STEP_DAYS)
    L, l, lp, F, D = lsp.tide_model_arguments(mjd)
    ARGS = (l, lp, F, D)
    moon, sun = lsp.equator_of_date(mjd)

    # Moon: weights turn arcseconds into metres of position error.
    lam, beta, dist = lsp.series_ecliptic(moon)
    arcsec_m = lsp.MOON_REFERENCE_DISTANCE_M / ARCSEC_PER_RAD
    parallax_m = lsp.MOON_REFERENCE_DISTANCE_M / lsp.MOON_MEAN_PARALLAX_ARCSEC
    even_f = candidates(4, 2, (-4, -2, 0, 2, 4), 4)
    odd_f = candidates(4, 2, (-3, -1, 1, 3), 4)
    moon_parts = [
        Component(10, "parallax", lsp.MOON_MEAN_PARALLAX_ARCSEC * lsp.MOON_REFERENCE_DISTANCE_M / dist,
                  np.cos, parallax_m, even_f, forced=[(0, 0, 0, 0)]),
        Component(20, "longitude", wrap_arcsec(lam - L), np.sin, arcsec_m, even_f),
        Component(30, "latitude", beta * ARCSEC_PER_RAD, np.sin, arcsec_m, odd_f),
    ]
    pursue(moon_parts, MOON_TERMS)

    # Sun: longitude arcseconds and the distance ratio, weighted likewise.
    slam, _, sdist = lsp.series_ecliptic(sun)
    sun_cand = candidates(2, 4, (-2, 0, 2), 4)
    sun_parts = [
        Component(10, "distance ratio", lsp.SUN_REFERENCE_DISTANCE_M / sdist, np.cos,
                  lsp.SUN_REFERENCE_DISTANCE_M, sun_cand, forced=[(0, 0, 0, 0)]),
        Component(20, "longitude", wrap_arcsec(slam - (L - D)), np.sin,
                  lsp.SUN_REFERENCE_DISTANCE_M / ARCSEC_PER_RAD, sun_cand),
    ]
    pursue(sun_parts, SUN_TERMS)

    moon_path = os.path.join(out_dir, "MOON.KTB")
    sun_path = os.path.join(out_dir, "SOON.KTB")
    write_table(moon_path, "MOON.KTB  10 parallax, 20 longitude, 30 latitude (arcsec)  l l' F D  1980-2004", ordered(moon_parts), 5)
    write_table(sun_path, "SOON.KTB  10 distance ratio AU/r, 20 longitude (arcsec)  l l' F D  1980-2004", ordered(sun_parts), 7)

    # Quality of the written tables (after rounding to their columns).
    moon_terms, sun_terms = read_table(moon_path, 5), read_table(sun_path, 7)
    lines = [f"fit span MJD {FIT_START_MJD:.0f} .. {FIT_END_MJD:.0f} (TT), "
             f"{len(mjd)} epochs every {FIT_STEP_DAYS} d; {len(moon_terms)} Moon terms, "
             f"{len(sun_terms)} Sun terms"]
    for body, parts in (("Moon", moon_parts), ("Sun", sun_parts)):
        for c in parts:
            n = len(c.forced) + len(c.chosen)
            unit = "(ratio)" if (body == "Sun" and c.code == 10) else "arcsec"
            lines.append(f"{body:4s} code {c.code} {c.name:15s} {n:3d} terms  residual rms "
                         f"{np.sqrt(np.mean(c.resid ** 2)):.3e}  max {np.max(np.abs(c.resid)):.3e} {unit}")
    for body, series, truth in (("Moon", evaluate_moon(moon_terms, mjd), moon),
                                ("Sun", evaluate_sun(sun_terms, mjd), sun)):
        err = np.linalg.norm(series - truth, axis=1)
        ang = np.degrees(np.arccos(np.clip(np.sum(series * truth, axis=1)
                                           / np.linalg.norm(series, axis=1)
                                           / np.linalg.norm(truth, axis=1), -1, 1))) * 3600
        dr = np.linalg.norm(series, axis=1) - np.linalg.norm(truth, axis=1)
        lines.append(f"{body:4s} position error rms {np.sqrt(np.mean(err ** 2)) / 1e3:10.3f} km, "
                     f"max {err.max() / 1e3:10.3f} km; direction max {ang.max():7.2f} arcsec; "
                     f"distance max {np.abs(dr).max() / 1e3:9.3f} km")

    # Solid tide from the series against ERFA positions, over the whole span.
    moon_s, sun_s = evaluate_moon(moon_terms, mjd), evaluate_sun(sun_terms, mjd)
    worst = 0.0
    for lat in (-60.0, -20.0, 0.0, 30.0, 47.0, 75.0):
        for lon in (0.0, 70.0, 140.0, 210.0, 280.0):
            la, lo = math.radians(lat), math.radians(lon)
            st = 6378137.0 * np.array([math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo),
                                       math.sin(la)])
            diff = tide_from_bodies(st, moon_s, sun_s) - tide_from_bodies(st, moon, sun)
            worst = max(worst, float(np.max(np.linalg.norm(diff, axis=1))))
    lines.append(f"solid tide (Moon + Sun) from the tables against ERFA, 30 stations, all epochs: "
                 f"max difference {worst * 1e3:.4f} mm")
    report = "\n".join(lines) + "\n"
    with open(os.path.join(out_dir, "fit_report.txt"), "w") as f:
        f.write(report)
    sys.stdout.write(report)


if __name__ == "__main__":
    main()
