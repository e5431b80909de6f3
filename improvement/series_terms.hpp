// The perturbation series of the orbit improvement, loaded from the term
// files ZEKTH.SEQ (theory terms) and ZEKPR.SEQ (radiation-pressure terms,
// scaled by p/p0) and ordered by decreasing |c1|, so that a leading part of
// the table is the cheap series of the varied orbits; and the shadow series
// of the eclipses, from ZEKPR.SEQ alone.
//
// Each term keeps the mark of the file it came from ('Q' ZEKTH.SEQ, 'P'
// ZEKPR.SEQ): the scale partial varies the 'P' terms only. The terms whose
// nine multipliers are all zero add their coefficients, as read, to the
// constant-term sums that the middle elements subtract from the frequencies
// of the intermediate orbit.
#pragma once

#include <array>
#include <cstdint>

#include "orbit_core/perturbation_series.hpp"

namespace slr {

constexpr const char* kTheorySeqFileName = "ZEKTH.SEQ";
constexpr const char* kRadiationSeqFileName = "ZEKPR.SEQ";

constexpr char kTheoryTermMark = 'Q';     // term read from ZEKTH.SEQ
constexpr char kRadiationTermMark = 'P';  // term read from ZEKPR.SEQ
constexpr int kVariationalTermLimit = 50;  // terms of the varied-orbit series

using TermSourceMarks = std::array<char, kSeriesCapacity>;
// Sums of c1..c4 (per second) over the constant terms; entry k is sums[k-1].
using ConstantTermSums = std::array<double, 4>;

// Sorts key(1..n) into non-increasing order by Shell's method with Knuth's
// gaps (the first of 1, 4, 13, 40, ... not below n/9 when n/9 > 1, then
// each a third of the one before), applying every exchange to index(1..n)
// too. A pair is exchanged only when the later key is strictly greater, so
// equal keys are never exchanged with each other by a comparison.
void shell_sort_indexed(const std::int16_t& n, double key[], std::int16_t index[]);

// Loads ZEKTH.SEQ and then ZEKPR.SEQ (coefficients times `scale_ratio`) into
// `series`, marks each term's source and sums the constant terms, then
// orders the table by non-increasing |c1| (marks travel with their terms;
// NMAX and the sums do not depend on the order). A missing ZEKTH.SEQ gives
// an empty series (ZEKPR.SEQ is then not read); a missing ZEKPR.SEQ leaves
// the ZEKTH.SEQ terms. Terms beyond 3931 are not read, with the screen line
// "number of Terms >3931" once per file at which the limit is passed. A
// term record shorter than 51 bytes is a FileError naming the file.
void load_series_terms(const double& scale_ratio, PerturbationSeries& series, ConstantTermSums& constant_sums,
                       TermSourceMarks& marks);

// Reloads the series with the ratio p/p0 and sets the two term counts:
// variational = min(term count, 50); active = 0 without terms, else the
// term count when the scale increment c is non-zero and 1 when it is 0.0.
void limit_series_terms(PerturbationSeries& series, ConstantTermSums& constant_sums, TermSourceMarks& marks,
                        std::int16_t& variational_term_count, std::int16_t& active_term_count, const double& p,
                        const double& p0, const double& scale_increment);

// Loads the shadow series from ZEKPR.SEQ with the coefficients times p/p0
// (the loader of the prediction program, whose shadow_series_rates the
// improvement evaluates it with): empty when the file is missing; at the
// 194th term "number of Terms >193" on the screen and the first 193 stay;
// terms with a multiplier beyond 13 are refused there with a warning line.
void load_shadow_series_terms(ShadowSeries& shadow, const double& p, const double& p0);

}  // namespace slr
