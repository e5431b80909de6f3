#!/usr/bin/python3
"""Lus.Ktb for the example: the lunisolar function table that lusfit and
thgen read, for the functions (N, M) = (2,0) (2,1) (2,2) (3,0) (3,1) (3,2)
(3,3).

Run with Debian's interpreter /usr/bin/python3 (numpy and erfa):

    /usr/bin/python3 make_lus_ktb.py OUT_DIR [REPORT_FILE]
    /usr/bin/python3 make_lus_ktb.py --no-fitted-terms OUT_DIR

OUT_DIR      receives Lus.Ktb
REPORT_FILE  receives the fit report (default: the example's report,
             tools/example_data/lus_ktb_report.txt)
--no-fitted-terms  writes the same entries and series lines without any
             fitted-term line (count line 0): lusfit then fits the whole
             functions A_NM, B_NM in every interval, which serves any epoch
             (the fitted terms serve only the span they were fitted over,
             1986-2004.6; see docs/lunisolar_series.md). Needs no ERFA and
             writes no report.

What the table holds. lusfit computes, at an epoch t, the exact lunisolar
coefficients of degree N and order M from the geocentric Sun and Moon

    A_NM + i B_NM = sum over the two bodies of
        1e12 F(N,M) R GM m (d^M P_N / dz^M)(u_z) (u_x + i u_y)^M / rho^(N+1)

(u the body's unit vector in the true equator of date with the right
ascension counted from the mean equinox, i.e. turned back by the equation of
the equinoxes dpsi cos(eps); rho its distance in Earth radii; m its mass in
Earth masses, 0.012300034 and 332946.038; R = 6378.137 km,
GM = 398600.448 km^3/s^2; F(N,0) = 1, F(N,M) = 2 (N-M)!/(N+M)!), and takes
off the trigonometric series of Lus.Ktb in the fundamental arguments
L, l, l', F, D (the lunisolar argument polynomials lusfit uses). The series
are the part of the table that is built here: for each function, A and B are
expanded by least squares over 18.6 years (one revolution of the Moon's node,
MJD 46431-53225, 1986-2004.6, every 0.5 day) in a set of arguments
phi = k1 L + k2 l + k3 l' + k4 F + k5 D chosen from all combinations with
|k1| <= N, |k2| <= 2, |k3| <= 2, |k4| <= N, |k5| <= 4 (first non-zero
multiplier positive; arguments whose period exceeds twice the span cannot
be told from a constant over it and are left out):
  - the Moon's and the Sun's longitude and latitude are odd functions of the
    arguments and the nutation in longitude is too, so A is a cosine series
    and B a sine series when N - M is even (kind letter "C"), and the
    reverse when N - M is odd (kind "S");
  - terms are chosen by matching pursuit: the candidates whose projection
    on what the terms chosen so far leave exceeds a limit (1e-2, 1e-3, then
    1e-4 of the function's largest value, and a tenth of the largest
    projection) join, and all chosen terms are fitted together by least
    squares; terms whose amplitude ends below 1e-4 are dropped;
  - a candidate whose columns are nearly combinations of those of chosen
    arguments within half a cycle over the span is not taken: such
    arguments differ by a combination that hardly moves, above all the
    longitude of the Sun's perigee L - D - l' (62" a year), and fitted
    together they would trade huge opposite amplitudes for nothing;
  - a term line holds R1 = cA + cB and R2 = cA - cB (lusfit forms
    cA = (R1 + R2)/2 and cB = (R1 - R2)/2) and as its third real, which no
    program reads, the period of the argument in days (0 for a constant).
The exact values come from the same sources as the example's EphemAll.jpl
(make_ephemeris.py): the Moon from erfa.moon98, the Sun from erfa.epv00,
both turned to the mean equator and equinox of J2000.0 by the frame bias
(erfa.bp00), then to the true equator of date by erfa.pnm80 (IAU 1976
precession, IAU 1980 nutation: the matrix lusfit forms from nut.ktb), with
the equation of the equinoxes dpsi cos(eps) from erfa.nut80 and
erfa.obl80. What the series leave (the report lists it) is what lusfit's
polynomial fits in Approx.Dif take up.

The series lines that thgen reads (na lines of (2I3,E16.6) before the
count line): one line (j = N + 2, k, v) per non-zero coefficient v of z^k
in d^M P_N / dz^M, the polynomial in the satellite's z / r of the degree-N
tide, with k = 0 standing for the constant; no second-group lines (nb = 0).
A line (j, k, v) stands for v (r / R)^j (z / r)^k on the satellite's side.
The power is N + 2, not the N of the potential: lusfit's A_NM carry
R GM m / rho^(N+1), R^2 times the potential's GM m R^N / d^(N+1), and
thgen divides every term by its kernel, which holds r^2 + c^2 zeta^2 (the
Jacobian of the theory's time transformation); so the numerator must carry
(r / R)^N times (r / R)^2. Checked against a numerical integration of the
tide (theory_tables/tests/lunisolar_physics_test.cpp: scale 1.01, where
j = N gives 0.06; docs/lunisolar_series.md). lusfit reads over these lines.

Layout of Lus.Ktb (text, LF line ends): a title line; then per entry the
header (4I3,1X,A1) na, nb, N, M, kind; na + nb series lines; the count line
(2I3) with the number K of term lines in columns 1-3 and again in 4-6; K
term lines (5I3,3E15.6): multipliers of L, l, l', F, D, R1, R2, period.

Deterministic: the same numpy and erfa give the same bytes.
"""

