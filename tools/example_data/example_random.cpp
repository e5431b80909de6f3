// Deterministic random numbers of the example generator (splitmix64 and
// Box-Muller), the same on every platform.
#include <cmath>

#include "example_model.hpp"

namespace slr::example {

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

std::uint64_t Random::next() {
  // The state advances by the same constant on every call, so a given seed always yields the same
  // sequence; the shifts and multiplies below only scramble that counter.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits are scaled by 2^-53, so 1.0 itself is never returned.
double Random::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Random::normal() {
  if (have_spare_) {
    have_spare_ = false;
    return spare_;
  }
  // Zero is redrawn because log(0) is infinite.
  double u1 = uniform();
  while (u1 <= 0.0) u1 = uniform();
  const double u2 = uniform();
  const double r = std::sqrt(-2.0 * std::log(u1));
  // Each draw makes two normals; the sine one is kept for the next call.
  spare_ = r * std::sin(2.0 * kPi * u2);
  have_spare_ = true;
  return r * std::cos(2.0 * kPi * u2);
}

int Random::integer(int lo, int hi) {
  // For 8..180 there are 173 bins, and since uniform() < 1 the result never exceeds hi.
  return lo + static_cast<int>(uniform() * static_cast<double>(hi - lo + 1));
}

}  // namespace slr::example
