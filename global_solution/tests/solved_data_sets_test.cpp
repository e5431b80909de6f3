// The record of solved data sets STNQAW.SOL: written and read back, a set
// solved again replacing its own line, damaged lines refused with the file
// and line named; what a station file is to a recorded set; the proof that
// a station file is the one an archived set was solved from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdint>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "earth_models/station_file.hpp"
#include "global_solution/erp_comparison.hpp"
#include "global_solution/global_solution_run.hpp"
#include "global_solution/solved_data_sets.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_fingerprint.hpp"
#include "testing/temp_directory.hpp"

namespace {

using slr::SolvedDataSet;
using slr::StationFileOfSet;
using slr::testing::TempDirectory;

bool same(const SolvedDataSet& a, const SolvedDataSet& b) {
  return a.residual_file == b.residual_file && a.mean_epoch == b.mean_epoch &&
         a.station_file_read == b.station_file_read && a.station_file_written == b.station_file_written;
}

TEST(SolvedDataSets, RecordedSetsReadBackAndASetSolvedAgainReplacesItsLine) {
  TempDirectory dir;
  EXPECT_TRUE(slr::read_solved_data_sets().empty()) << "no file, no set";
  const SolvedDataSet first{0x1111222233334444ull, 49791, 0xaaaabbbbccccddddull, 0x0123456789abcdefull, {}, std::nullopt};
  const SolvedDataSet second{0x5555666677778888ull, 49812, 0xfedcba9876543210ull, std::nullopt, {}, std::nullopt};
  slr::record_solved_data_set(first);
  slr::record_solved_data_set(second);
  auto sets = slr::read_solved_data_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(same(sets[0], first));
  EXPECT_TRUE(same(sets[1], second));
  const auto lines = slr::testing::lines_of_file("STNQAW.SOL");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "ZEKLQAW.DAT 1111222233334444 mean epoch  49791 : STNQAW.KTB read aaaabbbbccccdddd written 0123456789abcdef");
  EXPECT_EQ(lines[2],
            "ZEKLQAW.DAT 5555666677778888 mean epoch  49812 : STNQAW.KTB read fedcba9876543210 written none");

  // The second set solved again, now with a station file written.
  SolvedDataSet again = second;
  again.station_file_written = 0x0f0f0f0f0f0f0f0full;
  slr::record_solved_data_set(again);
  sets = slr::read_solved_data_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(same(sets[0], first));
  EXPECT_TRUE(same(sets[1], again));
  ASSERT_TRUE(slr::find_solved_data_set(second.residual_file).has_value());
  EXPECT_TRUE(same(*slr::find_solved_data_set(second.residual_file), again));
  EXPECT_FALSE(slr::find_solved_data_set(0x9999ull).has_value());
}

// A damaged line, first, second or last of three records: the file error
// names the file and the line; nothing is taken from the file.
TEST(SolvedDataSets, DamagedLineIsAFileErrorNamingFileAndLine) {
  const std::string good = "ZEKLQAW.DAT 1111222233334444 mean epoch  49791 : STNQAW.KTB read aaaabbbbccccdddd written none";
  const std::vector<std::string> damaged = {
      "ZEKLQAW.DAT 11112222333344 mean epoch  49791 : STNQAW.KTB read aaaabbbbccccdddd written none",
      "ZEKLQAW.DAT 1111222233334444 mean epoch  4979x : STNQAW.KTB read aaaabbbbccccdddd written none",
      "ZEKLQAW.DAT 1111222233334444 mean epoch  49791 : STNQAW.KTB read aaaabbbbccccdddd written",
      "ZEKLQAW.DAT 1111222233334444 mean epoch  49791 : STNQAW.KTB read aaaabbbbccccdddd written none more",
      "ZEKLQAW.DAT 1111222233334444 mean epoch  49791 : STNQAW.KTB read aaaabbbbccccdddz written none",
      "ZEKLQAW.DAT 1111222233334444 mean epoch  49791 : STNQAW.KTB read aaaabbbbccccdddd written nothing",
  };
  for (const std::string& bad : damaged) {
    for (int position = 0; position < 3; ++position) {
      SCOPED_TRACE(bad + " at record " + std::to_string(position + 1));
      TempDirectory dir;
      std::string text = "globsol: each ZEKLQAW.DAT solved, the STNQAW.KTB it was solved from and the STNQAW.KTB "
                         "its solution wrote\r\n";
      for (int k = 0; k < 3; ++k) text += (k == position ? bad : good) + "\r\n";
      slr::testing::write_text("STNQAW.SOL", text);
      try {
        slr::read_solved_data_sets();
        ADD_FAILURE() << "read";
      } catch (const slr::FileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("STNQAW.SOL"), std::string::npos) << what;
        EXPECT_NE(what.find("line " + std::to_string(position + 2) + " "), std::string::npos) << what;
      }
      EXPECT_THROW(slr::record_solved_data_set(SolvedDataSet{1, 49791, 2, std::nullopt, {}, std::nullopt}), slr::FileError);
      EXPECT_EQ(slr::testing::read_text("STNQAW.SOL"), text) << "a damaged record is not overwritten";
    }
  }
}