import itertools
import math
import os
import sys

import tool_command_line

if __name__ == "__main__":
    # -h / --help before the modules a missing install would stop at.
    tool_command_line.answer_help(__doc__)

try:
    import numpy as np
except ImportError as missing:
    tool_command_line.missing_modules("make_lus_ktb", missing, "apt-get install python3-numpy")
try:
    import erfa
except ImportError as missing:
    # Only the fitted terms need ERFA (--no-fitted-terms does not).
    erfa = None
    missing_erfa = missing

R_EARTH = 6378.137
GM = 398600.448
MU_MOON = 0.012300034
MU_SUN = 332946.038
FUNCTIONS = [(2, 0), (2, 1), (2, 2), (3, 0), (3, 1), (3, 2), (3, 3)]
START, END, STEP = 46431.0, 53225.0, 0.5    # MJD, 18.6 years
LIMIT = 1e-4                                # relative to the largest value
ROUND_LIMITS = (1e-2, 1e-3, 1e-4)         # of the largest value, in turn
MAX_TERMS = 999

# Fundamental arguments (degrees; T in Julian centuries from MJD 51544.5):
# L, l, l', F, D, as lusfit evaluates them.
ARGUMENTS = [
    (218.3164325, 481267.8812772222, -0.00161167, 5.28e-6),
    (134.96298139, 477198.8673980556, 0.00869722, 1.778e-5),
    (357.52772333, 35999.05034, -0.00016028, -3.33e-6),
    (93.27191028, 483202.0175380555, -0.0036825, 3.06e-6),
    (297.85036306, 445267.11148, -0.00191417, 5.28e-6),
]
DEG = 0.0174532925199433


def fundamental_arguments(mjd):
    t = (mjd - 51544.5) / 36525.0
    out = []
    for c0, c1, c2, c3 in ARGUMENTS:
        x = c0 + c1 * t + c2 * t * t + c3 * t ** 3
        out.append(np.fmod(x, 360.0) * DEG)
    return np.array(out)  # (5, n)


def argument_rates():
    """Rates of L, l, l', F, D in radians per day (linear terms)."""
    return np.array([a[1] for a in ARGUMENTS]) * DEG / 36525.0


