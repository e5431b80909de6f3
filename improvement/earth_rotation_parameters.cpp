/*
 * Carries out the Earth rotation stage of the orbit improvement: the nested adjustment variants,
 * the printing and filing of an interval's results, per-station pass statistics, the screening of
 * whole passes and the marking of interleaved passes. adjust_erp_variants solves each variant with
 * form_normal_equations, greville_pseudo_inverse, scaled_corrections and residual_statistics.
 * Points are excluded by clear_point, which zeroes OC and the partials in place, so every later
 * normal equation built from the same arrays leaves them out. Pass screening and split marking
 * report through the flag array, 'D' for a screened point and 'S' for an interleaved pass.
 */
#include "improvement/earth_rotation_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "obsprep/calendar.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

// Writes the line to the console always and to the listing only when it is open.
void both(Console& console, ListingFile& listing, const std::string& cc_line) {
  console.line(cc_line);
  if (listing.is_open()) listing.line(cc_line);
}

// Lines meant only for the protocol are dropped when no listing is open.
void to_listing(ListingFile& listing, const std::string& cc_line) {
  if (listing.is_open()) listing.line(cc_line);
}

// The point keeps its slot among the m points; with OC and all ten partials at 0 it adds nothing
// to the normal equations. R is left as it was.
void clear_point(int i, double* OC, PartialsTable& P) {
  OC[i - 1] = 0.0;
  for (int c = 1; c <= kRangePartials; ++c) P(i, c) = 0.0;
}

// Limits of the pass screening: standard deviation and (signed) mean, m.
constexpr double kPassSigmaLimit = 2.95;
constexpr double kPassMeanLimit = 5.36;
// Points of a pass per excluded point below which the limits grow.
constexpr int kPassScreeningRatio = 25;
// Growth of the limits.
constexpr double kPassLimitGrowth = 1.5;
// Share of a revolution that separates two passes of a station.
constexpr double kPassGapRevolutions = 0.6;
// Places for the points of one pass in the screening.
constexpr int kPassGatherPlaces = 89;
// Gap between two passes of the station statistics, days.
constexpr double kStatisticsPassGap = 0.05;

// Standard deviation (about the mean, divided by the count) and mean of the
// post-fit residuals of the points of one pass.
struct PassSpread {
  double mean = 0.0, sd = 0.0;
};

// Callers check that the group is not empty before each call, so K is at least 1. The deviation
// divides by K, not K - 1: residuals 1 and 3 give mean 2, ss 2 and sd 1.
PassSpread pass_spread(const std::vector<int>& points, const double* R) {
  PassSpread s;
  const double K = static_cast<double>(points.size());
  for (int i : points) s.mean += R[i - 1];
  s.mean /= K;
  double ss = 0.0;
  for (int i : points) ss += (R[i - 1] - s.mean) * (R[i - 1] - s.mean);
  s.sd = std::sqrt(ss / K);
  return s;
}

}  // namespace

// v is clamped to 1..5 before the lookup. For example v = 4 with ratio 0 and adjusted(8) = 0 gives
// 13 - 1 - 1 = 11.
std::int16_t expected_erp_variant_rank(int v, const AdjustmentVector& adjusted, const double& ratio) {
  static const std::int16_t base[kErpAdjustmentVariants] = {9, 11, 12, 13, 14};
  std::int16_t rank = base[std::clamp(v, 1, kErpAdjustmentVariants) - 1];
  // !(ratio > 0.0) also treats a NaN ratio as not positive.
  if (v >= 3 && !(ratio > 0.0)) --rank;
  if (v >= 4 && adjusted(8) == 0.0) --rank;
  return rank;
}

