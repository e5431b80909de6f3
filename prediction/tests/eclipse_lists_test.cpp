// Eclipse lists: the 25-line layout, reading back, damaged lists, and the
// merge of the Earth and Moon lists into SHAD.MOM.
#include "prediction/eclipse_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

ShadowEvent make_event(double pen_in, double umb_in, double umb_out, double pen_out) {
  ShadowEvent e;
  e.t_pen_in = pen_in;
  e.t_umb_in = umb_in;
  e.t_umb_out = umb_out;
  e.t_pen_out = pen_out;
  for (int k = 1; k <= kFractionSamples; ++k) {
    e.F_in(k) = 1.0 - 0.0625 * (k - 1);  // exact in 9 decimals
    e.F_out(k) = 0.0625 * (k - 1);
  }
  return e;
}

// Penumbral span only; the umbra lies in its middle third.
ShadowEvent span(double pen_in, double pen_out) {
  const double third = (pen_out - pen_in) / 3.0;
  return make_event(pen_in, pen_in + third, pen_out - third, pen_out);
}

void write_list(const char* name, const std::vector<ShadowEvent>& events,
                const std::vector<int>& serials) {
  TextWriter list;
  list.open(name);
  for (std::size_t i = 0; i < events.size(); ++i) write_shadow_event(list, serials[i], events[i]);
  list.close();
}

std::vector<ShadowEvent> read_list(const char* name) {
  std::vector<ShadowEvent> events;
  TextReader list;
  if (!list.open(name)) return events;
  ShadowEvent e;
  while (read_shadow_event(list, e)) events.push_back(e);
  return events;
}

TEST(EclipseLists, EventIsWrittenAsTwentyFiveFixedLines) {
  testing::TempDirectory dir;
  ShadowEvent e = make_event(50123.12345678, 50123.125, 50123.14583333, 50123.1475);
  write_list("SHA.DOL", {e}, {3});
  const auto lines = slr::testing::lines_of_text(testing::read_text("SHA.DOL"));
  ASSERT_EQ(lines.size(), 25u);
  // Durations: 0.00154322 d = 2.2222368 min; 0.02083333 d = 29.9999952 min;
  // 0.00166667 d = 2.4000048 min.
  EXPECT_EQ(lines[0], "    3 -1  50123.12345678  50123.12500000   2.22224");
  EXPECT_EQ(lines[1], "   1.000000000");
  EXPECT_EQ(lines[6], "   0.687500000");
  EXPECT_EQ(lines[11], "   0.375000000");
  EXPECT_EQ(lines[12], "    3  0  50123.12500000  50123.14583333  30.00000");
  EXPECT_EQ(lines[13], "    3  1  50123.14583333  50123.14750000   2.40000");
  EXPECT_EQ(lines[14], "   0.000000000");
  EXPECT_EQ(lines[24], "   0.625000000");

  TextReader list;
  ASSERT_TRUE(list.open("SHA.DOL"));
  ShadowEvent back;
  ASSERT_TRUE(read_shadow_event(list, back));
  EXPECT_EQ(back.t_pen_in, 50123.12345678);
  EXPECT_EQ(back.t_umb_in, 50123.125);
  EXPECT_EQ(back.t_umb_out, 50123.14583333);
  EXPECT_EQ(back.t_pen_out, 50123.1475);
  EXPECT_EQ(back.f_in, e.f_in);
  EXPECT_EQ(back.f_out, e.f_out);
  // The end of the list where the next eclipse would begin.
  ShadowEvent untouched = back;
  EXPECT_FALSE(read_shadow_event(list, untouched));
  EXPECT_EQ(untouched.t_pen_in, back.t_pen_in);
}

// The epochs shared by two boundary records come from the later one, and the
// serial numbers and durations are not used.
TEST(EclipseLists, LaterBoundaryRecordGivesTheSharedEpochs) {
  testing::TempDirectory dir;
  std::string text = "   77 -1  50000.10000000  50000.11000000  99.00000\r\n";
  for (int k = 0; k < 11; ++k) text += "   0.900000000\r\n";
  text += "   78  0  50000.11100000  50000.12000000   0.00000\r\n";
  text += "   79  1  50000.12200000  50000.13000000   1.00000\r\n";
  for (int k = 0; k < 11; ++k) text += "   0.250000000\r\n";
  testing::write_text("SHA.DOM", text);
  TextReader list;
  ASSERT_TRUE(list.open("SHA.DOM"));
  ShadowEvent e;
  ASSERT_TRUE(read_shadow_event(list, e));
  EXPECT_EQ(e.t_umb_in, 50000.111);
  EXPECT_EQ(e.t_umb_out, 50000.122);
  EXPECT_EQ(e.t_pen_out, 50000.13);
  EXPECT_EQ(e.F_in(11), 0.9);
  EXPECT_EQ(e.F_out(1), 0.25);
}

TEST(EclipseLists, DamagedListIsAFileErrorNamingFileAndLine) {
  struct Case {
    const char* what;
    int keep_lines;  // lines of a correct two-eclipse list kept
    int from_line;   // 1-based line copied over to_line (0: none)
    int to_line;
  };
  const Case cases[] = {
      {"cut after the first line", 26, 0, 0},
      {"cut inside the exit fractions", 45, 0, 0},
      {"fraction where a boundary belongs", 50, 2, 13},
      {"boundary where a fraction belongs", 50, 26, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDirectory dir;
    write_list("SHA.DOL", {span(1.0, 1.1), span(2.0, 2.1)}, {1, 2});
    auto lines = slr::testing::lines_of_text(testing::read_text("SHA.DOL"));
    lines.resize(static_cast<std::size_t>(c.keep_lines));
    if (c.from_line > 0) {
      lines[static_cast<std::size_t>(c.to_line - 1)] = lines[static_cast<std::size_t>(c.from_line - 1)];
    }
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    testing::write_text("SHA.DOL", text);
    try {
      merge_shadow_lists(2, 0);
      FAIL() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.file(), "SHA.DOL");
      EXPECT_EQ(error.operation(), "read");
    }
  }
}