def body_directions(mjd):
    """Unit vectors (n, 3) and distances (Earth radii) of Sun and Moon in the
    true equator of date, right ascension from the mean equinox."""
    d1 = np.full_like(mjd, 2400000.5)
    rb, _, _ = erfa.bp00(2451545.0, 0.0)        # frame bias (constant)
    au_km = erfa.DAU / 1000.0
    moon = erfa.moon98(d1, mjd)['p'] * au_km              # km, GCRS
    pvh, _ = erfa.epv00(d1, mjd)
    sun = -pvh['p'] * au_km                               # geocentric Sun, km
    moon = moon @ rb.T
    sun = sun @ rb.T
    npm = erfa.pnm80(d1, mjd)                             # N P from J2000.0
    dpsi, _ = erfa.nut80(d1, mjd)
    eps = erfa.obl80(d1, mjd)
    e = dpsi * np.cos(eps)                                # equation of the equinoxes
    out = []
    for r0 in (sun, moon):
        r = np.einsum('nij,nj->ni', npm, r0)
        dist = np.linalg.norm(r, axis=1)
        u = np.empty_like(r)
        u[:, 0] = (r[:, 0] + e * r[:, 1]) / dist
        u[:, 1] = (r[:, 1] - e * r[:, 0]) / dist
        u[:, 2] = r[:, 2] / dist
        out.append((u, dist / R_EARTH))
    return out


def legendre_derivative(n, m):
    """Coefficients (power 0 .. N - M) of d^M P_N / dz^M."""
    c = np.polynomial.legendre.leg2poly([0] * n + [1])
    for _ in range(m):
        c = np.polynomial.polynomial.polyder(c)
    return c


def factorial_ratio(n, m):
    return 1.0 if m == 0 else 2.0 * math.factorial(n - m) / math.factorial(n + m)


def exact_values(n, m, bodies):
    d = legendre_derivative(n, m)
    a = 0.0
    b = 0.0
    for (u, rho), mass in zip(bodies, (MU_SUN, MU_MOON)):
        f = 1e12 * factorial_ratio(n, m) * R_EARTH * GM * mass
        q = np.polynomial.polynomial.polyval(u[:, 2], d)
        w = (u[:, 0] + 1j * u[:, 1]) ** m
        a = a + f * q * w.real / rho ** (n + 1)
        b = b + f * q * w.imag / rho ** (n + 1)
    return a, b


def candidates(n):
    out = []
    for k in itertools.product(range(-n, n + 1), range(-2, 3), range(-2, 3), range(-n, n + 1), range(-4, 5)):
        first = next((x for x in k if x != 0), 0)
        if first >= 0:
            out.append(k)
    return out


def projections(res_a, res_b, cos_a, cand, args, m):
    """Projection amplitudes of the residuals on every candidate argument."""
    pa = np.zeros(len(cand))
    pb = np.zeros(len(cand))
    for start in range(0, len(cand), 100):
        block = np.array(cand[start:start + 100])
        phi = block @ args                       # (c, n)
        c, s = np.cos(phi), np.sin(phi)
        fa, fb = (c, s) if cos_a else (s, c)
        norm_a = np.maximum(np.sum(fa * fa, axis=1), 1e-30)
        pa[start:start + len(block)] = (fa @ res_a) / norm_a
        if m:
            norm_b = np.maximum(np.sum(fb * fb, axis=1), 1e-30)
            pb[start:start + len(block)] = (fb @ res_b) / norm_b
    return np.maximum(np.abs(pa), np.abs(pb))


def least_squares(terms, y_a, y_b, cos_a, args, m):
    ks = np.array(terms)
    phi = ks @ args
    c, s = np.cos(phi).T, np.sin(phi).T
    xa, xb = (c, s) if cos_a else (s, c)
    coef_a = np.linalg.lstsq(xa, y_a, rcond=1e-12)[0]
    coef_b = np.linalg.lstsq(xb, y_b, rcond=1e-12)[0] if m else np.zeros(len(terms))
    return coef_a, coef_b, y_a - xa @ coef_a, (y_b - xb @ coef_b) if m else y_b * 0.0