void adjust_erp_variants(const std::int16_t& m, const ObservedStationList& observed, std::int16_t& excluded,
                         const double& k, const std::int16_t* S, const double* EP, double* OC, double* R,
                         PartialsTable& P, const AdjustmentVector& table, AdjustmentVector& adjusted,
                         AdjustmentVector& b, WorkMatrix& M, WorkMatrix& B, AdjustmentVector& correction,
                         std::int16_t order[], const double& tolerance, const std::int16_t& N, std::int16_t& rank,
                         std::int16_t& chosen, std::int16_t& best_sigma, const double& T0, const double& t_ref,
                         double& ratio, const double& full_turn, Console& console, ListingFile& listing,
                         ErpVariantTable* variants) {
  const double rho = kArcsecondsPerRadian;
  // Seconds of length of day per radian-per-day of the rotation angle rate.
  const double K = full_turn / kEarthRotationRate / kRotationAnglePerDay;

  // The local table gives `out` a target when the caller passes none, so the code below writes to
  // one place either way; it is reset on every call.
  ErpVariantTable local;
  ErpVariantTable& out = variants != nullptr ? *variants : local;
  out = ErpVariantTable{};
  std::array<std::int16_t, kObservedStationCapacity> station_excluded{};
  excluded = 0;
  // Only the six element scales are set here; select_parameters_for_variant adds the other entries
  // that each variant uses.
  adjusted = AdjustmentVector{};
  for (int j = 1; j <= 6; ++j) adjusted(j) = table(j);

  int passed = 0;
  // The variants run in order and the first failure ends the loop, so `passed` counts an unbroken
  // run 1..passed.
  for (int v = 1; v <= kErpAdjustmentVariants; ++v) {
    select_parameters_for_variant(static_cast<std::int16_t>(v), table, adjusted, ratio);
    const std::int16_t expected = expected_erp_variant_rank(v, adjusted, ratio);

    bool failed = false;
    double sigma = 0.0;
    // Only variant 1 goes round again, once per round of editing; every other variant leaves after
    // one solution.
    for (;;) {
      B = WorkMatrix{};
      form_normal_equations(m, EP, OC, P, table, adjusted, N, T0, t_ref, ratio, full_turn, b, M);
      greville_pseudo_inverse(M, N, N, tolerance, rank, order, B);
      double d = 1e20;
      for (int j = 1; j <= kAdjustableParameters; ++j) d = std::min(d, B(j, j));
      // A negative diagonal or an unexpected rank ends the whole run, not just this variant, and
      // the variant is neither printed nor counted.
      if (d < 0.0 || rank != expected) {
        failed = true;
        break;
      }
      scaled_corrections(B, b, adjusted, N, correction);
      double variance = 0.0, minimum = 0.0, maximum = 0.0;
      residual_statistics(m, EP, OC, R, P, correction, table, adjusted, N, rank, variance, sigma, minimum, maximum,
                          T0, t_ref, ratio, full_turn);
      if (v != 1) break;
      // Editing of variant 1: points at or beyond k sigma leave the
      // solution. An exact fit (sigma 0) has nothing to edit; its limit of
      // 0 would take every point, the excluded ones again.
      const double limit = k * sigma;
      // Editing stops once both extreme residuals lie inside the limit. For example k = 3 and
      // sigma 0.5 m give a limit of 1.5 m, so a residual of -1.6 m is excluded and the system is
      // solved again.
      if (!(limit > 0.0) || (std::abs(minimum) < limit && std::abs(maximum) < limit)) break;
      for (int i = 1; i <= m; ++i) {
        if (std::abs(R[i - 1]) < limit) continue;
        ++excluded;
        clear_point(i, OC, P);
        // A station missing from the observed list still counts in `excluded` but in no station's
        // count.
        const int j = observed.find(S[i - 1]);
        if (j > 0) ++station_excluded[static_cast<std::size_t>(j - 1)];
      }
      both(console, listing,
           format_line("(1X,'from',I7,'  observations are exluded',I4,'  points with d(RO) >',F7.3)",
                       {m, excluded, limit}));
    }
    if (failed) break;

    const std::size_t x = static_cast<std::size_t>(v - 1);
    out.sigma[x] = sigma;
    // B is in units of the parameter scales, so multiplying by the scale gives radians, rho gives
    // arcseconds and sigma turns the unit-weight value into the sigma of the fit.
    out.sigma_xpol_arcsec[x] = adjusted(kParameterPoleX) * std::sqrt(B(kParameterPoleX, kParameterPoleX)) * rho * sigma;
    out.sigma_ypol_arcsec[x] = adjusted(kParameterPoleY) * std::sqrt(B(kParameterPoleY, kParameterPoleY)) * rho * sigma;
    out.sigma_lod_s[x] = adjusted(kParameterRotationRate) * std::sqrt(B(kParameterRotationRate, kParameterRotationRate)) * K * sigma;

    // The station counts and the table heading are printed once, after variant 1's editing has
    // finished, so they come before its row.
    if (v == 1) {
      if (excluded != 0) {
        const int n = std::min<int>(observed.count, kObservedStationCapacity);
        for (int j = 1; j <= n; ++j) {
          const std::int16_t c = station_excluded[static_cast<std::size_t>(j - 1)];
          if (c == 0) continue;
          to_listing(listing, format_line("(1X,'station',I6,' :   are excluded',I6,' points')",
                                          {observed.Station(j), c}));
        }
      }
      both(console, listing,
           format_line("(1X,'V',2X,'R',3X,'Sigma',5X,'Xpol',5X,'Ypol',7X,'LOD',6X,'SigmaX',4X,'SigmaY',3X,"
                       "'SigmaLOD')",
                       {}));
    }

    // Pole corrections are converted from radians to arcseconds; the rotation terms are negated
    // and multiplied by K to give seconds; Ct is printed as solved; the scale term is multiplied
    // by 0.001.
    const double xpol = correction(9) * rho;
    const double ypol = correction(13) * rho;
    const double lod = -correction(17) * K;
    const double xpol_rate = correction(10) * rho;
    const double ypol_rate = correction(14) * rho;
    const double rotation_dt2 = -correction(18) * K;
    const double ct = correction(7);
    const double scale_term = correction(8) * 0.001;
    out.xpol_arcsec[x] = xpol;
    out.ypol_arcsec[x] = ypol;
    out.lod_s[x] = lod;
    out.rank[x] = rank;

    both(console, listing,
         format_line("(1X,I1,I3,F8.3,2F9.4,F10.5,2X,2F10.5,F11.6)",
                     {v, rank, sigma, xpol, ypol, lod, out.sigma_xpol_arcsec[x], out.sigma_ypol_arcsec[x],
                      out.sigma_lod_s[x]}));
    // The extra listing line shows the pole rates and the parameters that each variant adds;
    // variant 1 has none.
    switch (v) {
      case 2:
        to_listing(listing, format_line("(1X,I1,11X,2F9.4)", {v, xpol_rate, ypol_rate}));
        break;
      case 3:
        to_listing(listing, format_line("(1X,I1,11X,2F9.4,17X,'Emp.',1P,2E11.2)", {v, xpol_rate, ypol_rate, ct}));
        break;
      case 4:
        to_listing(listing, format_line("(1X,I1,11X,2F9.4,17X,'Emp.',1P,2E11.2)",
                                        {v, xpol_rate, ypol_rate, ct, scale_term}));
        break;
      case 5:
        to_listing(listing, format_line("(1X,I1,11X,2F9.4,F10.5,7X,'Emp.',1P,2E11.2)",
                                        {v, xpol_rate, ypol_rate, rotation_dt2, ct, scale_term}));
        break;
      default:
        break;
    }
    passed = v;
  }

  out.passed = passed;
  // With no variant passed, chosen and best_sigma are 0 and the variant table holds only zeros.
  if (passed == 0) {
    chosen = 0;
    best_sigma = 0;
    return;
  }
  const std::int16_t q = static_cast<std::int16_t>(passed);
  // Only the first `passed` entries are compared, so a failed variant's zeros never win.
  index_of_minimum(q, out.sigma.data(), best_sigma);
  std::int16_t ix = 0, iy = 0, il = 0;
  index_of_minimum(q, out.sigma_xpol_arcsec.data(), ix);
  index_of_minimum(q, out.sigma_ypol_arcsec.data(), iy);
  index_of_minimum(q, out.sigma_lod_s.data(), il);
  // The smallest index among the three minima is taken: ix = 3, iy = 2, il = 4 give chosen = 2.
  chosen = std::min({ix, iy, il});
  to_listing(listing, format_line("(1X,'Variant',I4,'  may be selected')", {chosen}));
}

