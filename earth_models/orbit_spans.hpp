// The tabulated orbit of a run held in memory: every span of ZEKL.TUV, so
// that the mean-element state can be taken at any epoch, in any order.
//
// An epoch is evaluated in the span that contains it (on the boundary of two
// spans, the earlier one). Epochs before the first span are evaluated at its
// begin, epochs after the last span at its end: the cubic of a span is never
// extrapolated. A span takes 208 bytes, so a run of a few months is a few
// ten kilobytes.
#pragma once

#include <string>
#include <vector>

#include "earth_models/orbit_integration.hpp"

namespace slr {

class OrbitSpans {
 public:
  // Reads every span of the file. False when the file is missing (the table
  // is then empty). A file that is not a sequential record file, ends inside
  // a span, has a short record, or whose spans are not in increasing time
  // (begin <= end, each begin after the previous one, finite epochs) is a
  // FileError naming the file and the span. A file without a span leaves the
  // table empty and returns true.
  bool load(const std::string& name = kOrbitSpanFileName);

  // Adds a span after the last one; std::invalid_argument when it does not
  // keep the table in increasing time (same rules as load).
  void append(const OrbitSpan& span);

  void clear() { spans_.clear(); }
  bool empty() const { return spans_.empty(); }
  int size() const { return static_cast<int>(spans_.size()); }
  // Span k, 1 <= k <= size().
  const OrbitSpan& span(int k) const { return spans_[static_cast<std::size_t>(k - 1)]; }
  // Begin of the first span and end of the last (MJD TT); the table must not
  // be empty.
  double first_begin() const { return spans_.front().begin; }
  double last_end() const { return spans_.back().end; }

  // The span (1-based) an epoch is evaluated in: the first span whose end is
  // not before t; the last span for epochs after it.
  int span_for(double t) const;

  // Angles (rad, continuous across spans, not reduced) and actions at epoch
  // t (MJD TT), from the cubic pair of the span for t; t is clamped into
  // that span. Returns the epoch actually evaluated (t itself when a span
  // contains it). The table must not be empty (std::logic_error).
  double evaluate(double t, double angles[3], double actions[3]) const;

 private:
  static bool follows(const OrbitSpan& previous, const OrbitSpan& next);
  std::vector<OrbitSpan> spans_;
};

}  // namespace slr
