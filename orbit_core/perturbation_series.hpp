// The perturbation series of the mean-element equations of motion, and the
// shadow series of the same layout.
//
// Each term has nine 16-bit multipliers k1..k9 of the angles theta1, theta2,
// theta3, GMST, L, l, l', F, D; four amplitude coefficients c1..c4 (amplitude
// A = c1 + c2*dp1 + c3*dp2 + c4*dp3, per second); and a kind 'C' (A*cos of the
// argument) or 'S' (A*sin). MULT, COEF and KIND are stored column by column
// with the term index varying fastest, so a column is one contiguous run of
// the capacity. Indices in the accessors are 1-based as in the theory.
#pragma once

#include <array>
#include <cstdint>

namespace slr {

constexpr int kSeriesCapacity = 3931;       // terms of the equations of motion
constexpr int kShadowSeriesCapacity = 193;  // terms of the shadow series
constexpr int kSeriesAngles = 9;
constexpr int kMaxMultiple = 13;            // rows of the multiple-angle tables

// Read-only view of a series of any capacity, as the routines that evaluate
// it take it.
struct SeriesView {
  int n;                       // terms in use
  int capacity;                // column stride
  const std::int16_t* mult;    // capacity x 9, column by column
  const double* coef;          // capacity x 4, column by column
  const char* kind;            // capacity
  const std::int16_t* nmax;    // 9: largest |multiplier| per angle

  std::int16_t MULT(int i, int j) const { return mult[(j - 1) * capacity + (i - 1)]; }
  double COEF(int i, int k) const { return coef[(k - 1) * capacity + (i - 1)]; }
  char KIND(int i) const { return kind[i - 1]; }
  std::int16_t NMAX(int j) const { return nmax[j - 1]; }
};

template <int Capacity>
struct TermSeries {
  static constexpr int kCapacity = Capacity;
  std::int16_t n = 0;
  std::array<std::int16_t, Capacity * kSeriesAngles> mult{};
  std::array<double, Capacity * 4> coef{};
  std::array<char, Capacity> kind{};
  std::array<std::int16_t, kSeriesAngles> nmax{};

  std::int16_t& MULT(int i, int j) { return mult[(j - 1) * Capacity + (i - 1)]; }
  std::int16_t MULT(int i, int j) const { return mult[(j - 1) * Capacity + (i - 1)]; }
  double& COEF(int i, int k) { return coef[(k - 1) * Capacity + (i - 1)]; }
  double COEF(int i, int k) const { return coef[(k - 1) * Capacity + (i - 1)]; }
  char& KIND(int i) { return kind[i - 1]; }
  char KIND(int i) const { return kind[i - 1]; }
  std::int16_t& NMAX(int j) { return nmax[j - 1]; }
  std::int16_t NMAX(int j) const { return nmax[j - 1]; }

  SeriesView view() const { return SeriesView{n, Capacity, mult.data(), coef.data(), kind.data(), nmax.data()}; }
};

// Large (about 200 kB): allocate once per run, not on the stack of a hot routine.
using PerturbationSeries = TermSeries<kSeriesCapacity>;
using ShadowSeries = TermSeries<kShadowSeriesCapacity>;

}  // namespace slr