std::string right_aligned_month_name(int month) {
  static const char* const names[12] = {"   January", "  February", "     March", "     April",
                                        "       May", "      June", "      July", "    August",
                                        " September", "   October", "  November", "  December"};
  // An out-of-range month gives ten blanks, so the A10 field of the epoch line keeps its width.
  if (month < 1 || month > 12) return std::string(10, ' ');
  return names[month - 1];
}

void store_erp_results(const std::int16_t& stage, const double& t_ref, const double& a0, const double& a1,
                       const double& b0, const double& b1, const double& c1, const double& c2, const double& sigma,
                       const WorkMatrix& B, const AdjustmentVector& adjusted, const std::int16_t& k,
                       ProtocolIntervalRow* rows, int row_capacity, const double& rho, const double& sidereal_day_s,
                       const double& omega, Console& console, ListingFile& listing, EarthRotationResults* results) {
  EarthRotationResults e;
  std::int32_t hour = 0, minute = 0, second = 0;
  double seconds = 0.0;
  // Only day, month and year are used; the time of day is discarded.
  mjd_to_calendar(t_ref, e.day, e.month, e.year, hour, minute, second, seconds);
  const std::string month_name = right_aligned_month_name(e.month);

  // Seconds of length of day per radian-per-day of the rotation angle rate.
  const double K = sidereal_day_s / (omega * 86400.0);
  e.xpol_arcsec = a0 * rho;
  e.ypol_arcsec = b0 * rho;
  e.xpol_rate_arcsec_per_day = a1 * rho;
  e.ypol_rate_arcsec_per_day = b1 * rho;
  // The rotation-angle coefficients get the same negation and K as in adjust_erp_variants, so the
  // LOD printed here matches the variant table.
  e.lod_s = -c1 * K;
  e.rotation_dt2_s = -c2 * K;
  e.sigma_xpol_arcsec = adjusted(kParameterPoleX) * std::sqrt(B(kParameterPoleX, kParameterPoleX)) * sigma * rho;
  e.sigma_ypol_arcsec = adjusted(kParameterPoleY) * std::sqrt(B(kParameterPoleY, kParameterPoleY)) * sigma * rho;
  e.sigma_lod_s = adjusted(kParameterRotationRate) * std::sqrt(B(kParameterRotationRate, kParameterRotationRate)) * sigma * K;

  const std::string lines[4] = {
      format_line("(1X,'Epoch :  T0 = ',F8.2,5X,':',5X,I2,A10,I6)", {t_ref, e.day, month_name, e.year}),
      format_line("(1X,' Xpol :',F7.4,'\"','  +',F8.5,'\"',' * ( T - T0 )','   RMS value :',F8.5,'\"')",
                  {e.xpol_arcsec, e.xpol_rate_arcsec_per_day, e.sigma_xpol_arcsec}),
      format_line("(1X,' Ypol :',F7.4,'\"','  +',F8.5,'\"',' * ( T - T0 )','   RMS value :',F8.5,'\"')",
                  {e.ypol_arcsec, e.ypol_rate_arcsec_per_day, e.sigma_ypol_arcsec}),
      format_line("(1X,'  LOD :',F8.5,' sec    RMS value :',F9.6,' sec')", {e.lod_s, e.sigma_lod_s}),
  };
  console.line(" the Earths Rotation Parameters :");
  for (const std::string& line : lines) console.line(line);
  console.line("");
  // Before stage 2 the results go to the console only.
  if (stage >= 2) {
    for (const std::string& line : lines) to_listing(listing, line);
  }

  // Only stage 2 files a row; k is checked against 1..row_capacity and rows against null before
  // rows[k - 1] is touched.
  if (stage == 2) {
    if (k < 1 || k > row_capacity || rows == nullptr) {
      const std::string warning = "interval " + std::to_string(k) + " lies beyond the " +
                                  std::to_string(row_capacity) +
                                  " rows of the interval results table: its results are not stored";
      console.say(warning);
      if (listing.is_open()) listing.say(warning);
    } else {
      ProtocolIntervalRow& row = rows[k - 1];
      row.epoch = t_ref;
      row.xpol_arcsec = e.xpol_arcsec;
      row.ypol_arcsec = e.ypol_arcsec;
      row.lod_s = e.lod_s;
      row.sigma_xpol_arcsec = e.sigma_xpol_arcsec;
      row.sigma_ypol_arcsec = e.sigma_ypol_arcsec;
      row.sigma_lod_s = e.sigma_lod_s;
      row.sigma_m = sigma;
      row.xpol_rate_arcsec_per_day = e.xpol_rate_arcsec_per_day;
      row.ypol_rate_arcsec_per_day = e.ypol_rate_arcsec_per_day;
      row.day = static_cast<std::int16_t>(e.day);
      row.year = static_cast<std::int16_t>(e.year);
      row.month_name = month_name;
      e.stored = true;
    }
  }
  // The results are copied out whether or not they were filed; `stored` tells which.
  if (results != nullptr) *results = e;
}