TEST(SolvedDataSets, StationFileAgainstARecordedSet) {
  const std::uint64_t read = 0xaaaa, written = 0xbbbb, other = 0xcccc;
  struct Case {
    std::optional<std::uint64_t> written_by_solution;
    std::optional<std::uint64_t> station_file;
    StationFileOfSet expected;
  };
  const Case cases[] = {
      {written, read, StationFileOfSet::kSolvedFrom},
      {written, written, StationFileOfSet::kWrittenBySolution},
      {written, other, StationFileOfSet::kNeither},
      {written, std::nullopt, StationFileOfSet::kNeither},
      {std::nullopt, read, StationFileOfSet::kSolvedFrom},
      {std::nullopt, other, StationFileOfSet::kNeither},
      // A solution that wrote back the very file it read: nothing to apply.
      {read, read, StationFileOfSet::kWrittenBySolution},
  };
  for (const Case& c : cases) {
    const SolvedDataSet set{1, 49791, read, c.written_by_solution, {}, std::nullopt};
    EXPECT_EQ(slr::station_file_of_set(set, c.station_file), c.expected)
        << (c.station_file ? *c.station_file : 0) << " " << (c.written_by_solution ? *c.written_by_solution : 0);
  }
}

// A set recorded with its stations: the station lines follow the set's
// line and read back, written coordinates or "written none" as its line
// says; a station line that is damaged or stands before any set is a file
// error naming the line.
TEST(SolvedDataSets, StationLinesOfASetReadBack) {
  TempDirectory dir;
  SolvedDataSet set{0x1111222233334444ull, 49791, 0xaaaabbbbccccddddull, 0x0123456789abcdefull, {}, std::nullopt};
  set.stations.push_back({7090, {-2389006.8302, 5043329.318, -3078524.985}, std::array<double, 3>{-2389006.8411, 5043329.3207, -3078524.9666}});
  set.stations.push_back({7105, {1130719.662, -4831350.574, 3994106.536}, std::array<double, 3>{1130719.6605, -4831350.5742, 3994106.5353}});
  SolvedDataSet unwritten{0x5555666677778888ull, 49812, 0xfedcba9876543210ull, std::nullopt, {}, std::nullopt};
  unwritten.stations.push_back({7105, {1130719.662, -4831350.574, 3994106.536}, std::nullopt});
  slr::record_solved_data_set(set);
  slr::record_solved_data_set(unwritten);
  const auto lines = slr::testing::lines_of_file("STNQAW.SOL");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "station 7090 read    -2389006.8302     5043329.3180    -3078524.9850 written    -2389006.8411 "
                      "    5043329.3207    -3078524.9666");
  EXPECT_EQ(lines[5], "station 7105 read     1130719.6620    -4831350.5740     3994106.5360 written none");
  const auto sets = slr::read_solved_data_sets();
  ASSERT_EQ(sets.size(), 2u);
  ASSERT_EQ(sets[0].stations.size(), 2u);
  EXPECT_EQ(sets[0].stations[0].number, 7090);
  EXPECT_DOUBLE_EQ(sets[0].stations[0].read_m[0], -2389006.8302);
  ASSERT_TRUE(sets[0].stations[0].written_m.has_value());
  EXPECT_DOUBLE_EQ((*sets[0].stations[0].written_m)[2], -3078524.9666);
  ASSERT_EQ(sets[1].stations.size(), 1u);
  EXPECT_FALSE(sets[1].stations[0].written_m.has_value());

  // A coordinate far off its place is written wider, not cut; no station
  // file that a run reads holds it, so reading it back refuses the line.
  SolvedDataSet far = set;
  far.residual_file = 0x77ull;
  far.stations[1].read_m[0] = -1.0e12;
  slr::record_solved_data_set(far);
  EXPECT_NE(slr::testing::read_text("STNQAW.SOL").find(" -1000000000000.0000 "), std::string::npos);
  EXPECT_THROW(slr::find_solved_data_set(0x77ull), slr::FileError);

  const std::string title = lines[0] + "\r\n";
  const std::pair<std::string, const char*> damaged[] = {
      {title + lines[2] + "\r\n" + lines[1] + "\r\n", "line 2 "},  // before its set
      {title + lines[1] + "\r\n" + "station 7090 read 1 2 written none\r\n", "line 3 "},
      {title + lines[1] + "\r\n" + "station 7090 read 1 2 x written none\r\n", "line 3 "}};
  for (const auto& [bad, line] : damaged) {
    slr::testing::write_text("STNQAW.SOL", bad);
    try {
      slr::read_solved_data_sets();
      ADD_FAILURE() << bad;
    } catch (const slr::FileError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("STNQAW.SOL: ") + line), std::string::npos) << e.what();
    }
  }
}

