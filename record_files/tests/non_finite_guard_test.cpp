// The guard of every writer of the file layer: no value that is not a
// finite number enters a file. Each writer refuses the record or line with
// one message naming the file, the record (or line) and the value, the
// program stops (exit code 2), and a file being replaced keeps its old
// contents with no temporary file left behind.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "record_files/direct_record_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<std::string> directory_entries() {
  std::vector<std::string> names;
  DIR* d = ::opendir(".");
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Builds a two-real record with the bad value in the second place.
RecordBuilder record_with(double bad, bool as_float, const char* name) {
  RecordBuilder r;
  r.i16(7).f64(1.5);
  if (as_float) {
    r.f32(static_cast<float>(bad), name);
  } else {
    r.f64(bad, name);
  }
  return r;
}

const RealFieldLayout kLayout{{{0, 8}, {8, 4}}, nullptr};

struct WriterCase {
  const char* writer;
  double value;
  // Writes one good record or line and then the bad one into `file`.
  std::function<void(const std::string& file)> write;
  const char* file;
  std::string message;  // the whole stop line
};

TEST(NonFiniteGuard, EveryWriterRefusesAValueThatIsNotAFiniteNumber) {
  const WriterCase cases[] = {
      {"sequential, named value", kNaN,
       [](const std::string& file) {
         SequentialRecordFile f;
         f.create(file, WriteMode::kReplace);
         f.write(record_with(2.0, false, "Cr"));
         f.write(record_with(kNaN, false, "Cr"));
         f.close();
       },
       "ZEKINIT.DAT", "ZEKINIT.DAT, record 2, Cr: NaN is not a finite number and is not written"},
      {"sequential, value by place", -kInf,
       [](const std::string& file) {
         SequentialRecordFile f;
         f.create(file, WriteMode::kReplace);
         f.write(record_with(-kInf, true, nullptr));
       },
       "ZEKLcoor.qaw", "ZEKLcoor.qaw, record 1, value 3: -Inf is not a finite number and is not written"},
      {"direct, layout without names", kInf,
       [](const std::string& file) {
         DirectRecordFile f;
         f.create(file, 12, WriteMode::kReplace, &kLayout);
         std::uint8_t rec[12] = {};
         put_f64(rec, 0, 1.0);
         put_f32(rec, 8, 2.0f);
         f.write(1, rec);
         put_f32(rec, 8, static_cast<float>(kInf));
         f.write(2, rec);
         f.close();
       },
       "ZEKE.TMP", "ZEKE.TMP, record 2, field 2 (bytes 8-11): +Inf is not a finite number and is not written"},
      {"direct, built record", kNaN,
       [](const std::string& file) {
         DirectRecordFile f;
         f.create(file, 18, WriteMode::kReplace);
         f.write(1, record_with(3.0, false, "range"));
         f.write(2, record_with(kNaN, false, "range"));
         f.close();
       },
       "ZEKL.DAT", "ZEKL.DAT, record 2, range: NaN is not a finite number and is not written"},
      {"text line", kNaN,
       [](const std::string& file) {
         TextWriter w;
         w.open(file, WriteMode::kReplace);
         w.line(format_line("(1X,I5,F10.3)", {1, 2.5}));
         w.line(format_line("(1X,I5,F10.3)", {2, kNaN}));
         w.close();
       },
       "KORVANT.TXT", "KORVANT.TXT, line 2, field at column 7: NaN is not a finite number and is not written"},
      {"text without a line end", -kInf,
       [](const std::string& file) {
         TextWriter w;
         w.open(file, WriteMode::kReplace);
         w.raw("Cr " + fmt_e(-kInf, 12, 4));
         w.close();
       },
       "ZEK.SAT", "ZEK.SAT, line 1, field at column 4: -Inf is not a finite number and is not written"},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.writer);
    testing::TempDirectory dir;
    testing::write_text(c.file, "the user's version\r\n");
    try {
      c.write(c.file);
      ADD_FAILURE() << "the value was written";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.exit_code(), kExitStopped);
      EXPECT_EQ(stop.message(), c.message);
    }
    EXPECT_EQ(testing::read_text(c.file), "the user's version\r\n");
    EXPECT_EQ(directory_entries(), std::vector<std::string>{c.file});
  }
}