void print_station_pass_stats(const std::int16_t& m, const double* EP, const double* R, const std::int16_t* S,
                              ListingFile& listing) {
  struct StationStats {
    std::int16_t station = 0;
    int observations = 0, passes = 0;
    double last_epoch = 0.0;
    // The start values of plus and minus 1e6 m are replaced by the first residual of the station.
    double minimum = 1.0e6, maximum = -1.0e6;
  };
  std::vector<StationStats> list;
  for (int i = 1; i <= m; ++i) {
    // A linear search; new stations are appended, so the listing follows the order in which
    // stations first occur.
    auto it = std::find_if(list.begin(), list.end(), [&](const StationStats& s) { return s.station == S[i - 1]; });
    if (it == list.end()) {
      list.push_back(StationStats{});
      it = list.end() - 1;
      it->station = S[i - 1];
    }
    ++it->observations;
    // last_epoch starts at 0, so with MJD epochs the first point of a station always opens a pass.
    // Later gaps are measured between consecutive points of the same station.
    if (std::abs(EP[i - 1] - it->last_epoch) > kStatisticsPassGap) ++it->passes;
    it->last_epoch = EP[i - 1];
    it->minimum = std::min(it->minimum, R[i - 1]);
    it->maximum = std::max(it->maximum, R[i - 1]);
  }
  for (const StationStats& s : list) {
    to_listing(listing, format_line("(1X,'Station',I6,' :',I6,'  obs. on',I3,' pass',F10.3,'   < d(Ro) < ',F8.3)",
                                    {s.station, s.observations, s.passes, s.minimum, s.maximum}));
  }
  to_listing(listing, "");
}

