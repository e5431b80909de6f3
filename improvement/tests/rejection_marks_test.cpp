// The rejection marks of a run: set at once in ZEKL.DAT, taken back unless
// the run completes.
#include "improvement/rejection_marks.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::CapturedConsole;
using testing::TempDirectory;

// Five prediction records of stations 7090 + k, epochs a tenth of a day apart.
std::vector<unsigned char> write_prediction_file() {
  DirectRecordFile file;
  file.create(kPredictionFileName, kPredictionRecordLength);
  for (int k = 1; k <= 5; ++k) {
    PredictionRecord r;
    r.mjd_day = 50000.0;
    r.day_fraction = 0.1 * k;
    r.range_m = 6.0e6 + k;
    r.station = static_cast<std::int16_t>(7090 + k);
    write_prediction_record(file, k, r);
  }
  file.close();
  return testing::read_bytes(kPredictionFileName);
}

std::int16_t station_of(std::int32_t record) {
  const std::vector<unsigned char> b = testing::read_bytes(kPredictionFileName);
  std::int16_t v;
  std::memcpy(&v, b.data() + 100 * (record - 1) + 88, 2);
  return v;
}

void mark(RejectionMarks& marks, DirectRecordFile& file, std::int32_t record) {
  PredictionRecordBytes bytes;
  ASSERT_TRUE(read_prediction_file_record(file, record, bytes));
  marks.mark(file, record, bytes, station_field(bytes));
}

TEST(RejectionMarks, KeptWhenTheRunCompletesTakenBackOtherwise) {
  struct Case {
    const char* way_out;
    bool completes, throws;
  };
  const Case cases[] = {{"completes", true, false}, {"stops (exception)", false, true}, {"ends undone", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way_out);
    TempDirectory dir;
    const std::vector<unsigned char> before = write_prediction_file();
    CapturedConsole console;
    ListingFile listing;
    RejectionMarks marks;
    DirectRecordFile file;
    ASSERT_TRUE(file.open_existing(kPredictionFileName, kPredictionRecordLength));
    try {
      ProvisionalRejectionMarks provisional(marks, file, console.console(), listing);
      mark(marks, file, 2);
      mark(marks, file, 4);
      file.flush();
      // Written at once: the passes after this one read them.
      EXPECT_EQ(station_of(2), -17092);
      EXPECT_EQ(station_of(4), -17094);
      if (c.throws) throw std::runtime_error("stop");
      if (c.completes) {
        provisional.keep();
      } else {
        provisional.undo();
      }
    } catch (const std::runtime_error&) {
    }
    file.close();
    if (c.completes) {
      EXPECT_EQ(station_of(2), -17092);
      EXPECT_EQ(station_of(4), -17094);
      EXPECT_EQ(console.text().find("unmarked"), std::string::npos);
    } else {
      EXPECT_EQ(testing::read_bytes(kPredictionFileName), before);
      EXPECT_NE(console.text().find("     2 points this run marked rejected in ZEKL.DAT are unmarked"),
                std::string::npos)
          << console.text();
    }
  }
}

// A record whose station field no longer holds the run's mark is left as
// it stands (the file was changed behind the run).
TEST(RejectionMarks, UndoLeavesRecordsChangedSinceAlone) {
  TempDirectory dir;
  write_prediction_file();
  RejectionMarks marks;
  DirectRecordFile file;
  ASSERT_TRUE(file.open_existing(kPredictionFileName, kPredictionRecordLength));
  mark(marks, file, 1);
  mark(marks, file, 3);
  PredictionRecordBytes bytes;
  ASSERT_TRUE(read_prediction_file_record(file, 3, bytes));
  put_i16(bytes.data(), 88, 7777);
  write_prediction_file_record(file, 3, bytes);
  EXPECT_EQ(marks.undo(file), 1);
  EXPECT_EQ(marks.count(), 0);
  file.close();
  EXPECT_EQ(station_of(1), 7091);
  EXPECT_EQ(station_of(3), 7777);
}

}  // namespace
}  // namespace slr