// A record rewritten in place (ZEKLQAW's rejection mark) may keep a damaged
// value the file holds already; a damaged value it brings is refused.
TEST(NonFiniteGuard, InPlaceRewriteKeepsWhatTheFileHolds) {
  testing::TempDirectory dir;
  // Records of a double and a 16-bit station field.
  static const RealFieldLayout kOneDouble{{{0, 8}}, nullptr};
  std::vector<unsigned char> bytes(20, 0);
  const double nan = kNaN;
  std::memcpy(bytes.data() + 10, &nan, 8);
  testing::write_bytes("ZEKL.DAT", bytes);
  DirectRecordFile f;
  ASSERT_TRUE(f.open_existing("ZEKL.DAT", 10, &kOneDouble));
  std::uint8_t rec[10];
  ASSERT_TRUE(f.read(2, rec));
  put_i16(rec, 8, -17839);  // the mark goes in, the damaged double stays
  f.write(2, rec);
  ASSERT_TRUE(f.read(1, rec));
  put_f64(rec, 0, kInf);
  EXPECT_THROW(f.write(1, rec), ProgramStop);
  f.close();
  std::vector<unsigned char> expected = bytes;
  put_i16(expected.data(), 18, -17839);
  EXPECT_EQ(testing::read_bytes("ZEKL.DAT"), expected);
}

// The screen and the messages show the value as text, without the mark.
TEST(NonFiniteGuard, ScreenAndMessagesShowTheTextOfTheValue) {
  const std::string marked = "mean motion" + fmt_g(kNaN, 12, 5);
  EXPECT_EQ(ProgramStop(marked, 2).message(), "mean motion         NaN");
  EXPECT_EQ(FileError("read", "ZEKL.TUV", marked).detail(), "mean motion         NaN");
}

// The line names what the run was computing when the value arose, so that
// the user knows which input to mend: the stages in force, outermost first;
// none once their scopes have ended, also when a stop unwound them.
TEST(NonFiniteGuard, TheLineNamesWhatTheRunWasComputing) {
  const auto message_of = [] {
    try {
      refuse_non_finite("ZEKL.PRT", "line 24", "field at column 11", kNaN);
    } catch (const ProgramStop& stop) {
      return stop.message();
    }
    return std::string("no stop");
  };
  const std::string plain = "ZEKL.PRT, line 24, field at column 11: NaN is not a finite number and is not written";
  EXPECT_EQ(message_of(), plain);
  {
    const ComputingStage run("predicting the orbit from the elements of ZEKINIT.DAT");
    EXPECT_EQ(message_of(), plain + " (while predicting the orbit from the elements of ZEKINIT.DAT)");
    {
      const ComputingStage step("adding the periodic perturbations");
      EXPECT_EQ(message_of(), plain +
                                  " (while predicting the orbit from the elements of ZEKINIT.DAT, "
                                  "adding the periodic perturbations)");
    }
    EXPECT_EQ(message_of(), plain + " (while predicting the orbit from the elements of ZEKINIT.DAT)");
    try {
      const ComputingStage unwound("fitting interval 2");
      stop_program("stopped");
    } catch (const ProgramStop&) {
    }
    EXPECT_EQ(message_of(), plain + " (while predicting the orbit from the elements of ZEKINIT.DAT)");
  }
  EXPECT_EQ(message_of(), plain);
  ComputingStage step("integrating the orbit");
  step.move_on("searching the eclipses");
  EXPECT_EQ(message_of(), plain + " (while searching the eclipses)");
}

}  // namespace
}  // namespace slr