void screen_passes_by_sigma(const std::int16_t& m, const std::int16_t* S, const double* EP, double* OC,
                            const double* R, PartialsTable& P, const double& n_rev_per_day,
                            const ObservedStationList& observed, std::int16_t& excluded_passes,
                            std::int16_t& excluded_points, const std::int16_t* point_number, char* flags,
                            Console& console, ListingFile& listing) {
  // The gap is in days: at 14 revolutions per day it is 0.6 / 14, about 0.043 day.
  const double gap = kPassGapRevolutions / n_rev_per_day;
  double sd_limit = kPassSigmaLimit;
  double mean_limit = kPassMeanLimit;

  // Pass numbers: station by station in the order of the observed list, a
  // gap of 0.6 revolution or more between two points of the station opens
  // a pass. Points of a station not in the list belong to no pass (0).
  std::vector<int> pass(static_cast<std::size_t>(std::max<int>(m, 0)), 0);
  // Pass numbers run on across stations, 1..counter, so each pass of every station has its own
  // number.
  int counter = 0;
  const int stations = std::min<int>(observed.count, kObservedStationCapacity);
  for (int j = 1; j <= stations; ++j) {
    bool first = true;
    double previous = 0.0;
    for (int i = 1; i <= m; ++i) {
      if (S[i - 1] != observed.Station(j)) continue;
      if (first) {
        previous = EP[i - 1];
        ++counter;
        first = false;
      }
      if (EP[i - 1] - previous >= gap) ++counter;
      pass[static_cast<std::size_t>(i - 1)] = counter;
      previous = EP[i - 1];
    }
  }

  // The points gathered for each pass, in point order, in at most 89
  // places: a 90th and later point takes the 89th place, so a longer pass
  // is represented by its first 88 points and its last one. (A pass of more
  // than 63 points can never be excluded: it alone would remove more than
  // one point in 25 of the 1579 a pass holds at most.)
  std::vector<std::vector<int>> members(static_cast<std::size_t>(counter) + 1);
  for (int i = 1; i <= m; ++i) {
    const int p = pass[static_cast<std::size_t>(i - 1)];
    if (p == 0) continue;
    std::vector<int>& g = members[static_cast<std::size_t>(p)];
    if (static_cast<int>(g.size()) < kPassGatherPlaces) {
      g.push_back(i);
    } else {
      // Once the 89 places are full, each later point overwrites the last place.
      g.back() = i;
    }
  }
  // The mean is signed, so a large negative mean never fails a pass; failing on either the sd or
  // the mean is enough.
  auto fails = [&](const PassSpread& s) { return s.sd >= sd_limit || s.mean >= mean_limit; };
  // Counts gathered points only, at most 89 per pass, using the current limits.
  auto count_failing = [&]() {
    int points = 0;
    for (int j = 1; j <= counter; ++j) {
      const auto& g = members[static_cast<std::size_t>(j)];
      if (!g.empty() && fails(pass_spread(g, R))) points += static_cast<int>(g.size());
    }
    return points;
  };

  excluded_points = 0;
  int failing = count_failing();
  if (failing == 0) return;
  // Integer division: m = 500 with 30 failing points gives 16 < 25, so the limits grow to 4.425 m
  // and 8.04 m; 20 failing points would give 25 and stop the loop.
  while (m / failing < kPassScreeningRatio) {
    sd_limit *= kPassLimitGrowth;
    mean_limit *= kPassLimitGrowth;
    failing = count_failing();
    if (failing == 0) return;
  }

  // Passes are excluded under the final limits, which may have grown above 2.95 m and 5.36 m.
  int points = 0;
  for (int j = 1; j <= counter; ++j) {
    const auto& g = members[static_cast<std::size_t>(j)];
    if (g.empty()) continue;
    const PassSpread s = pass_spread(g, R);
    if (!fails(s)) continue;
    const int K = static_cast<int>(g.size());
    both(console, listing,
         format_line("(1X,'for station ',I4,' - ',I3,' obs. on passage with st.dev. =',F5.2,' are exluded')",
                     {S[g.front() - 1], K, s.sd}));
    // Only gathered points are flagged and cleared; the flag index comes from point_number, not
    // from i.
    for (int i : g) {
      flags[point_number[i - 1] - 1] = 'D';
      clear_point(i, OC, P);
    }
    // excluded_passes is raised but never reset here, so it keeps the caller's running count.
    ++excluded_passes;
    points += K;
  }
  excluded_points = static_cast<std::int16_t>(points);
}

