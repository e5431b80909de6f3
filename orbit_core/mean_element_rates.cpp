#include "orbit_core/mean_element_rates.hpp"

#include <cmath>
#include <cstdlib>

#include "orbit_core/time_scales.hpp"

namespace slr {

namespace {

constexpr int kRows = 2 * kMaxMultiple + 1;  // multiples -13..13
constexpr int kZero = kMaxMultiple;          // row of the multiple 0

// cos and sin of m a_j for the nine angles and m = -13..13 (row m + 13).
// Row 13 is (1, 0): a zero multiplier multiplies by one.
struct MultipleAngleTable {
  double c[kSeriesAngles][kRows];
  double s[kSeriesAngles][kRows];
};

// Nine cosines and nine sines; the other multiples by angle addition.
void fill_multiple_angle_table(const double a[kSeriesAngles], MultipleAngleTable& tab) {
  for (int j = 0; j < kSeriesAngles; ++j) {
    double* c = tab.c[j] + kZero;  // c[m] = cos(m a), m = -13..13
    double* s = tab.s[j] + kZero;
    c[0] = 1.0;
    s[0] = 0.0;
    c[1] = std::cos(a[j]);
    s[1] = std::sin(a[j]);
    for (int m = 2; m <= kMaxMultiple; ++m) {
      c[m] = c[1] * c[m - 1] - s[1] * s[m - 1];
      s[m] = c[1] * s[m - 1] + s[1] * c[m - 1];
    }
    for (int m = 1; m <= kMaxMultiple; ++m) {
      c[-m] = c[m];
      s[-m] = -s[m];
    }
  }
}

// cos and sin of k a for any k: k = 13 q + r, so e^{i k a} =
// (e^{13 i a})^q e^{i r a}, the power taken by repeated squaring. Within
// the table this is the table entry itself.
void multiple_of_angle(const MultipleAngleTable& tab, int j, int k, double& c_out, double& s_out) {
  const int magnitude = std::abs(k);
  if (magnitude <= kMaxMultiple) {
    c_out = tab.c[j][kZero + k];
    s_out = tab.s[j][kZero + k];
    return;
  }
  int q = magnitude / kMaxMultiple;
  const int r = magnitude % kMaxMultiple;
  double pc = 1.0, ps = 0.0;  // accumulated power
  double bc = tab.c[j][kZero + kMaxMultiple], bs = tab.s[j][kZero + kMaxMultiple];
  while (q > 0) {
    if (q & 1) {
      const double t = pc * bc - ps * bs;
      ps = pc * bs + ps * bc;
      pc = t;
    }
    q >>= 1;
    if (q > 0) {
      const double t = bc * bc - bs * bs;
      bs = 2.0 * bc * bs;
      bc = t;
    }
  }
  const double rc = tab.c[j][kZero + r], rs = tab.s[j][kZero + r];
  c_out = pc * rc - ps * rs;
  s_out = pc * rs + ps * rc;
  if (k < 0) s_out = -s_out;
}

// Products of the factors of two angles, e^{i(ka a + kb b)}, for the angle
// pairs (theta1, theta2), (theta3, GMST), (L, l) and (l', F), entry
// (ka + 13) 27 + kb + 13; D keeps its own table. A term's argument then
// takes four complex products instead of eight. Only the entries with |ka|
// and |kb| within the limits of their angles are filled.
struct PairTables {
  static constexpr int kPairs = 4;
  static constexpr int kEntries = kRows * kRows;
  double c[kPairs][kEntries];
  double s[kPairs][kEntries];
};

void fill_pair_tables(const MultipleAngleTable& tab, const int limit[kSeriesAngles], PairTables& pairs) {
  for (int p = 0; p < PairTables::kPairs; ++p) {
    const int ja = 2 * p, jb = 2 * p + 1;
    const int la = limit[ja], lb = limit[jb];
    for (int ka = -la; ka <= la; ++ka) {
      const double ca = tab.c[ja][kZero + ka], sa = tab.s[ja][kZero + ka];
      double* c = pairs.c[p] + (kZero + ka) * kRows + kZero;
      double* s = pairs.s[p] + (kZero + ka) * kRows + kZero;
      for (int kb = -lb; kb <= lb; ++kb) {
        const double cb = tab.c[jb][kZero + kb], sb = tab.s[jb][kZero + kb];
        c[kb] = ca * cb - sa * sb;
        s[kb] = sa * cb + ca * sb;
      }
    }
  }
}

// The kind of a term enters as one more complex factor: 'C' (1, 0) leaves
// (cos, sin) of the argument, 'S' (0, -1) turns it into (sin, -cos), any
// other kind (0, 0) gives nothing. With (u, v) the turned pair, a term
// contributes -g u to the angle rates and -k A v to the action rates:
// 'C': W = A cos, dW/dA = cos, dW/d(argument) = -A sin;
// 'S': W = A sin, dW/dA = sin, dW/d(argument) = A cos.
// The turn only moves and negates values, so it adds no rounding.
enum KindClass : unsigned char { kCosine = 0, kSine = 1, kNoKind = 2 };
constexpr int kKindClasses = 3;
constexpr double kKindFactor[kKindClasses][2] = {{1.0, 0.0}, {0.0, -1.0}, {0.0, 0.0}};

struct KindClassTable {
  unsigned char of[256];
};
constexpr KindClassTable make_kind_classes() {
  KindClassTable t{};
  for (int b = 0; b < 256; ++b) t.of[b] = kNoKind;
  t.of[static_cast<unsigned char>('C')] = kCosine;
  t.of[static_cast<unsigned char>('S')] = kSine;
  return t;
}
// Looked up rather than compared, so that a series mixing the kinds costs
// no mispredicted branches.
constexpr KindClassTable kKindClassOf = make_kind_classes();

inline int kind_class(char kind) { return kKindClassOf.of[static_cast<unsigned char>(kind)]; }

// The series' columns and the running sums of the rates.
struct TermSums {
  const std::int16_t* k1;
  const std::int16_t* k2;
  const std::int16_t* k3;
  const double* c1;
  const double* c2;
  const double* c3;
  const double* c4;
  double v1, v2, v3;  // action deviations dp
  double dtheta[3] = {0.0, 0.0, 0.0};
  double dp[3] = {0.0, 0.0, 0.0};