// Two sets as a run writes them: one whose solution wrote STNQAW.KTB, one
// that wrote none (with a negative station number and the coordinates 0 and
// -0 of a blank station record), each with its sample line.
std::vector<std::string> two_recorded_sets() {
  SolvedDataSet written{0x1111222233334444ull, 49791, 0xaaaabbbbccccddddull, 0x0123456789abcdefull, {}, std::nullopt};
  written.stations = {
      {7090, {-2389006.84, 5043329.32, -3078524.975}, std::array<double, 3>{-2389006.8411, 5043329.3202, -3078524.9738}},
      {7105, {1130719.659, -4831350.574, 3994106.536}, std::array<double, 3>{1130719.6605, -4831350.5742, 3994106.5353}},
      {7110, {-2386278.155, -4802354.188, 3444881.573}, std::array<double, 3>{-2386278.1502, -4802354.1849, 3444881.5709}}};
  written.sample = slr::NormalPointSample{2, {0x00218a71d115d31bull, 0x00315f676fb720c3ull}};
  SolvedDataSet unwritten{0x5555666677778888ull, 49812, 0xfedcba9876543210ull, std::nullopt, {}, std::nullopt};
  unwritten.stations = {{7090, {-2389006.84, 5043329.32, -3078524.975}, std::nullopt},
                        {-5, {0.0, 0.0, -0.0}, std::nullopt},
                        {7110, {-2386278.155, -4802354.188, 3444881.573}, std::nullopt}};
  unwritten.sample = slr::NormalPointSample{40, {}};
  for (std::uint64_t f = 1; f <= 32; ++f) unwritten.sample->smallest.push_back(f * 0x0100000000000001ull);
  slr::record_solved_data_set(written);
  slr::record_solved_data_set(unwritten);
  return slr::testing::lines_of_file("STNQAW.SOL");
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Reading the file `text` as STNQAW.SOL refuses it naming line `line`;
// the record is not rewritten.
void expect_refused(const std::string& text, int line) {
  slr::testing::write_text("STNQAW.SOL", text);
  try {
    slr::read_solved_data_sets();
    ADD_FAILURE() << "read";
  } catch (const slr::FileError& e) {
    EXPECT_NE(std::string(e.what()).find("STNQAW.SOL: line " + std::to_string(line) + " "), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(slr::record_solved_data_set(SolvedDataSet{1, 49791, 2, std::nullopt, {}, std::nullopt}),
               slr::FileError);
  EXPECT_EQ(slr::testing::read_text("STNQAW.SOL"), text) << "a damaged record is not overwritten";
}

// A station line read as the set line is: numbers of the written form, a
// place a station file could hold (within 10000 km of the geocentre), each
// station once, written coordinates where the set line names a written
// file and none where it says none. Each damage, in the first, a middle and
// the last station line of the first or the second set, is refused naming
// STNQAW.SOL and the line. The lines a run writes read back, a negative
// station number and coordinates 0 too; a set of an earlier globsol (no
// sample line) gives a station number as often as its STNQAW.KTB did.
TEST(SolvedDataSets, DamagedStationLineIsRefusedNamingFileAndLine) {
  TempDirectory dir;
  const std::vector<std::string> lines = two_recorded_sets();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[6], "ZEKLQAW.DAT 5555666677778888 mean epoch  49812 : STNQAW.KTB read fedcba9876543210 written none");
  EXPECT_EQ(lines[8], "station -5 read           0.0000           0.0000          -0.0000 written none");
  EXPECT_EQ(lines[5].substr(0, 39), "normal points 2 stations 3 fingerprint ");
  EXPECT_EQ(lines[5].substr(55), " sample 00218a71d115d31b 00315f676fb720c3");
  {
    const auto sets = slr::read_solved_data_sets();
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_EQ(sets[1].stations.size(), 3u);
    EXPECT_EQ(sets[1].stations[1].number, -5);
    ASSERT_TRUE(sets[1].sample.has_value());
    EXPECT_EQ(sets[1].sample->points, 40);
    EXPECT_EQ(sets[1].sample->smallest.size(), 32u);
    ASSERT_TRUE(sets[0].sample.has_value());
    EXPECT_EQ(sets[0].sample->smallest, (std::vector<std::uint64_t>{0x00218a71d115d31bull, 0x00315f676fb720c3ull}));
  }
  {
    // A set of an earlier globsol: a station number twice.
    slr::testing::write_text("STNQAW.SOL", text_of({lines[0], lines[6], lines[7], lines[7], lines[1]}));
    const auto sets = slr::read_solved_data_sets();
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_EQ(sets[0].stations.size(), 2u);
    EXPECT_EQ(sets[0].stations[1].number, 7090);
    EXPECT_FALSE(sets[0].sample.has_value());
  }
  // The X (first coordinate read) of a station line, and the line with it
  // replaced.
  const auto with_x = [](const std::string& l, const std::string& x) {
    const std::size_t at = l.find_first_not_of(' ', l.find(" read ") + 6);
    return l.substr(0, at) + x + l.substr(l.find(' ', at));
  };
  struct Damage {
    const char* what;
    std::function<std::string(const std::string& line, bool written, const std::string& before)> make;
  };
  const Damage damages[] = {
      {"X of 1e300 in exponent form", [&](const std::string& l, bool, const std::string&) { return with_x(l, "1.0000E+300"); }},
      {"X of 1e12 written out", [&](const std::string& l, bool, const std::string&) { return with_x(l, "-1000000000000.0000"); }},
      {"X of 10000 km and 0.1 mm", [&](const std::string& l, bool, const std::string&) { return with_x(l, "10000000.0001"); }},
      {"a word that is not a number", [&](const std::string& l, bool, const std::string&) { return with_x(l, "x"); }},
      {"nan", [&](const std::string& l, bool, const std::string&) { return with_x(l, "nan"); }},
      {"three decimals", [&](const std::string& l, bool, const std::string&) { return with_x(l, "-2389006.840"); }},
      {"cut short", [](const std::string& l, bool, const std::string&) { return l.substr(0, l.find(" written") - 5); }},
      {"the station of the line before",
       [](const std::string& l, bool, const std::string& before) { return "station " + before + l.substr(l.find(" read")); }},
      {"a station number of six digits",
       [](const std::string& l, bool, const std::string&) { return "station 709000" + l.substr(l.find(" read")); }},
      {"written none under a written set, coordinates under an unwritten one",
       [](const std::string& l, bool written, const std::string&) {
         const std::string head = l.substr(0, l.find(" written"));
         return written ? head + " written none" : head + " written " + head.substr(head.find(" read ") + 6);
       }},
  };
  for (const Damage& damage : damages) {
    for (int in_set = 0; in_set < 2; ++in_set) {
      for (int k = 0; k < 3; ++k) {
        std::vector<std::string> damaged = lines;
        const std::size_t at = static_cast<std::size_t>(2 + 5 * in_set + k);
        const std::string& before = lines[k == 0 ? at + 2 : at - 1];
        damaged[at] = damage.make(lines[at], in_set == 0, before.substr(8, before.find(" read") - 8));
        // A station given again in the first line is found in the last.
        const bool again = std::string(damage.what) == "the station of the line before";
        const int line = static_cast<int>(at) + 1 + (again && k == 0 ? 2 : 0);
        SCOPED_TRACE(std::string(damage.what) + ", line " + std::to_string(line) + ": " + damaged[at]);
        expect_refused(text_of(damaged), line);
      }
    }
  }
}

// The sample line: after the station lines of its set, counting them and
// giving the fingerprint of their text (a digit changed in a station line
// is found there), as many fingerprints as the points give up to 32, in
// ascending order.
TEST(SolvedDataSets, DamagedSampleLineIsRefusedNamingFileAndLine) {
  TempDirectory dir;
  const std::vector<std::string> lines = two_recorded_sets();
  ASSERT_EQ(lines.size(), 11u);
  const std::string sample = lines[5];  // of the first set, line 6
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string l = sample;
    const std::size_t at = l.find(from);
    return l.replace(at, from.size(), to);
  };
  const std::string first = "00218a71d115d31b", second = "00315f676fb720c3";
  const auto changed = [&](std::size_t at, const std::string& line) {
    std::vector<std::string> l = lines;
    l[at] = line;
    return text_of(l);
  };
  const auto without = [&](std::size_t at) {
    std::vector<std::string> l = lines;
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(at));
    return text_of(l);
  };
  const auto moved = [&](std::size_t from, std::size_t to) {
    std::vector<std::string> l = lines;
    const std::string line = l[from];
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(from));
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(to), line);
    return text_of(l);
  };
  std::string one_digit = lines[3];
  one_digit[one_digit.find("1130719.6590")] = '2';
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"a digit of a station line changed (10 cm)", changed(3, one_digit), 6},
      {"counts two stations", changed(5, with(" stations 3 ", " stations 2 ")), 6},
      {"a station line deleted", without(3), 5},
      {"three fingerprints for two points", changed(5, sample + " 00415f676fb720c3"), 6},
      {"one fingerprint for two points", changed(5, sample.substr(0, sample.size() - 17)), 6},
      {"not ascending", changed(5, with(first + " " + second, second + " " + first)), 6},
      {"a fingerprint of 15 digits", changed(5, with(first, first.substr(1))), 6},
      {"no fingerprint of the station lines", changed(5, with(" fingerprint ", " ")), 6},
      {"before the station lines", moved(5, 2), 3},
      {"twice", changed(6, sample), 7},
      {"before any set", moved(5, 1), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(c.text, c.line);
  }
}