void split_station_passes(const double& n_rev_per_day, const ObservedStationList& observed, const std::int16_t& m,
                          const double* EP, const std::int16_t* S, char* flags) {
  // The gap is the same as in the screening, but here a pass opens only on a gap strictly greater
  // than it.
  const double gap = kPassGapRevolutions / n_rev_per_day;
  const int stations = std::min<int>(observed.count, kObservedStationCapacity);
  for (int j = 1; j <= stations; ++j) {
    int first = 0, last = 0, count = 0;
    auto close_pass = [&]() {
      // If the station's count differs from the span first..last, other stations' points lie
      // inside it, and every point of the span is flagged, theirs too. For example station points
      // 3, 4 and 7 give count 3 and span 5, so flags 3..7 become 'S'.
      if (count > 0 && count != last - first + 1) {
        for (int i = first; i <= last; ++i) flags[i - 1] = 'S';
      }
    };
    for (int i = 1; i <= m; ++i) {
      if (S[i - 1] != observed.Station(j)) continue;
      if (count > 0 && EP[i - 1] - EP[last - 1] > gap) {
        close_pass();
        count = 0;
      }
      if (count == 0) first = i;
      last = i;
      ++count;
    }
    // Closes the last pass of the station, which no later gap would close.
    close_pass();
  }
}

}  // namespace slr
