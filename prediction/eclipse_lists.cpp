#include "prediction/eclipse_lists.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

constexpr double kMinutesPerDay = 1440.0;

void write_boundary(TextWriter& list, int serial, int phase, double first, double second) {
  list.line(format_line("(1X,I4,I3,2F16.8,F10.5)",
                        {serial, phase, first, second, (second - first) * kMinutesPerDay}));
}

void write_fractions(TextWriter& list, const std::array<double, kFractionSamples>& f) {
  for (double v : f) list.line(format_line("(1X,F13.9)", {v}));
}

// Next line of an eclipse that has begun; the end of the file here means the
// list was cut inside the eclipse.
void next_line(TextReader& list, std::string& line) {
  if (!list.read_line(line)) {
    throw_file_error("read", list.name(),
                     "list ends inside an eclipse after line " + std::to_string(list.line_number()));
  }
}

// Epochs of a boundary record whose phase code must be `phase`.
void parse_boundary(const TextReader& list, const std::string& line, int phase, double& first,
                    double& second) {
  const FieldOrigin origin{list.name(), list.line_number()};
  const std::int64_t code = read_int_field(line, 6, 3, origin);
  // Both epochs must be there (columns 9-40), and the phase code must be the
  // one of this place in the eclipse: otherwise the list is out of step.
  if (line.size() < 40 || code != phase) {
    throw_file_error("read", list.name(),
                     "line " + std::to_string(list.line_number()) +
                         ": not the boundary record of phase " + std::to_string(phase) +
                         " of an eclipse");
  }
  first = read_real_field(line, 9, 16, 8, origin);
  second = read_real_field(line, 25, 16, 8, origin);
}

void read_fractions(TextReader& list, std::string& line, std::array<double, kFractionSamples>& f) {
  for (double& v : f) {
    next_line(list, line);
    // A fraction record ends at column 14; more text means a list out of step.
    if (line.size() > 14 && line.find_first_not_of(' ', 14) != std::string::npos) {
      throw_file_error("read", list.name(),
                       "line " + std::to_string(list.line_number()) +
                           ": not a fraction record of an eclipse list");
    }
    v = read_real_field(line, 2, 13, 9, FieldOrigin{list.name(), list.line_number()});
  }
}

// All eclipses of a list, which is deleted after reading; none when missing.
std::vector<ShadowEvent> read_and_delete_list(const char* name) {
  std::vector<ShadowEvent> events;
  TextReader list;
  if (!list.open(name)) return events;
  ShadowEvent event;
  while (read_shadow_event(list, event)) events.push_back(event);
  list.close();
  delete_file_nocase(name);
  return events;
}

bool penumbral_spans_meet(const ShadowEvent& a, const ShadowEvent& b) {
  return a.t_pen_in <= b.t_pen_out && b.t_pen_in <= a.t_pen_out;
}

}  // namespace

void write_shadow_event(TextWriter& list, int serial, const ShadowEvent& e) {
  write_boundary(list, serial, -1, e.t_pen_in, e.t_umb_in);
  write_fractions(list, e.f_in);
  write_boundary(list, serial, 0, e.t_umb_in, e.t_umb_out);
  write_boundary(list, serial, 1, e.t_umb_out, e.t_pen_out);
  write_fractions(list, e.f_out);
}

bool read_shadow_event(TextReader& list, ShadowEvent& event) {
  std::string line;
  if (!list.read_line(line)) return false;
  ShadowEvent e;
  parse_boundary(list, line, -1, e.t_pen_in, e.t_umb_in);
  read_fractions(list, line, e.f_in);
  next_line(list, line);
  parse_boundary(list, line, 0, e.t_umb_in, e.t_umb_out);
  next_line(list, line);
  parse_boundary(list, line, 1, e.t_umb_out, e.t_pen_out);
  read_fractions(list, line, e.f_out);
  event = e;
  return true;
}

int merge_shadow_lists(std::int16_t earth_count, std::int16_t moon_count, const std::string& list_name) {
  const std::vector<ShadowEvent> earth = read_and_delete_list(kEarthShadowListName);
  const std::vector<ShadowEvent> moon = read_and_delete_list(kMoonShadowListName);
  if (earth_count == 0 && moon_count == 0) return 0;

  // A Moon eclipse that meets an Earth eclipse is dropped: the Earth's
  // shadow governs that stretch of the orbit.
  struct Entry {
    const ShadowEvent* event;
    bool earth;
  };
  std::vector<Entry> merged;
  merged.reserve(earth.size() + moon.size());
  for (const ShadowEvent& e : earth) merged.push_back({&e, true});
  for (const ShadowEvent& m : moon) {
    const bool overlaps = std::any_of(earth.begin(), earth.end(), [&](const ShadowEvent& e) {
      return penumbral_spans_meet(m, e);
    });
    if (!overlaps) merged.push_back({&m, false});
  }
  std::stable_sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) {
    return a.event->t_pen_in < b.event->t_pen_in;
  });

  TextWriter list;
  list.open(list_name, list_name == kMergedShadowListName ? WriteMode::kReplace : WriteMode::kDirect);
  int serial = 0;
  for (const Entry& entry : merged) write_shadow_event(list, ++serial, *entry.event);
  list.close();
  return serial;
}

}  // namespace slr
