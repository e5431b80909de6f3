// Eclipse lists: SHA.DOL (eclipses of the Sun by the Earth) and SHA.DOM (by
// the Moon), written by the eclipse search, and their time-ordered merge
// SHAD.MOM, read by the output pass.
//
// A list is text, 25 lines per eclipse, without header or trailer:
//   1      boundary record: serial, -1, T_pen_in,  T_umb_in,  entry penumbral minutes
//   2-12   visible fractions at T_pen_in + j (T_umb_in - T_pen_in)/10, j = 0..10
//   13     boundary record: serial,  0, T_umb_in,  T_umb_out, umbral minutes
//   14     boundary record: serial,  1, T_umb_out, T_pen_out, exit penumbral minutes
//   15-25  visible fractions at T_umb_out + j (T_pen_out - T_umb_out)/10
// Boundary records are (1X,I4,I3,2F16.8,F10.5), fraction records (1X,F13.9);
// epochs are MJD (TT), a fraction is 1 for the uncovered and 0 for the wholly
// covered solar disc. Without umbra T_umb_in = T_umb_out (the maximum).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "record_files/text_files.hpp"

namespace slr {

constexpr const char* kEarthShadowListName = "SHA.DOL";
constexpr const char* kMoonShadowListName = "SHA.DOM";
constexpr const char* kMergedShadowListName = "SHAD.MOM";
constexpr int kFractionSamples = 11;

// One eclipse: the four contacts and the visible fractions of both
// penumbral phases.
struct ShadowEvent {
  double t_pen_in = 0.0;   // penumbra entry, MJD TT
  double t_umb_in = 0.0;   // umbra entry
  double t_umb_out = 0.0;  // umbra exit
  double t_pen_out = 0.0;  // penumbra exit
  std::array<double, kFractionSamples> f_in{};   // entry phase, from T_pen_in to T_umb_in
  std::array<double, kFractionSamples> f_out{};  // exit phase, from T_umb_out to T_pen_out

  double& F_in(int k) { return f_in[static_cast<std::size_t>(k - 1)]; }
  double F_in(int k) const { return f_in[static_cast<std::size_t>(k - 1)]; }
  double& F_out(int k) { return f_out[static_cast<std::size_t>(k - 1)]; }
  double F_out(int k) const { return f_out[static_cast<std::size_t>(k - 1)]; }
};

// Writes the 25 lines of one eclipse under the given serial number; the
// durations are computed from the epochs.
void write_shadow_event(TextWriter& list, int serial, const ShadowEvent& event);

// Reads the 25 lines of one eclipse from an open list. Returns false (event
// unchanged) when the list ends where an eclipse would begin. A list that
// ends inside an eclipse, a malformed field or a boundary record with the
// wrong phase code (a list out of step) is a FileError naming the file and
// line. The epochs shared by two boundary records are taken from the later.
bool read_shadow_event(TextReader& list, ShadowEvent& event);

// Reads SHA.DOL and SHA.DOM (a missing list is empty) and deletes both, then,
// unless both counts from the searches are 0, writes SHAD.MOM: every Earth
// eclipse, and every Moon eclipse whose penumbral span [T_pen_in, T_pen_out]
// does not meet that of an Earth eclipse (ends included), in the time order
// of T_pen_in, numbered from 1. Returns the number of eclipses written.
// `list_name`: where the merged list goes (ZEKL writes it under a work name
// that takes the name SHAD.MOM together with the new ZEKL.DAT).
int merge_shadow_lists(std::int16_t earth_count, std::int16_t moon_count,
                       const std::string& list_name = kMergedShadowListName);

}  // namespace slr