  TermSums(const SeriesView& series, const double v[4])
      : k1(series.mult),
        k2(series.mult + series.capacity),
        k3(series.mult + 2 * series.capacity),
        c1(series.coef),
        c2(series.coef + series.capacity),
        c3(series.coef + 2 * series.capacity),
        c4(series.coef + 3 * series.capacity),
        v1(v[1]),
        v2(v[2]),
        v3(v[3]) {}

  // Adds term i, given (u, v): cos and sin of its argument turned by its
  // kind factor.
  inline void add(int i, double u, double v) {
    // Amplitude A and its gradient g in dp.
    const double g1 = c2[i], g2 = c3[i], g3 = c4[i];
    const double amplitude = c1[i] + g1 * v1 + g2 * v2 + g3 * v3;
    const double q = -(amplitude * v);  // dW/d(argument)
    dtheta[0] -= g1 * u;
    dtheta[1] -= g2 * u;
    dtheta[2] -= g3 * u;
    // Only the satellite angles' multipliers enter the action rates.
    dp[0] += k1[i] * q;
    dp[1] += k2[i] * q;
    dp[2] += k3[i] * q;
  }
};

constexpr int kChunk = 256;  // terms checked and indexed together
constexpr int kCentre = kZero * kRows + kZero;  // pair entry of (0, 0)
constexpr int kFullLimits[kSeriesAngles] = {kMaxMultiple, kMaxMultiple, kMaxMultiple, kMaxMultiple, kMaxMultiple,
                                            kMaxMultiple, kMaxMultiple, kMaxMultiple, kMaxMultiple};

// True when every multiplier of the `count` terms from `base` on lies within
// the filled part of the tables (|k_j| <= limit_j). A loop over 16-bit
// lanes: the smallest and largest value of each column.
bool chunk_within_limits(const std::int16_t* mult, int cap, int base, int count, const int limit[kSeriesAngles]) {
  bool inside = true;
  for (int j = 0; j < kSeriesAngles; ++j) {
    const std::int16_t* col = mult + j * cap + base;
    std::int16_t low = 0, high = 0;
    for (int b = 0; b < count; ++b) {
      low = col[b] < low ? col[b] : low;
      high = col[b] > high ? col[b] : high;
    }
    inside &= low >= -limit[j] && high <= limit[j];
  }
  return inside;
}

// Pair-table entries of the `count` terms from `base` on (multipliers
// within the tables), 16-bit lanes again.
void chunk_pair_entries(const std::int16_t* mult, int cap, int base, int count,
                        std::int16_t entry[PairTables::kPairs][kChunk]) {
  for (int p = 0; p < PairTables::kPairs; ++p) {
    const std::int16_t* col_a = mult + 2 * p * cap + base;
    const std::int16_t* col_b = col_a + cap;
    std::int16_t* e = entry[p];
    for (int b = 0; b < count; ++b) e[b] = static_cast<std::int16_t>(col_a[b] * kRows + col_b[b] + kCentre);
  }
}

}  // namespace

void linear_form_with_gradient(const double v[4], const double c[4], double& value, double gradient[3]) {
  value = c[0] + c[1] * v[1] + c[2] * v[2] + c[3] * v[3];
  gradient[0] = c[1];
  gradient[1] = c[2];
  gradient[2] = c[3];
}

void affine_map_3x4(const double v[4], const double m[12], double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 3; ++i) out[i] += m[3 * j + i] * v[j];
}