// The normal points a file shares with a recorded set, by the set's
// sample, against the two sets of fingerprints counted whole: a record
// deleted or given twice, a file cut short or added to hold the set's data;
// new residuals share nothing; a small set is compared whole.
TEST(SolvedDataSets, SharedNormalPointsOfAFileAndASet) {
  std::uint64_t state = 0x243f6a8885a308d3ull;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state ^ (state >> 29);
  };
  const auto ascending = [](std::vector<std::uint64_t> points) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
  };
  std::vector<std::uint64_t> solved(2976);
  for (std::uint64_t& f : solved) f = next();
  std::vector<std::uint64_t> other(2980);
  for (std::uint64_t& f : other) f = next();
  std::vector<std::uint64_t> smallest_deleted = solved;
  smallest_deleted.erase(std::min_element(smallest_deleted.begin(), smallest_deleted.end()));
  std::vector<std::uint64_t> twice = solved;
  twice.push_back(solved[17]);
  std::vector<std::uint64_t> three_quarters(solved.begin(), solved.begin() + 2232);
  three_quarters.insert(three_quarters.end(), other.begin(), other.begin() + 744);
  std::vector<std::uint64_t> a_quarter(solved.begin(), solved.begin() + 744);
  a_quarter.insert(a_quarter.end(), other.begin(), other.begin() + 2232);
  const std::vector<std::uint64_t> a_third(solved.begin(), solved.begin() + 992);
  std::vector<std::uint64_t> added_to = solved;
  added_to.insert(added_to.end(), other.begin(), other.end());
  const std::vector<std::uint64_t> few(solved.begin(), solved.begin() + 10);
  const std::vector<std::uint64_t> few_and_one(solved.begin(), solved.begin() + 11);
  struct Case {
    const char* what;
    const std::vector<std::uint64_t>& file;
    const std::vector<std::uint64_t>& set;
    bool same_data;
  };
  const Case cases[] = {
      {"the same points", solved, solved, true},
      {"the smallest deleted", smallest_deleted, solved, true},
      {"a point twice", twice, solved, true},
      {"three quarters kept", three_quarters, solved, true},
      {"a third kept (a copy cut short)", a_third, solved, true},
      {"the set and as many new points", added_to, solved, true},
      {"a quarter kept, the rest new", a_quarter, solved, false},
      {"new residuals", other, solved, false},
      {"ten points and the same with one more", few_and_one, few, true},
      {"all points and a set of ten of them", solved, few, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint64_t> file = ascending(c.file), set = ascending(c.set);
    const slr::NormalPointSample sample = slr::sample_of_normal_points(set);
    ASSERT_EQ(sample.points, static_cast<std::int32_t>(set.size()));
    ASSERT_EQ(sample.smallest.size(), std::min<std::size_t>(32, set.size()));
    // Counted whole: the set's 32 smallest in the file; the file's points
    // up to the largest of them (all when the set has no more).
    int shared = 0, of_file = 0;
    for (std::size_t k = 0; k < sample.smallest.size(); ++k) {
      shared += std::binary_search(file.begin(), file.end(), set[k]) ? 1 : 0;
    }
    for (std::uint64_t f : file) of_file += set.size() <= 32 || f <= set[31] ? 1 : 0;
    const auto counted = slr::shared_normal_points(file, sample);
    EXPECT_EQ(counted.shared, shared);
    EXPECT_EQ(counted.of_set, static_cast<int>(sample.smallest.size()));
    EXPECT_EQ(counted.of_file, of_file);
    EXPECT_EQ(counted.same_data(), c.same_data) << shared << " of " << sample.smallest.size() << ", file " << of_file;
  }
}