// Merge cases: Earth eclipses E1-E3, Moon eclipses before, between, inside,
// around and after them.
TEST(EclipseLists, MergeDropsEveryMoonEclipseMeetingAnEarthEclipseAndKeepsTimeOrder) {
  testing::TempDirectory dir;
  const ShadowEvent e1 = span(10.0, 10.1), e2 = span(11.0, 11.1), e3 = span(12.0, 12.1);
  const ShadowEvent before = span(9.5, 9.55);          // written first
  const ShadowEvent starts_in_e1 = span(10.05, 10.2);  // dropped
  const ShadowEvent also_in_e1 = span(10.06, 10.08);   // second one meeting E1: dropped
  const ShadowEvent between = span(10.5, 10.6);        // written between E1 and E2
  const ShadowEvent ends_in_e2 = span(10.95, 11.05);   // dropped
  const ShadowEvent around_e3 = span(11.9, 12.2);      // contains E3: dropped
  const ShadowEvent touches_e3 = span(12.1, 12.3);     // meets E3's end: dropped
  const ShadowEvent after = span(13.0, 13.1);          // written last
  write_list("SHA.DOL", {e1, e2, e3}, {1, 3, 4});
  write_list("sha.dom", {before, starts_in_e1, also_in_e1, between, ends_in_e2, around_e3,
                         touches_e3, after},
             {1, 2, 3, 4, 5, 6, 7, 8});

  EXPECT_EQ(merge_shadow_lists(4, 8), 6);
  EXPECT_FALSE(file_exists_nocase("SHA.DOL"));
  EXPECT_FALSE(file_exists_nocase("SHA.DOM"));

  const auto merged = read_list("SHAD.MOM");
  const double expected[] = {9.5, 10.0, 10.5, 11.0, 12.0, 13.0};
  ASSERT_EQ(merged.size(), 6u);
  for (std::size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(merged[i].t_pen_in, expected[i]) << i;
  }
  EXPECT_EQ(merged[4].t_pen_out, e3.t_pen_out);
  EXPECT_EQ(merged[4].f_out, e3.f_out);
  // Serial numbers 1..6 in every boundary record.
  const auto lines = slr::testing::lines_of_text(testing::read_text("SHAD.MOM"));
  ASSERT_EQ(lines.size(), 150u);
  for (int k = 0; k < 6; ++k) {
    const std::string serial = std::string(" ") + std::string(3, ' ') + std::to_string(k + 1);
    for (int l : {0, 12, 13}) {
      EXPECT_EQ(lines[static_cast<std::size_t>(25 * k + l)].substr(0, 5), serial);
    }
  }
}

TEST(EclipseLists, SingleBodyListsAreRenumberedWithDurationsFromTheEpochs) {
  for (bool earth : {true, false}) {
    SCOPED_TRACE(earth ? "Earth only" : "Moon only");
    testing::TempDirectory dir;
    // Serial numbers with a gap (an abandoned eclipse) and a wrong duration.
    write_list(earth ? "SHA.DOL" : "SHA.DOM", {span(1.0, 1.3), span(2.0, 2.3)}, {2, 5});
    auto lines = slr::testing::lines_of_text(testing::read_text(earth ? "SHA.DOL" : "SHA.DOM"));
    lines[12].replace(40, 10, "   7.00000");
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    testing::write_text(earth ? "SHA.DOL" : "SHA.DOM", text);

    EXPECT_EQ(merge_shadow_lists(earth ? 5 : 0, earth ? 0 : 5), 2);
    const auto out = slr::testing::lines_of_text(testing::read_text("SHAD.MOM"));
    ASSERT_EQ(out.size(), 50u);
    // Umbra of the first eclipse: 0.1 d = 144 minutes.
    EXPECT_EQ(out[12], "    1  0      1.10000000      1.20000000 144.00000");
    EXPECT_EQ(out[25].substr(0, 8), "    2 -1");
  }
}

TEST(EclipseLists, NoEclipsesCountedLeavesAnOldMergedListAlone) {
  testing::TempDirectory dir;
  testing::write_text("SHAD.MOM", "earlier run\r\n");
  write_list("SHA.DOL", {}, {});
  write_list("SHA.DOM", {}, {});
  EXPECT_EQ(merge_shadow_lists(0, 0), 0);
  EXPECT_EQ(testing::read_text("SHAD.MOM"), "earlier run\r\n");
  EXPECT_FALSE(file_exists_nocase("SHA.DOL"));
  EXPECT_FALSE(file_exists_nocase("SHA.DOM"));
}

// Eclipses counted, but every one abandoned (or the lists missing): an empty
// SHAD.MOM replaces the old one.
TEST(EclipseLists, CountedButEmptyListsGiveAnEmptyMergedList) {
  testing::TempDirectory dir;
  testing::write_text("SHAD.MOM", "earlier run\r\n");
  write_list("SHA.DOL", {}, {});
  EXPECT_EQ(merge_shadow_lists(2, 1), 0);
  EXPECT_TRUE(file_exists_nocase("SHAD.MOM"));
  EXPECT_EQ(testing::read_text("SHAD.MOM"), "");
}

}  // namespace
}  // namespace slr
