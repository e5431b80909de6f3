// ZEKINIT.DAT: the groups each program reads, files ending inside the
// optional and the required groups, the p0 and mean-motion checks, and the
// writer of the improvement run.
#include "prediction/initial_elements_file.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <limits>
#include <vector>

#include "orbit_core/intermediate_orbit_positions.hpp"
#include "record_files/errors.hpp"
#include "record_files/sequential_record_file.hpp"
#include "testing/damaged_inputs.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

// Distinct values per group and position, so that every value read can be
// traced to the record it came from.
double nominal(int k) { return 1000.0 + k; }
double improved(int k) { return 2000.0 + k; }
double moved(int k) { return 3000.0 + k; }
double table(int k, int j) { return 10.0 * k + j + 0.5; }

const ElementScalars kB{50000.0, 12.5, 0.1, 0.2, 0.3, 1e-9};
const ElementScalars kG{50010.0, 12.6, 1.1, 1.2, 1.3, 0.0};
const ElementScalars kJ{49990.0, 12.4, 2.1, 2.2, 2.3, 0.0};

// A file built record by record with the sequential record layer, holding
// the groups up to a given point.
struct FileBuilder {
  SequentialRecordFile file;
  RecordBuilder r;
  FileBuilder() { file.create("ZEKINIT.DAT"); }
  // Records go in as bytes: the fixtures hold damaged values too.
  void value(double v) {
    r.clear();
    testing::write_damaged_record(file, r.f64(v));
  }
  void scalars(const ElementScalars& s) {
    r.clear();
    testing::write_damaged_record(file, r.f64(s.T0).f64(s.n).f64(s.c1).f64(s.c2).f64(s.c3).f64(s.Ct));
  }
  void four(double a, double b, double c, double d) {
    r.clear();
    testing::write_damaged_record(file, r.f64(a).f64(b).f64(c).f64(d));
  }
  void groups_a_to_e(std::int16_t counter, double p0 = 0.75, double n = 12.5) {
    for (int k = 1; k <= 50; ++k) value(nominal(k));
    ElementScalars b = kB;
    b.n = n;
    scalars(b);
    for (int k = 1; k <= 30; ++k) {
      r.clear();
      file.write(r.f64(table(k, 1)).f64(table(k, 2)).f64(table(k, 3)));
    }
    four(p0, 450.0, 0.05, 1.13);
    r.clear();
    file.write(r.i16(counter));
  }
  void groups_f_to_h() {
    for (int k = 1; k <= 50; ++k) value(improved(k));
    scalars(kG);
    four(0.8, 451.0, 0.06, 1.14);
  }
  void moved_records(int count) {
    for (int k = 1; k <= count; ++k) value(moved(k));
  }
  ~FileBuilder() { file.close(); }
};

void expect_scalars(const ElementScalars& got, const ElementScalars& want) {
  EXPECT_EQ(got.T0, want.T0);
  EXPECT_EQ(got.n, want.n);
  EXPECT_EQ(got.c1, want.c1);
  EXPECT_EQ(got.c2, want.c2);
  EXPECT_EQ(got.c3, want.c3);
  EXPECT_EQ(got.Ct, want.Ct);
}