void augment_with_one(const double x[3], double v[4]) {
  v[0] = 1.0;
  v[1] = x[0];
  v[2] = x[1];
  v[3] = x[2];
}

void mean_element_rates(const std::int32_t& day, const double& t_days, const double angles[3],
                        const double actions[3], const double reference_actions[3], const double rate_matrix[12],
                        const SeriesView& series, double angle_rates[3], double action_rates[3],
                        const double& lunisolar_delay_days) {
  // Epochs: TT, and UTC for the sidereal time.
  const double t_tt = day + t_days;
  double tt_minus_utc = 0.0;
  tt_minus_utc_days(t_tt, tt_minus_utc);
  const double t_utc = t_tt - tt_minus_utc;

  double a[kSeriesAngles];
  a[0] = angles[0];
  a[1] = angles[1];
  a[2] = angles[2];
  a[3] = greenwich_mean_sidereal_time(t_utc);
  lunisolar_mean_arguments(t_tt - lunisolar_delay_days, a[4], a[5], a[6], a[7], a[8]);

  // Action deviations and the unperturbed angle rates w.
  double dp[3];
  for (int m = 0; m < 3; ++m) dp[m] = actions[m] - reference_actions[m];
  double v[4];
  augment_with_one(dp, v);
  double w[3];
  affine_map_3x4(v, rate_matrix, w);

  // An empty series leaves all six rates zero (w is not added either).
  for (int m = 0; m < 3; ++m) angle_rates[m] = action_rates[m] = 0.0;
  if (series.n <= 0) return;

  MultipleAngleTable tab;
  fill_multiple_angle_table(a, tab);

  // Pair tables filled up to the largest multiplier the series declares per
  // angle (NMAX, at most 13). A chunk of terms that holds a larger one is
  // evaluated angle by angle instead, so NMAX only decides the speed.
  int limit[kSeriesAngles];
  for (int j = 0; j < kSeriesAngles; ++j) {
    const int declared = series.nmax[j];
    limit[j] = declared < 0 ? 0 : (declared > kMaxMultiple ? kMaxMultiple : declared);
  }
  // The tables pay off when the series has at least about one term for
  // every two entries to fill; a shorter series goes angle by angle.
  int pair_entries = 0;
  for (int p = 0; p < PairTables::kPairs; ++p) pair_entries += (2 * limit[2 * p] + 1) * (2 * limit[2 * p + 1] + 1);
  const bool use_pairs = 2 * series.n >= pair_entries;
  PairTables pairs;
  if (use_pairs) fill_pair_tables(tab, limit, pairs);

  // Factors of D already turned by each kind.
  double dc[kKindClasses][kRows], ds[kKindClasses][kRows];
  for (int cls = 0; cls < kKindClasses; ++cls) {
    const double fc = kKindFactor[cls][0], fs = kKindFactor[cls][1];
    for (int r = 0; r < kRows; ++r) {
      dc[cls][r] = tab.c[8][r] * fc - tab.s[8][r] * fs;
      ds[cls][r] = tab.s[8][r] * fc + tab.c[8][r] * fs;
    }
  }

  const std::int16_t* mult = series.mult;
  const int cap = series.capacity;
  const std::int16_t* d_mult = mult + 8 * cap;
  const char* kind = series.kind;
  TermSums sums(series, v);
  std::int16_t entry[PairTables::kPairs][kChunk];

  // Last term first, chunk by chunk from the top.
  for (int top = series.n - 1; top >= 0; top -= kChunk) {
    const int count = top + 1 < kChunk ? top + 1 : kChunk;
    const int base = top - count + 1;  // lowest term of the chunk

    if (use_pairs && chunk_within_limits(mult, cap, base, count, limit)) {
      chunk_pair_entries(mult, cap, base, count, entry);
      for (int b = count - 1; b >= 0; --b) {
        // cos and sin of the term's argument: product of the four pair
        // factors and the factor of D turned by the kind.
        double ct = pairs.c[0][entry[0][b]];
        double st = pairs.s[0][entry[0][b]];
        for (int p = 1; p < PairTables::kPairs; ++p) {
          const double c = pairs.c[p][entry[p][b]], s = pairs.s[p][entry[p][b]];
          const double t = ct * c - st * s;
          st = st * c + ct * s;
          ct = t;
        }
        const int i = base + b;
        const int cls = kind_class(kind[i]);
        const double c = dc[cls][kZero + d_mult[i]], s = ds[cls][kZero + d_mult[i]];
        sums.add(i, ct * c - st * s, st * c + ct * s);
      }
    } else if (chunk_within_limits(mult, cap, base, count, kFullLimits)) {
      // Angle by angle from the multiple-angle tables.
      for (int i = top; i >= base; --i) {
        double ct = tab.c[0][kZero + mult[i]];
        double st = tab.s[0][kZero + mult[i]];
        for (int j = 1; j < kSeriesAngles - 1; ++j) {
          const int row = kZero + mult[j * cap + i];
          const double c = tab.c[j][row], s = tab.s[j][row];
          const double t = ct * c - st * s;
          st = st * c + ct * s;
          ct = t;
        }
        const int cls = kind_class(kind[i]);
        const double c = dc[cls][kZero + d_mult[i]], s = ds[cls][kZero + d_mult[i]];
        sums.add(i, ct * c - st * s, st * c + ct * s);
      }
    } else {
      // Angle by angle; multiples beyond 13 are built from the 13th.
      for (int i = top; i >= base; --i) {
        double ct = 1.0, st = 0.0;
        for (int j = 0; j < kSeriesAngles; ++j) {
          double c, s;
          multiple_of_angle(tab, j, mult[j * cap + i], c, s);
          const double t = ct * c - st * s;
          st = st * c + ct * s;
          ct = t;
        }
        const int cls = kind_class(kind[i]);
        const double c = kKindFactor[cls][0], s = kKindFactor[cls][1];
        sums.add(i, ct * c - st * s, st * c + ct * s);
      }
    }
  }

  for (int m = 0; m < 3; ++m) {
    angle_rates[m] = sums.dtheta[m] + w[m];
    action_rates[m] = sums.dp[m];
  }
}

}  // namespace slr