def columns_of(k, args, cos_a, m):
    """The A column of argument k and, when M > 0, the B column."""
    phi = np.dot(k, args)
    c, s = np.cos(phi), np.sin(phi)
    fa, fb = (c, s) if cos_a else (s, c)
    return (fa, fb) if m else (fa,)


def independent(k, chosen, rates, args, cos_a, m, span):
    """False when the columns of k are nearly combinations of the columns of
    the chosen arguments of about the same frequency (closer than half a
    cycle over the span). Such arguments differ by a combination that hardly
    moves over the span, such as the longitude of the Sun's perigee
    L - D - l' (62" a year): fitted together they trade huge opposite
    amplitudes for nothing."""
    w = float(np.dot(k, rates))
    near = [j for j in chosen if abs(abs(float(np.dot(j, rates))) - abs(w)) < 0.5 * 2 * math.pi / span]
    if not near:
        return True
    new = columns_of(k, args, cos_a, m)
    old = [columns_of(j, args, cos_a, m) for j in near]
    for part in range(len(new)):
        x = np.array([o[part] for o in old]).T
        v = new[part]
        size = np.linalg.norm(v)
        if size == 0.0:
            continue  # the sine of the constant: carries nothing either way
        r = v - x @ np.linalg.lstsq(x, v, rcond=None)[0]
        if np.linalg.norm(r) < 0.3 * size:
            return False
    return True


def fit_function(y_a, y_b, kind, cand, args, rates, m, span):
    """Selects and fits the terms of one function: returns [(k, cA, cB)].

    Matching pursuit with a falling limit: in each round the candidates whose
    projection on what is left exceeds the round's limit (and a tenth of the
    largest projection, so that the leakage of large terms into
    neighbouring frequencies is not taken for terms) join the set unless
    they are nearly dependent on chosen ones (`independent`), and all chosen
    terms are fitted anew by least squares."""
    cos_a = kind == 'C'
    peak = max(np.max(np.abs(y_a)), np.max(np.abs(y_b)) if m else 0.0)
    limit = LIMIT * peak
    chosen = []
    skipped = set()
    res_a, res_b = y_a.copy(), (y_b.copy() if m else np.zeros_like(y_b))
    for level in ROUND_LIMITS:
        for _ in range(4):
            p = projections(res_a, res_b, cos_a, cand, args, m)
            for k in chosen + list(skipped):
                p[cand.index(k)] = 0.0
            top = np.max(p)
            take = np.nonzero(p > max(level * peak, 0.1 * top))[0]
            added = 0
            for i in take[np.argsort(-p[take])]:
                if independent(cand[i], chosen, rates, args, cos_a, m, span):
                    chosen.append(cand[i])
                    added += 1
                else:
                    skipped.add(cand[i])
            if added == 0:
                break
            coef_a, coef_b, res_a, res_b = least_squares(chosen, y_a, y_b, cos_a, args, m)
    # Terms below the limit in both series are dropped (a sine of the
    # constant argument carries nothing), the rest fitted once more.
    coef_a, coef_b, _, _ = least_squares(chosen, y_a, y_b, cos_a, args, m)
    kept = [(k, a, b) for k, a, b in zip(chosen, coef_a, coef_b) if max(abs(a), abs(b)) >= limit]
    kept.sort(key=lambda t: -max(abs(t[1]), abs(t[2])))
    kept = kept[:MAX_TERMS]
    ks = [t[0] for t in kept]
    coef_a, coef_b, res_a, res_b = least_squares(ks, y_a, y_b, cos_a, args, m)
    terms = [(k, float(a), float(b)) for k, a, b in zip(ks, coef_a, coef_b)]
    return terms, peak, res_a, res_b


def period_days(k, rates):
    w = float(np.dot(k, rates))
    return 0.0 if all(x == 0 for x in k) else 2.0 * math.pi / abs(w)