// What Z, the scalars and p come from for files that end
// at different places, for the reading of ZEKL and of globsol.
TEST(InitialElementsFile, SetInUseFollowsTheGroupsPresent) {
  struct Case {
    const char* name;
    std::int16_t counter;
    bool f_to_h;
    int moved_records;   // records of group I in the file
    bool group_j;
    InitialElementsReading how;
    int z_from_moved;    // Z(1..this) from group I
    bool z_improved;     // the rest of Z from F (else from A)
    ElementScalars scalars;
    double p;
  };
  const Case cases[] = {
      {"E = 0, later groups present", 0, true, 50, true, kPredictionReading, 0, false, kB, 0.75},
      {"ends right after H", 3, true, 0, false, kPredictionReading, 0, true, kG, 0.8},
      {"ends after record 20 of I", 3, true, 20, false, kPredictionReading, 20, true, kG, 0.8},
      {"ends after I", 3, true, 50, false, kPredictionReading, 50, true, kG, 0.8},
      {"complete with J", 3, true, 50, true, kPredictionReading, 50, true, kJ, 0.8},
      {"globsol ignores I-J", 3, true, 50, true, kGlobalSolutionReading, 0, true, kG, 0.8},
      {"first ZEKLQAW reading", 3, true, 50, true, kImprovementFirstReading, 0, true, kG, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDirectory dir;
    {
      FileBuilder b;
      b.groups_a_to_e(c.counter);
      if (c.f_to_h) b.groups_f_to_h();
      b.moved_records(c.moved_records);
      if (c.group_j) b.scalars(kJ);
    }
    InitialElements e;
    read_initial_elements_file(c.how, e);
    for (int k = 1; k <= 50; ++k) {
      EXPECT_EQ(e.X(k), nominal(k));
      const double want = k <= c.z_from_moved ? moved(k) : (c.z_improved ? improved(k) : nominal(k));
      EXPECT_EQ(e.Z(k), want) << "Z(" << k << ")";
    }
    for (int k = 1; k <= 30; ++k) {
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(e.Y(k, j), table(k, j));
    }
    expect_scalars(e.scalars, c.scalars);
    EXPECT_EQ(e.p0, 0.75);
    EXPECT_EQ(e.p, c.p);
    EXPECT_EQ(e.M, c.counter == 0 ? 450.0 : 451.0);
    EXPECT_EQ(e.improvement_counter, c.counter);
    EXPECT_EQ(e.moved_vector_records, c.z_from_moved);
  }
}

// Column-by-column storage in memory: Y(k, j) is element (j-1)*30 + k-1.
TEST(InitialElementsFile, TableIsStoredColumnByColumn) {
  testing::TempDirectory dir;
  {
    FileBuilder b;
    b.groups_a_to_e(0);
  }
  InitialElements e;
  read_initial_elements_file(kPredictionReading, e);
  EXPECT_EQ(e.y[0], table(1, 1));
  EXPECT_EQ(e.y[1], table(2, 1));
  EXPECT_EQ(e.y[30], table(1, 2));
  EXPECT_EQ(e.y[89], table(30, 3));
}

// A missing file or one ending inside groups A-H: a FileError naming the
// file and the group, whatever the reading.
TEST(InitialElementsFile, MissingOrShortFileNamesFileAndGroup) {
  {
    testing::TempDirectory dir;
    InitialElements e;
    try {
      read_initial_elements_file(kPredictionReading, e);
      FAIL() << "no error for a missing file";
    } catch (const FileError& error) {
      EXPECT_EQ(error.file(), "ZEKINIT.DAT");
      EXPECT_EQ(error.operation(), "open");
    }
  }
  struct Case {
    int a_records;  // records of group A written (50 = complete)
    bool b, c, d, e;
    int f_records;
    const char* group;
  };
  const Case cases[] = {
      {0, false, false, false, false, 0, "group A (record 1 of 50)"},
      {37, false, false, false, false, 0, "group A (record 38 of 50)"},
      {50, false, false, false, false, 0, "group B"},
      {50, true, false, false, false, 0, "group C (record 1 of 30)"},
      {50, true, true, false, false, 0, "group D"},
      {50, true, true, true, false, 0, "group E"},
      {50, true, true, true, true, 0, "group F (record 1 of 50)"},
      {50, true, true, true, true, 49, "group F (record 50 of 50)"},
      {50, true, true, true, true, 50, "group G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    testing::TempDirectory dir;
    {
      FileBuilder b;
      for (int k = 1; k <= c.a_records; ++k) b.value(nominal(k));
      if (c.b) b.scalars(kB);
      if (c.c) {
        for (int k = 1; k <= 30; ++k) b.four(1, 2, 3, 4);
      }
      if (c.d) b.four(0.75, 450.0, 0.05, 1.13);
      if (c.e) {
        b.r.clear();
        b.file.write(b.r.i16(1));
      }
      for (int k = 1; k <= c.f_records; ++k) b.value(improved(k));
    }
    for (const InitialElementsReading& how : {kPredictionReading, kGlobalSolutionReading}) {
      InitialElements e;
      try {
        read_initial_elements_file(how, e);
        FAIL() << "no error";
      } catch (const FileError& error) {
        EXPECT_EQ(error.file(), "ZEKINIT.DAT");
        EXPECT_NE(error.detail().find(c.group), std::string::npos) << error.detail();
      }
    }
  }
  // Group H missing after a complete G.
  testing::TempDirectory dir;
  {
    FileBuilder b;
    b.groups_a_to_e(1);
    for (int k = 1; k <= 50; ++k) b.value(improved(k));
    b.scalars(kG);
  }
  InitialElements e;
  EXPECT_THROW(read_initial_elements_file(kPredictionReading, e), FileError);
}

TEST(InitialElementsFile, RecordShorterThanItsGroupIsAFileError) {
  testing::TempDirectory dir;
  {
    FileBuilder b;
    for (int k = 1; k <= 50; ++k) b.value(nominal(k));
    b.four(50000.0, 12.5, 0.1, 0.2);  // group B with four values instead of six
  }
  InitialElements e;
  EXPECT_THROW(read_initial_elements_file(kPredictionReading, e), FileError);
}

// p0 below 1e-9 would make every radiation-pressure term infinite through
// p/p0: it is taken as 1.0 with a warning, and without an improved set p
// follows it. globsol takes the values as stored.
TEST(InitialElementsFile, TinyNominalScaleIsTakenAsOne) {
  struct Case {
    double p0_in_file;
    std::int16_t counter;
    InitialElementsReading how;
    bool replaced;
    double p0, p;
  };
  const Case cases[] = {
      {0.0, 0, kPredictionReading, true, 1.0, 1.0},
      {5e-10, 2, kPredictionReading, true, 1.0, 0.8},
      {1e-9, 0, kPredictionReading, false, 1e-9, 1e-9},
      {0.0, 0, kGlobalSolutionReading, false, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p0_in_file);
    testing::TempDirectory dir;
    {
      FileBuilder b;
      b.groups_a_to_e(c.counter, c.p0_in_file);
      if (c.counter != 0) b.groups_f_to_h();
    }
    InitialElements e;
    ::testing::internal::CaptureStdout();
    read_initial_elements_file(c.how, e);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.p0_replaced, c.replaced);
    EXPECT_EQ(e.p0, c.p0);
    EXPECT_EQ(e.p, c.p);
    EXPECT_EQ(out.find("taken as 1.0") != std::string::npos, c.replaced) << out;
  }
}

// A mean motion that is not a positive number would keep the eclipse scan
// from ever advancing: the run stops (exit code 2) with a message.
TEST(InitialElementsFile, MeanMotionMustBePositive) {
  // (Values that are not finite numbers are refused by every reading:
  // EveryValueIsCheckedWhereItIsRead.)
  const double values[] = {0.0, -3.0};
  for (double n : values) {
    SCOPED_TRACE(n);
    testing::TempDirectory dir;
    {
      FileBuilder b;
      b.groups_a_to_e(0, 0.75, n);
    }
    InitialElements e;
    try {
      read_initial_elements_file(kPredictionReading, e);
      FAIL() << "no stop";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.exit_code(), kExitStopped);
      EXPECT_NE(stop.message().find("mean motion"), std::string::npos);
    }
    EXPECT_NO_THROW(read_initial_elements_file(kGlobalSolutionReading, e));
  }
  // The improved set's n is the one in use.
  testing::TempDirectory dir;
  {
    FileBuilder b;
    b.groups_a_to_e(1, 0.75, 0.0);
    b.groups_f_to_h();
  }
  InitialElements e;
  EXPECT_NO_THROW(read_initial_elements_file(kPredictionReading, e));
  EXPECT_EQ(e.scalars.n, kG.n);
}