// What a station file is to a set recorded with its stations: judged by
// the coordinates of the set's stations only, within 1 mm. Line ends, the
// title, status flags and a station added do not count; a station of the
// set moved by 5 cm or missing makes the file neither.
TEST(SolvedDataSets, StationFileAgainstTheCoordinatesOfTheSetsStations) {
  const slr::StationRecord read[2] = {{7090, -2389006.830, 5043329.318, -3078524.985, 1, 2},
                                      {7105, 1130719.662, -4831350.574, 3994106.536, 1, 2}};
  const slr::StationRecord written[2] = {{7090, -2389006.841, 5043329.321, -3078524.967, 1, 1},
                                         {7105, 1130719.671, -4831350.580, 3994106.522, 1, 1}};
  SolvedDataSet set{1, 49791, 2, 3, {}, std::nullopt};
  for (int i = 0; i < 2; ++i) {
    set.stations.push_back({read[i].number, {read[i].x_m, read[i].y_m, read[i].z_m},
                            std::array<double, 3>{written[i].x_m, written[i].y_m, written[i].z_m}});
  }
  const auto file_text = [](const std::string& title, const slr::StationRecord* records, int count) {
    slr::StationTable table;
    table.count = count;
    for (int i = 0; i < count; ++i) table.station(i + 1) = records[i];
    std::string text;
    for (const std::string& line : slr::station_file_lines(title, table, slr::StationLineForm::kWithoutName)) {
      text += line + "\r\n";
    }
    return text;
  };
  const std::string title = " S : Epoch 49791  15.03.1995  pole corr.  0.000120 -0.000340";
  const std::string as_written = file_text(title, written, 2);
  std::string lf = as_written;
  for (std::size_t at = lf.find('\r'); at != std::string::npos; at = lf.find('\r')) lf.erase(at, 1);
  slr::StationRecord flags_back[2] = {written[0], written[1]};
  flags_back[0].status_flag = flags_back[1].status_flag = 2;
  slr::StationRecord three[3] = {written[0], written[1], {1234, 1.0e6, 2.0e6, 6.0e6, 1, 1}};
  slr::StationRecord moved[2] = {written[0], written[1]};
  moved[1].x_m += 0.05;
  slr::StationRecord rounded[2] = {written[0], written[1]};
  rounded[1].z_m += 0.0004;
  slr::StationRecord mixed[2] = {read[0], written[1]};
  struct Case {
    const char* what;
    std::string text;
    StationFileOfSet expected;
    std::string station_off;  // the first station off the written coordinates
  };
  const Case cases[] = {
      {"as written", as_written, StationFileOfSet::kWrittenBySolution, ""},
      {"LF line ends", lf, StationFileOfSet::kWrittenBySolution, ""},
      {"own title", file_text(" my stations", written, 2), StationFileOfSet::kWrittenBySolution, ""},
      {"status 2 given back", file_text(title, flags_back, 2), StationFileOfSet::kWrittenBySolution, ""},
      {"a station added", file_text(title, three, 3), StationFileOfSet::kWrittenBySolution, ""},
      {"0.4 mm: within the file's digits", file_text(title, rounded, 2), StationFileOfSet::kWrittenBySolution, ""},
      {"the coordinates read", file_text(" another title", read, 2), StationFileOfSet::kSolvedFrom,
       "station 7090 lies 21.3 mm from the coordinates that solution wrote"},
      {"7105 moved by 5 cm", file_text(title, moved, 2), StationFileOfSet::kNeither,
       "station 7105 lies 50.0 mm from the coordinates that solution wrote"},
      {"7105 missing", file_text(title, written, 1), StationFileOfSet::kNeither,
       "station 7105 of the set is not in STNQAW.KTB"},
      {"7090 read, 7105 written", file_text(title, mixed, 2), StationFileOfSet::kNeither,
       "station 7090 lies 21.3 mm from the coordinates that solution wrote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    slr::testing::write_text("STNQAW.KTB", c.text);
    EXPECT_EQ(slr::station_file_of_set(set, std::string("STNQAW.KTB")), c.expected);
    EXPECT_EQ(slr::station_file_is_solved_from(set, "STNQAW.KTB"), c.expected == StationFileOfSet::kSolvedFrom);
    EXPECT_EQ(slr::station_off_the_set(set, "STNQAW.KTB"), c.station_off);
  }
  TempDirectory dir;
  EXPECT_EQ(slr::station_file_of_set(set, std::string("STNQAW.KTB")), StationFileOfSet::kNeither) << "no file";
  // Without a station file written, the file read is the input.
  SolvedDataSet unwritten = set;
  unwritten.station_file_written.reset();
  for (slr::SetStation& s : unwritten.stations) s.written_m.reset();
  slr::testing::write_text("STNQAW.KTB", file_text(title, read, 2));
  EXPECT_EQ(slr::station_file_of_set(unwritten, std::string("STNQAW.KTB")), StationFileOfSet::kSolvedFrom);

  // A station number twice in the file: the records are matched in order.
  SolvedDataSet twice{1, 49791, 2, 3, {set.stations[0], set.stations[0]}, std::nullopt};
  twice.stations[1].written_m = std::array<double, 3>{written[1].x_m, written[1].y_m, written[1].z_m};
  slr::StationRecord both[2] = {written[0], written[1]};
  both[1].number = 7090;
  slr::testing::write_text("STNQAW.KTB", file_text(title, both, 2));
  EXPECT_EQ(slr::station_file_of_set(twice, std::string("STNQAW.KTB")), StationFileOfSet::kWrittenBySolution);
  std::swap(both[0], both[1]);
  slr::testing::write_text("STNQAW.KTB", file_text(title, both, 2));
  EXPECT_EQ(slr::station_file_of_set(twice, std::string("STNQAW.KTB")), StationFileOfSet::kNeither);
}

// The fingerprint a run records for the station file it is to write is the
// fingerprint of the file written afterwards.
TEST(SolvedDataSets, PendingStationFileFingerprintIsThatOfTheFileWritten) {
  TempDirectory dir;
  slr::IersComparison comparison;
  EXPECT_FALSE(slr::pending_station_file_fingerprint(comparison).has_value()) << "no rewrite due";
  comparison.station_file_due = true;
  comparison.station_title = " S : Epoch 49812  05.04.1995  pole corr.  0.003000 -0.001000";
  comparison.station_records = std::make_shared<slr::StationTable>();
  comparison.station_records->count = 2;
  comparison.station_records->station(1) = slr::StationRecord{7090, -2389008.0, 5043332.0, -3078526.0, 1, 1};
  comparison.station_records->station(2) = slr::StationRecord{7105, 1130719.0, -4830825.0, 3994704.0, 1, 1};
  const auto pending = slr::pending_station_file_fingerprint(comparison);
  ASSERT_TRUE(pending.has_value());
  ASSERT_TRUE(slr::write_pending_station_file(comparison, "STNQAW.KTB"));
  EXPECT_EQ(slr::whole_file_fingerprint("STNQAW.KTB"), pending);
}

// The proof that STNQAW.KTB is the file an archived set was solved from:
// every station of the set comes out of the new solution within 1 mm of
// its archived coordinates (the archive's millimetre), else the first one
// that does not and by how much.
TEST(SolvedDataSets, SolvedAgainCoordinatesProveTheInputToTheMillimetre) {
  slr::ErsRecordSet archived;
  archived.station_coordinates = {{7090, -2389006.840, 5043329.320, -3078524.975, 0, 0, 0},
                                  {7403, 1942808.079, -5804069.714, -1796915.494, 0.002, 0.002, 0.003}};
  struct Case {
    const char* what;
    double dx_7403_m;
    bool drop_7403;
    std::string reason;
  };
  const Case cases[] = {
      {"the same", 0.0, false, ""},
      {"the archive's rounding", 0.0004, false, ""},
      {"1.5 mm", 0.0015, false, "station 7403 lies 1.5 mm from the coordinates the set was solved from"},
      {"a second application", -0.016, false, "station 7403 lies 16.0 mm from the coordinates the set was solved from"},
      {"not adjusted", 0.0, true, "station 7403 of the set is not adjusted from STNQAW.KTB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    slr::ErsRecordSet again = archived;
    again.station_coordinates[1].x_m += c.dx_7403_m;
    if (c.drop_7403) again.station_coordinates.pop_back();
    EXPECT_EQ(slr::difference_from_solved_input(archived, again), c.reason);
  }
}

}  // namespace
