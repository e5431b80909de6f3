// The record of solved data sets STNQAW.SOL: written and read back, a set
// solved again replacing its own line, damaged lines refused with the file
// and line named; what a station file is to a recorded set; the proof that
// a station file is the one an archived set was solved from.
#include <gtest/gtest.h>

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
  const SolvedDataSet first{0x1111222233334444ull, 49791, 0xaaaabbbbccccddddull, 0x0123456789abcdefull};
  const SolvedDataSet second{0x5555666677778888ull, 49812, 0xfedcba9876543210ull, std::nullopt};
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
      EXPECT_THROW(slr::record_solved_data_set(SolvedDataSet{1, 49791, 2, std::nullopt}), slr::FileError);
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
    const SolvedDataSet set{1, 49791, read, c.written_by_solution};
    EXPECT_EQ(slr::station_file_of_set(set, c.station_file), c.expected)
        << (c.station_file ? *c.station_file : 0) << " " << (c.written_by_solution ? *c.written_by_solution : 0);
  }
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