InitialElementsContent sample_content(bool with_moved) {
  InitialElementsContent c;
  for (int k = 1; k <= 50; ++k) {
    c.x[static_cast<std::size_t>(k - 1)] = nominal(k);
    c.z[static_cast<std::size_t>(k - 1)] = improved(k);
    c.moved[static_cast<std::size_t>(k - 1)] = moved(k);
  }
  for (int k = 1; k <= 30; ++k) {
    for (int j = 1; j <= 3; ++j) c.Y(k, j) = table(k, j);
  }
  c.nominal = kB;
  c.improved = kG;
  c.improved.Ct = 7.0;  // written as 0.0
  c.moved_scalars = kJ;
  c.moved_scalars.Ct = 8.0;  // written as 0.0
  c.p0 = 0.75;
  c.M = 451.0;
  c.A = 0.06;
  c.Cr = 1.14;
  c.p = 0.8;
  c.improvement_counter = 2;
  c.with_moved_set = with_moved;
  return c;
}

// The writer's records, read with the sequential record layer: group sizes,
// Y row by row, the sixth value of G and J written as 0.0.
TEST(InitialElementsFile, WriterLaysOutTheGroupsRecordByRecord) {
  testing::TempDirectory dir;
  testing::write_text("zekinit.dat", "old");
  write_initial_elements_file(sample_content(true));
  SequentialRecordFile f;
  ASSERT_TRUE(f.open_existing("ZEKINIT.DAT"));
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<std::uint8_t> rec;
  while (f.read(rec)) records.push_back(rec);
  ASSERT_EQ(records.size(), 50u + 1 + 30 + 1 + 1 + 50 + 1 + 1 + 50 + 1);
  auto value = [&](std::size_t record, std::size_t index) {
    RecordCursor c(records[record].data(), records[record].size(), "ZEKINIT.DAT");
    c.skip(8 * index);
    return c.f64();
  };
  EXPECT_EQ(records[0].size(), 8u);
  EXPECT_EQ(value(49, 0), nominal(50));
  EXPECT_EQ(records[50].size(), 48u);
  EXPECT_EQ(value(50, 5), kB.Ct);
  // Group C, record k = Y(k,1), Y(k,2), Y(k,3).
  EXPECT_EQ(records[51].size(), 24u);
  EXPECT_EQ(value(51, 0), table(1, 1));
  EXPECT_EQ(value(51, 2), table(1, 3));
  EXPECT_EQ(value(51 + 29, 1), table(30, 2));
  EXPECT_EQ(records[81].size(), 32u);
  EXPECT_EQ(value(81, 0), 0.75);
  EXPECT_EQ(records[82].size(), 2u);
  EXPECT_EQ(records[82][0] | (records[82][1] << 8), 2);
  EXPECT_EQ(value(83, 0), improved(1));
  EXPECT_EQ(value(133, 0), kG.T0);
  EXPECT_EQ(value(133, 5), 0.0);
  EXPECT_EQ(value(134, 0), 0.8);
  EXPECT_EQ(value(134, 1), 451.0);
  EXPECT_EQ(value(135, 0), moved(1));
  EXPECT_EQ(value(185, 0), kJ.T0);
  EXPECT_EQ(value(185, 5), 0.0);
  f.close();
  // The old spelling of the name is kept (one file, not two).
  EXPECT_EQ(testing::read_text("zekinit.dat").substr(0, 1), "K");
}