def series_lines(n, m):
    """The series lines of the degree-N tide: (N + 2, k, v) for every
    non-zero coefficient v of z^k in d^M P_N / dz^M."""
    d = legendre_derivative(n, m)
    return [(n + 2, k, float(v)) for k, v in enumerate(d) if abs(v) > 0.0]


def write_table(out_dir, entries, title):
    """Lus.Ktb from entries (N, M, kind, [(multipliers, cA, cB, period)])."""
    lines = [title]
    for n, m, kind, terms in entries:
        series = series_lines(n, m)
        lines.append('%3d%3d%3d%3d %s' % (len(series), 0, n, m, kind))
        for j, k, v in series:
            lines.append('%3d%3d%16.6E' % (j, k, v))
        lines.append('%3d%3d' % (len(terms), len(terms)))
        for k, ca, cb, period in terms:
            lines.append('%3d%3d%3d%3d%3d' % k + '%15.6E%15.6E%15.6E' % (ca + cb, ca - cb, period))
    with open(os.path.join(out_dir, 'Lus.Ktb'), 'w', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    args = sys.argv[1:]
    no_fitted_terms = '--no-fitted-terms' in args
    args = [a for a in args if a != '--no-fitted-terms']
    if not args:
        sys.exit(__doc__)
    out_dir = args[0]
    if no_fitted_terms:
        write_table(out_dir, [(n, m, 'C' if (n - m) % 2 == 0 else 'S', []) for n, m in FUNCTIONS],
                    'Lunisolar functions A(n,m), B(n,m): series lines only, no fitted terms '
                    '(lusfit fits the whole functions; tools/inputs/make_lus_ktb.py --no-fitted-terms)')
        return
    if erfa is None:
        tool_command_line.missing_modules("make_lus_ktb", missing_erfa,
                                          "apt-get install python3-erfa; --no-fitted-terms needs no ERFA")
    report_name = args[1] if len(args) > 1 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'example_data', 'lus_ktb_report.txt')
    mjd = np.arange(START, END + STEP / 2, STEP)
    bodies = body_directions(mjd)
    args = fundamental_arguments(mjd)
    rates = argument_rates()
    entries = []
    report = ['Lus.Ktb: series of the lunisolar functions fitted over MJD %.1f-%.1f every %.2f day'
              % (START, END, STEP),
              'limit %.0e of the largest value; N, M, kind, terms, largest |A|,|B|, '
              'rms and max of what the series leave (A, B)' % LIMIT]
    for n, m in FUNCTIONS:
        kind = 'C' if (n - m) % 2 == 0 else 'S'
        y_a, y_b = exact_values(n, m, bodies)
        # Arguments slower than half a cycle over the span cannot be told
        # from the constant; they are left out (the constant stays).
        span = END - START
        cand = [k for k in candidates(n) if not any(k) or period_days(k, rates) <= 2.0 * span]
        terms, peak, res_a, res_b = fit_function(y_a, y_b, kind, cand, args, rates, m, span)
        print('(%d,%d): %d terms' % (n, m, len(terms)), file=sys.stderr, flush=True)
        entries.append((n, m, kind, [(k, ca, cb, period_days(k, rates)) for k, ca, cb in terms]))
        report.append('(%d,%d) %s %4d terms  peak %.3e  A rms %.3e max %.3e  B rms %.3e max %.3e' % (
            n, m, kind, len(terms), peak, np.sqrt(np.mean(res_a ** 2)), np.max(np.abs(res_a)),
            np.sqrt(np.mean(res_b ** 2)), np.max(np.abs(res_b))))
    write_table(out_dir, entries, 'Lunisolar functions A(n,m), B(n,m): series in L, l, l\', F, D '
                '(example, tools/inputs/make_lus_ktb.py)')
    with open(report_name, 'w', newline='\n') as f:
        f.write('\n'.join(report) + '\n')
    print('\n'.join(report))


if __name__ == '__main__':
    tool_command_line.run(main, "make_lus_ktb")
