/*
 * Keeps the spans of an orbit span file in time order in memory and evaluates the cubic pair of
 * the span that covers an epoch. Both load and append check each new span against the last one
 * through follows and well_formed, so the table stays sorted by begin and end. span_for relies on
 * that order to binary-search on the span ends, and evaluate uses span_for and then clamps the
 * epoch into the chosen span.
 */
#include "earth_models/orbit_spans.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "record_files/errors.hpp"

namespace slr {

namespace {

bool well_formed(const OrbitSpan& span) {
  return std::isfinite(span.begin) && std::isfinite(span.end) && span.begin <= span.end;
}

}  // namespace

// The strict test on begin is not redundant: after a zero-length span [5, 5], a span starting at 5
// passes begin >= previous.end but fails begin > previous.begin, so a repeated span is refused.
bool OrbitSpans::follows(const OrbitSpan& previous, const OrbitSpan& next) {
  return well_formed(next) && next.begin > previous.begin && next.begin >= previous.end;
}

bool OrbitSpans::load(const std::string& name) {
  spans_.clear();
  SequentialRecordFile file;
  if (!file.open_existing(name)) return false;
  // Read into a table of its own: a bad file leaves this one empty.
  std::vector<OrbitSpan> spans;
  OrbitSpan span;
  for (int number = 1; read_orbit_span(file, span, number); ++number) {
    const bool in_order = spans.empty() ? well_formed(span) : follows(spans.back(), span);
    if (!in_order)
      throw_file_error("read", file.name(), "orbit span " + std::to_string(number) + " is not in increasing time");
    spans.push_back(span);
  }
  file.close();
  // The member table, cleared on entry, takes the spans only once the whole file has been read, so
  // a FileError thrown midway leaves it empty rather than partly filled.
  spans_.swap(spans);
  return true;
}

void OrbitSpans::append(const OrbitSpan& span) {
  const bool in_order = spans_.empty() ? well_formed(span) : follows(spans_.back(), span);
  if (!in_order) throw std::invalid_argument("orbit span out of time order");
  spans_.push_back(span);
}

int OrbitSpans::span_for(double t) const {
  // The first span whose end is not before t: with spans [0, 3] and [3, 6], t = 3 picks span 1 and
  // t = 3.5 picks span 2; t = 7 finds no such span and falls back to the last.
  const auto it = std::lower_bound(spans_.begin(), spans_.end(), t,
                                   [](const OrbitSpan& span, double epoch) { return span.end < epoch; });
  if (it == spans_.end()) return size();
  return static_cast<int>(it - spans_.begin()) + 1;
}

double OrbitSpans::evaluate(double t, double angles[3], double actions[3]) const {
  if (spans_.empty()) throw std::logic_error("orbit spans evaluated before any span was loaded");
  const OrbitSpan& span = this->span(span_for(t));
  // Clamping keeps the cubic inside its span: with a first span [10, 13], t = 8 is evaluated at 10
  // and 10 is returned.
  const double epoch = std::min(std::max(t, span.begin), span.end);
  evaluate_cubic_pair(span.begin, span.CA, span.CB, epoch, angles, actions);
  return epoch;
}

}  // namespace slr