TEST(InitialElementsFile, WrittenFileReadsBack) {
  for (bool with_moved : {false, true}) {
    SCOPED_TRACE(with_moved);
    testing::TempDirectory dir;
    testing::write_text("ZEKINIT.DAT", "");
    write_initial_elements_file(sample_content(with_moved));
    InitialElements e;
    read_initial_elements_file(kImprovementSecondReading, e);
    EXPECT_EQ(e.improvement_counter, 2);
    EXPECT_EQ(e.Z(1), with_moved ? moved(1) : improved(1));
    EXPECT_EQ(e.Z(50), with_moved ? moved(50) : improved(50));
    EXPECT_EQ(e.X(17), nominal(17));
    EXPECT_EQ(e.Y(12, 3), table(12, 3));
    EXPECT_EQ(e.scalars.T0, with_moved ? kJ.T0 : kG.T0);
    EXPECT_EQ(e.scalars.Ct, 0.0);
    EXPECT_EQ(e.p0, 0.75);
    EXPECT_EQ(e.p, 0.8);
    EXPECT_EQ(e.Cr, 1.14);
  }
}

TEST(InitialElementsFile, WriterNeedsTheExistingFile) {
  testing::TempDirectory dir;
  EXPECT_THROW(write_initial_elements_file(sample_content(false)), FileError);
  EXPECT_TRUE(testing::read_bytes("ZEKINIT.DAT").empty());
}

// Every value of the file is checked where it is read, for every reading
// (ZEKL, ZEKLQAW, globsol and thgen share it): a value that is not a finite
// number or of absurd size, a mass or area that is not positive, and a
// reflectance or scale that is negative are a damaged file (exit code 1,
// like every other damaged input value; a reflectance that is not a
// number used to stop with 2), with one line naming the record, the place
// in it and the value.
TEST(InitialElementsFile, EveryValueIsCheckedWhereItIsRead) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int record, place;
    double value;
    const char* message;
  } cases[] = {
      {1, 1, nan, "record 1, value 1, X(1) = NaN: not a finite number"},
      {2, 1, -inf, "record 2, value 1, X(2) = -Inf: not a finite number"},
      {12, 1, inf, "record 12, value 1, X(12) = +Inf: not a finite number"},
      {51, 2, nan, "record 51, value 2, n (mean motion, rev/day) = NaN: not a finite number"},
      {52, 2, -1e300, "record 52, value 2, Y(1,2) = -1e+300: outside the plausible range |value| < 1e20"},
      {81, 3, 9.9e99, "record 81, value 3, Y(30,3) = 9.9e+99: outside the plausible range"},
      {82, 1, nan, "record 82, value 1, p0 (nominal scale) = NaN: not a finite number"},
      {82, 2, 0.0, "record 82, value 2, M (mass, kg) = 0: must be a positive number"},
      {82, 3, -0.05, "record 82, value 3, A (area, m**2) = -0.05: must be a positive number"},
      {82, 4, nan, "record 82, value 4, Cr (reflectance) = NaN: not a finite number"},
      {82, 4, -1.1, "record 82, value 4, Cr (reflectance) = -1.1: must not be negative"},
      {84, 1, 1e300, "record 84, value 1, Z(1) = 1e+300: outside the plausible range"},
      {134, 6, -inf, "record 134, value 6, Ct = -Inf: not a finite number"},
      {135, 1, -0.5, "record 135, value 1, p (scale) = -0.5: must not be negative"},
      {135, 1, nan, "record 135, value 1, p (scale) = NaN: not a finite number"},
      {135, 4, nan, "record 135, value 4, Cr (reflectance) = NaN: not a finite number"},
      {135, 4, -inf, "record 135, value 4, Cr (reflectance) = -Inf: not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::TempDirectory dir;
    {
      FileBuilder b;
      b.groups_a_to_e(1);
      b.groups_f_to_h();
    }
    testing::replace_record_value("ZEKINIT.DAT", c.record, c.place, c.value);
    for (const InitialElementsReading& how : {kPredictionReading, kImprovementFirstReading, kGlobalSolutionReading}) {
      InitialElements e;
      try {
        read_initial_elements_file(how, e);
        ADD_FAILURE() << "accepted";
      } catch (const FileError& error) {
        EXPECT_EQ(error.file(), "ZEKINIT.DAT");
        EXPECT_EQ(error.detail().rfind(c.message, 0), 0u) << error.what();
      } catch (const ProgramStop& stop) {
        ADD_FAILURE() << "a damaged value is a file error, not a stop: " << stop.message();
      }
    }
  }
}

// A reflectance of 0 and a scale of 0 (no radiation pressure) are values
// the file may hold: carried and read as stored, by every reading.
TEST(InitialElementsFile, ZeroReflectanceAndZeroScaleAreRead) {
  struct Case {
    int record, place;
    std::int16_t counter;  // 0: group D is the set in use
  } cases[] = {{82, 4, 0}, {135, 1, 1}, {135, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.record) + "," + std::to_string(c.place));
    testing::TempDirectory dir;
    {
      FileBuilder b;
      b.groups_a_to_e(c.counter);
      if (c.counter != 0) b.groups_f_to_h();
    }
    testing::replace_record_value("ZEKINIT.DAT", c.record, c.place, 0.0);
    for (const InitialElementsReading& how : {kPredictionReading, kImprovementFirstReading, kGlobalSolutionReading}) {
      InitialElements e;
      read_initial_elements_file(how, e);
      EXPECT_EQ(c.place == 1 ? e.p : e.Cr, 0.0);
    }
  }
}

}  // namespace
}  // namespace slr

namespace slr {
namespace {

// The one rule for elements of an orbit that stays above the Earth: a
// bound orbit (E < 0) whose perigee distance a (1 - e) lies above the
// Earth's radius X(2), with a and e of the intermediate orbit of E, G, H
// (made here from Kepler elements of a = 12270 km, i = 109.84 deg; its a
// and e lie within some km and 1e-3 of them). Perigees some 120 km above
// and below the surface, the eccentricity 0.865 a run-away fit once wrote,
// and constants of no orbit; entries 8 and 9 (stale in a file) are not
// read.
TEST(InitialElementsFile, OrbitAboveTheSurfaceIsTheOneRule) {
  constexpr double kMu = 398600.4418;
  const double nan = std::nan("");
  struct Case {
    double a_km, e;
    int spoiled;  // entry set to `value` after the constants are made (0: none)
    double value;
    const char* fault;  // start of the reason, empty: an orbit above the Earth
  };
  const Case cases[] = {
      {12270.0, 0.0045, 0, 0.0, ""},
      {12270.0, 0.47, 0, 0.0, ""},  // perigee 6503 km
      {12270.0, 0.49, 0, 0.0, "the perigee distance a (1 - e) = 62"},  // 6258 km
      {12265.0, 0.865466, 0, 0.0, "the perigee distance a (1 - e) = 16"},
      {12270.0, 0.0045, 8, 1000.0, ""},  // a stale entry 8 is not read
      {12270.0, 0.0045, 9, 0.9, ""},     // nor entry 9
      {12270.0, 0.0045, 5, 0.0, "the constant of motion E = 0 is not negative: no bound orbit"},
      {12270.0, 0.0045, 5, nan, "the constant of motion E = NaN is not negative"},
      {12270.0, 0.0045, 6, 1.0, "the constants of motion G = 1, H = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a_km) + " " + std::to_string(c.e) + " entry " + std::to_string(c.spoiled));
    std::array<double, kParameterVectorSize> v{};
    v[0] = kMu;
    v[1] = 6378.137;
    v[2] = 210.0;
    v[3] = -0.035;
    intermediate_orbit_from_elements(kMu, v[2], v[3], std::sqrt(kMu / std::pow(c.a_km, 3)), c.e, 109.84, v[4], v[5],
                                     v[6]);
    if (c.spoiled > 0) v[static_cast<std::size_t>(c.spoiled - 1)] = c.value;
    const std::string fault = orbit_above_surface_fault(v);
    if (c.fault[0] == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
      EXPECT_NE(fault.find(c.fault[4] == 'p' ? "lies under the Earth's surface (radius 6378.137 km)" : "no "),
                std::string::npos)
          << fault;
    }
  }
}

}  // namespace
}  // namespace slr
