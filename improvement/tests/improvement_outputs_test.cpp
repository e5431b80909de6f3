// Outputs of the orbit improvement: the records and blocks of ZEKLQAW.DAT
// (checked byte by byte and through the block reader), the dated protocol
// and monthly file names, the protocol tables and ZEK.SAT against
// hand-written text, and the end processing's rewrite of ZEK.SAT and
// ZEKINIT.DAT.
#include "improvement/improvement_outputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <limits>
#include <vector>

#include "improvement/tests/sequential_bytes_fixture.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/temp_directory.hpp"

namespace slr {
namespace {

using testing::Bytes;
using testing::get_f64;
using testing::get_i16;
using testing::read_text;
using testing::TempDirectory;
using testing::write_text;

// TT - UTC through 1995: 29 s of TAI - UTC (erfa.dat) + 32.184 s; this and
// the dates below from tools/reference_values/dated_file_names.py.
constexpr double kTTminusUTC1995 = 61.184 / 86400.0;

// ---------------------------------------------------------------------------
// ZEKLQAW.DAT

IntervalHeaderRecord header(std::int16_t bound, double tag) {
  // Each field is shifted by `tag`, so headers from different calls differ byte for byte. For
  // example, header(25, 0.5) has sigma 0.875 + 0.5 = 1.375, which the block reader must give back
  // further down.
  IntervalHeaderRecord h;
  h.point_bound = bound;
  h.stations = 6;
  h.first_epoch = 49783.5 + tag;
  h.last_epoch = 49788.4 + tag;
  h.element_epoch = 49783.0 + tag;
  h.min_residual_m = -2.5 - tag;
  h.max_residual_m = 3.25 + tag;
  h.sigma_m = 0.875 + tag;
  return h;
}

// P(k) is tag + 0.01 k and the station partials move with tag. So point(5, 7105, 3.0) has P(10) =
// 3.1 and a third station partial of 0.75 - 3.0, the values read back from the second block point.
NormalPointRecord point(std::int16_t number, std::int16_t station, double tag) {
  NormalPointRecord p;
  p.point_number = number;
  p.station = station;
  p.epoch = 49784.0 + tag;
  p.residual_m = 0.125 * tag;
  for (int k = 1; k <= 10; ++k) p.P(k) = tag + 0.01 * k;
  p.station_partials = {-0.5 - tag, 0.25 + tag, 0.75 - tag};
  return p;
}

IntervalResultsRecord results(double tag) {
  // The centre is 49786 + tag, so results(2.0) is the record with centre 49788.0 that the second
  // block read must return.
  return IntervalResultsRecord{49786.0 + tag, 0.1 + tag, 0.001, 0.3 + tag, 0.002, 0.0015 + tag, 0.0001};
}

void expect_header_bytes(const Bytes& r, const IntervalHeaderRecord& h) {
  // 52 bytes: two 16-bit counts at offsets 0 and 2, then six doubles packed from offset 4 with no
  // padding between them.
  ASSERT_EQ(r.size(), 52u);
  EXPECT_EQ(get_i16(r, 0), h.point_bound);
  EXPECT_EQ(get_i16(r, 2), h.stations);
  EXPECT_EQ(get_f64(r, 4), h.first_epoch);
  EXPECT_EQ(get_f64(r, 12), h.last_epoch);
  EXPECT_EQ(get_f64(r, 20), h.element_epoch);
  EXPECT_EQ(get_f64(r, 28), h.min_residual_m);
  EXPECT_EQ(get_f64(r, 36), h.max_residual_m);
  EXPECT_EQ(get_f64(r, 44), h.sigma_m);
}

void expect_point_bytes(const Bytes& r, const NormalPointRecord& p) {
  // 124 bytes: point number and station as 16-bit values, then epoch and residual, the ten
  // partials from offset 20, and the three station partials at 100, 108 and 116.
  ASSERT_EQ(r.size(), 124u);
  EXPECT_EQ(get_i16(r, 0), p.point_number);
  EXPECT_EQ(get_i16(r, 2), p.station);
  EXPECT_EQ(get_f64(r, 4), p.epoch);
  EXPECT_EQ(get_f64(r, 12), p.residual_m);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(get_f64(r, static_cast<std::size_t>(20 + 8 * (k - 1))), p.P(k)) << k;
  EXPECT_EQ(get_f64(r, 100), p.station_partials[0]);
  EXPECT_EQ(get_f64(r, 108), p.station_partials[1]);
  EXPECT_EQ(get_f64(r, 116), p.station_partials[2]);
}

void expect_results_bytes(const Bytes& r, const IntervalResultsRecord& x) {
  // 56 bytes: seven doubles with no integer prefix, starting with the centre epoch.
  ASSERT_EQ(r.size(), 56u);
  const double values[] = {x.centre, x.xpol_arcsec, x.sigma_xpol_arcsec, x.ypol_arcsec, x.sigma_ypol_arcsec,
                           x.lod_s, x.sigma_lod_s};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(get_f64(r, static_cast<std::size_t>(8 * i)), values[i]) << i;
}

TEST(ResidualPartialsFile, WritesOnlyCompletedBlocksWithTheLastFirstIterationHeader) {
  TempDirectory dir;
  // point_terminator puts its count (20) in the point-number field and 9999 in the station field.
  // Its last three arguments go into the station-partial slots; the records[3] checks depend on
  // this layout.
  const NormalPointRecord term1 =
      point_terminator(20, 49788.3, 0.4, point(0, 0, 7.0).partials, -1.5, 2.5, 0.75);
  const NormalPointRecord term3 =
      point_terminator(9, 49798.3, -0.2, point(0, 0, 8.0).partials, -1.0, 1.5, 0.5);
  {
    ResidualPartialsFile file;
    file.create();
    // Interval 1: its stages restart once; the header of the first-iteration
    // pass right before the second-iteration pass is the one written.
    file.start_interval();
    // hold_header replaces any header held before, and drop_points empties the held points. Only
    // header(25, 0.5) and points 2 and 5 are left when append_block writes the block.
    file.hold_header(header(30, 0.0));
    file.drop_points();
    file.hold_point(point(1, 7840, 1.0));  // a second-iteration pass that restarted
    file.hold_header(header(25, 0.5));
    file.drop_points();
    file.hold_point(point(2, 7840, 2.0));
    file.hold_point(point(5, 7105, 3.0));
    file.append_block(term1, results(0.0));
    // Interval 2: too few points in its second-iteration pass.
    file.start_interval();
    file.hold_header(header(40, 1.0));
    file.drop_points();
    file.hold_point(point(1, 7105, 4.0));
    file.start_interval();
    // Interval 3.
    file.hold_header(header(12, 2.0));
    file.drop_points();
    file.hold_point(point(3, 1873, 5.0));
    file.append_block(term3, results(2.0));
    // close is the only step that makes the records visible under the real name (see the
    // interrupted-run test below).
    file.close();
  }
  const std::vector<Bytes> records = testing::read_sequential_file("ZEKLQAW.DAT");
  // Block 1 gives header, two points, terminator and results, which is 5 records. Interval 2 gives
  // none and block 3 gives 4, so the file has 9.
  ASSERT_EQ(records.size(), 9u);
  expect_header_bytes(records[0], header(25, 0.5));
  expect_point_bytes(records[1], point(2, 7840, 2.0));
  expect_point_bytes(records[2], point(5, 7105, 3.0));
  expect_point_bytes(records[3], term1);
  EXPECT_EQ(get_i16(records[3], 2), 9999);
  EXPECT_EQ(get_i16(records[3], 0), 20);
  EXPECT_EQ(get_f64(records[3], 100), -1.5);
  EXPECT_EQ(get_f64(records[3], 116), 0.75);
  expect_results_bytes(records[4], results(0.0));
  expect_header_bytes(records[5], header(12, 2.0));
  expect_point_bytes(records[6], point(3, 1873, 5.0));
  expect_point_bytes(records[7], term3);
  expect_results_bytes(records[8], results(2.0));

  // The block reader of the global solution gives the same values back.
  SequentialRecordFile in;
  // The lower-case name finds the file that was written as ZEKLQAW.DAT.
  ASSERT_TRUE(in.open_existing("zeklqaw.dat"));
  ResidualIntervalBlock block;
  // The last argument is the interval number. The reader puts it in its error messages ("interval
  // 1: ...") and it is not used to seek.
  ASSERT_TRUE(read_residual_interval_block(in, block, 1));
  EXPECT_EQ(block.header.point_bound, 25);
  EXPECT_EQ(block.header.sigma_m, 1.375);
  ASSERT_EQ(block.points.size(), 2u);
  EXPECT_EQ(block.points[1].station, 7105);
  EXPECT_EQ(block.points[1].P(10), 3.1);
  EXPECT_EQ(block.points[1].station_partials[2], 0.75 - 3.0);
  EXPECT_TRUE(block.terminator.is_terminator());
  EXPECT_EQ(block.terminator.station_partials[1], 2.5);
  EXPECT_EQ(block.results.lod_s, 0.0015);
  ASSERT_TRUE(read_residual_interval_block(in, block, 2));
  EXPECT_EQ(block.points.size(), 1u);
  EXPECT_EQ(block.results.centre, 49788.0);
  // At a clean end of file after a whole block the reader returns false instead of throwing; a
  // file that ends inside a block is an error (see the reader cases).
  EXPECT_FALSE(read_residual_interval_block(in, block, 3));
}

TEST(ResidualPartialsFile, PointBoundCoversTheRecordsOfItsBlock) {
  TempDirectory dir;
  ResidualPartialsFile file;
  file.create();
  file.start_interval();
  // One point read in the first-iteration pass gives the bound 2, lower
  // than the 3 points + terminator of the second-iteration pass.
  const IntervalHeaderRecord h = interval_header(1, 6, 49783.5, 49788.4, 49783.0, -2.5, 3.25, 0.875);
  // The first argument is the number of points read in the first-iteration pass. One point plus
  // its terminator gives the bound 2.
  EXPECT_EQ(h.point_bound, 2);
  file.hold_header(h);
  for (int i = 1; i <= 3; ++i) file.hold_point(point(static_cast<std::int16_t>(i), 7840, i));
  file.append_block(point_terminator(3, 49788.0, 0.0, {}, 0.0, 0.0, 0.0), results(0.0));
  file.close();
  const std::vector<Bytes> records = testing::read_sequential_file("ZEKLQAW.DAT");
  ASSERT_EQ(records.size(), 6u);
  // The written header carries 4, the three held points plus the terminator, not the 2 it was
  // given. With 2, the reader would stop at "no point terminator within the point bound".
  EXPECT_EQ(get_i16(records[0], 0), 4);
  SequentialRecordFile in;
  ASSERT_TRUE(in.open_existing("ZEKLQAW.DAT"));
  ResidualIntervalBlock block;
  EXPECT_TRUE(read_residual_interval_block(in, block, 1));
  EXPECT_EQ(block.points.size(), 3u);
}

TEST(ResidualPartialsFile, FailedOrInterruptedRunLeavesNoFile) {
  TempDirectory dir;
  {
    ResidualPartialsFile file;
    file.create();
    file.start_interval();
    file.hold_header(header(5, 0.0));
    file.append_block(point_terminator(4, 49788.0, 0.0, {}, 0.0, 0.0, 0.0), results(0.0));
    // discard drops the temporary file, so a failed run leaves no ZEKLQAW.DAT at all, not even the
    // block already appended.
    file.discard();
    EXPECT_FALSE(file_exists_nocase("ZEKLQAW.DAT"));
  }
  {
    ResidualPartialsFile file;
    file.create();
    file.start_interval();
    file.hold_header(header(5, 0.0));
    file.append_block(point_terminator(4, 49788.0, 0.0, {}, 0.0, 0.0, 0.0), results(0.0));
    // Written under a temporary name: nothing is found under the real one
    // before the run ends (not even when it is killed here).
    EXPECT_FALSE(file_exists_nocase("ZEKLQAW.DAT"));
  }  // unwound without close(): a stop on the way
  // Destruction without close() behaves like discard: the real name is still absent after the
  // scope ends.
  EXPECT_FALSE(file_exists_nocase("ZEKLQAW.DAT"));

  // A longer old file is not partly kept: create starts empty, and after close the reader finds no
  // records.
  write_text("ZEKLQAW.DAT", std::string(300, 'x'));  // an old file is overwritten from its start
  {
    ResidualPartialsFile file;
    file.create();
    file.close();
  }
  EXPECT_TRUE(testing::read_sequential_file("ZEKLQAW.DAT").empty());
}

TEST(ResidualPartialsFile, MisuseIsAProgrammingError) {
  TempDirectory dir;
  ResidualPartialsFile file;
  file.create();
  file.start_interval();
  // No header is held yet, so append_block refuses with logic_error before writing anything.
  EXPECT_THROW(file.append_block(NormalPointRecord{}, IntervalResultsRecord{}), std::logic_error);
  file.hold_header(header(5, 0.0));
  // kBlockPointCapacity points fit exactly; the next one throws length_error rather than growing
  // the block.
  for (int i = 1; i <= kBlockPointCapacity; ++i) file.hold_point(point(1, 7840, 0.0));
  EXPECT_THROW(file.hold_point(point(1, 7840, 0.0)), std::length_error);
  file.close();
}

// Zero-filled records of a given size. Only the size and the fields set by the helpers below
// matter to the reader.
Bytes sized(std::size_t n) { return Bytes(n, 0); }

Bytes header_bytes(std::int16_t bound) {
  Bytes b = sized(52);
  testing::put_i16(b, 0, bound);
  return b;
}

// The station field alone decides whether a record is a point or a terminator: 9999 marks the
// terminator.
Bytes point_bytes(std::int16_t station) {
  Bytes b = sized(124);
  testing::put_i16(b, 2, station);
  return b;
}

TEST(ResidualFileReader, OutOfSequenceFilesNameTheIntervalAndTheRecord) {
  TempDirectory dir;
  struct Case {
    std::vector<Bytes> records;
    const char* message;
  };
  // Each case stops the reader at a different place. A wrong-size header, an end of file after the
  // header, a results-size record where a point belongs, two points filling a bound of 2 with no
  // terminator, and an end of file after the terminator.
  const Case cases[] = {
      {{sized(50)}, "interval 1: a record of 50 bytes where the interval header (52 bytes) belongs"},
      {{header_bytes(5)}, "interval 1: the file ends where the normal-point record or point terminator belongs"},
      {{header_bytes(5), point_bytes(7840), sized(56)}, "interval 1: a record of 56 bytes where the normal-point"},
      {{header_bytes(2), point_bytes(7840), point_bytes(7840), point_bytes(9999), sized(56)},
       "interval 1: no point terminator within the point bound 2"},
      {{header_bytes(2), point_bytes(9999)}, "interval 1: the file ends where the interval results record belongs"},
  };
  for (const Case& c : cases) {
    testing::write_sequential_file("ZEKLQAW.DAT", c.records);
    SequentialRecordFile in;
    ASSERT_TRUE(in.open_existing("ZEKLQAW.DAT"));
    ResidualIntervalBlock block;
    try {
      read_residual_interval_block(in, block, 1);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const FileError& e) {
      // The error keeps the file name separate from the detail text, and the test matches only a
      // prefix of the detail.
      EXPECT_EQ(e.file(), "ZEKLQAW.DAT");
      EXPECT_NE(e.detail().find(c.message), std::string::npos) << e.detail();
    }
  }
}

// ---------------------------------------------------------------------------
// Names

TEST(DatedNames, ProtocolAndMonthlyFileNames) {
  // Name layout: day, month and two-digit year of `first`, then the last two digits of last -
  // first + 1, then ".r", the variant and the digit. For example, 49816 - 49783 + 1 = 34, and 100
  // + 1 = 101 gives "01".
  struct Case {
    double first, last;
    std::int16_t variant;
    const char* name;
  };
  // MJD 49783 = 7 March 1995, 49816 = 9 April 1995, 51940 = 31 January 2001
  // (erfa.cal2jd).
  const Case cases[] = {
      {49783.0, 49816.0, 0, "07039534.r05"},
      {49783.0, 49883.0, 0, "07039501.r05"},  // D = 101: the two last digits
      {49783.0, 49816.0, 2, "07039534.r25"},
      {49783.0, 49783.0, 6, "07039501.r65"},
      {51940.0, 51949.0, 1, "31010110.r15"},  // year 2001: its last two digits
  };
  for (const Case& c : cases) {
    const std::int16_t digit = 5;
    EXPECT_EQ(dated_protocol_name(c.first, c.last, c.variant, digit), c.name);
  }
  // The month is that of the date 10 days after the MJD: 49773 + 10 = 49783, which is in March
  // 1995, giving qawx0395.
  EXPECT_EQ(monthly_result_file_name(49773.0), "qawx0395.dat");  // 25 Feb 1995 + 10 days
  EXPECT_EQ(monthly_result_file_name(51940.0), "qawx0201.dat");
}

// ---------------------------------------------------------------------------
// Protocol tables

TEST(ProtocolTables, LayoutOfAllFiveTables) {
  // rows[1] and elements[1] stay default-constructed. They show that an interval without results
  // prints zeros in every column, with month name and date fields blank or zero.
  ProtocolIntervalRow rows[2];
  ProtocolElementsRow elements[2];
  ProtocolIntervalRow& r = rows[0];
  r.epoch = 49786.0;
  r.xpol_arcsec = 0.12346;
  r.ypol_arcsec = 0.34567;
  r.lod_s = 0.001234;
  r.sigma_xpol_arcsec = 0.000456;
  r.sigma_ypol_arcsec = 0.000789;
  r.sigma_lod_s = 0.0000123;
  r.sigma_m = 0.876;
  r.xpol_rate_arcsec_per_day = 0.00123;
  r.ypol_rate_arcsec_per_day = -0.00045;
  // The "day" columns print last - first: 49788.49 - 49783.51 = 4.98.
  r.first_epoch = 49783.51;
  r.last_epoch = 49788.49;
  r.stations = 5;
  r.points_read = 437;
  r.points_used = 412;
  r.rank = 14;
  r.min_residual_m = -2.5;
  r.max_residual_m = 3.25;
  r.day = 10;
  r.year = 1995;
  r.month_name = "     March";
  // The Ct and Cr columns print these values as they are (1.500 and 1.130), and the check further
  // down catches values that do not fit.
  r.printed_ct = 1.5;
  r.printed_cr = 1.13;
  elements[0] = ProtocolElementsRow{49786.0, 253.123457, 12.345679, 109.854123, 0.004412345, 0.123456789, 6.386318123};
  // rows[1], elements[1]: an interval without results.

  const std::vector<std::string> expected = {
      "",
      "    Epoch      Xpol    Ypol      LOD     sigmaX   sigmaY  sigmaLOD  sigmaRo",
      "",
      " 49786.00   0.12346 0.34567 0.001234   0.000456 0.000789 0.0000123    0.876",
      "     0.00   0.00000 0.00000 0.000000   0.000000 0.000000 0.0000000    0.000",
      "",
      "   more full information about Data processing :",
      "",
      " N.St - number of Stations",
      " N.NP - number of Normal Points",
      " S.NP - number of selected Normal Points",
      "",
      "    Epoch   from     to         day  N.St  N.NP  S.NP   RoMin RoMax sigmaRo",
      "",
      " 49786.00   49783.51 49788.49  4.98     5   437   412  -2.500 3.250   0.876",
      "     0.00       0.00     0.00  0.00     0     0     0   0.000 0.000   0.000",
      "",
      "    Epoch          Date         day       Xpol     Ypol       LOD   sigmaRo",
      "",
      " 49786.00  10      March 1995  4.98    0.12346  0.34567  0.001234     0.876",
      "     0.00   0               0  0.00    0.00000  0.00000  0.000000     0.000",
      "",
      " R - rank of matrix",
      " Emp.Acc. - Empiric Acceleration",
      "",
      "    Epoch   R     Xpol   dX/dT    Ypol   dY/dT      LOD   Ct    Cr  sigmaRo",
      "",
      " 49786.00  14   0.1235 0.00123  0.3457-0.00045  0.00123  1.500 1.130  0.876",
      "     0.00   0   0.0000 0.00000  0.0000 0.00000  0.00000  0.000 0.000  0.000",
      "",
      "                                        Elements",
      "   Epoch  Arg.Perig.  Ascen.Node  Inclinat. Eccentrisity Mean Anom. Mean Motion",
      " 49786.0  253.123457   12.345679 109.854123 0.004412345 0.123456789 6.386318123",
      "     0.0    0.000000    0.000000   0.000000 0.000000000 0.000000000 0.000000000",
  };
  // In the fourth table the negative Y rate fills its field and runs into the Ypol value
  // ("0.3457-0.00045"), because the columns are fixed width with no separator.
  EXPECT_EQ(protocol_table_lines(rows, elements, 2), expected);
}

// The empirical coefficients of an interval that its protocol columns
// cannot hold (Ct F7.3, Cr F6.3) are named with the interval, in any row,
// with the value in full: a finite one is a result (the column prints
// asterisks, as its format does); only a value that is not a number is
// reported as such. Values that fit, at the edges of their fields, pass.
TEST(ProtocolTables, EmpiricalCoefficientBeyondItsColumnIsNamedWithItsValue) {
  struct Case {
    int row;  // of four intervals
    double ct, cr;
    std::vector<std::string> beyond;
    const char* not_finite;
  };
  // The ranges come from the fixed widths: Ct in F7.3 holds -99.999 to 999.999 and Cr in F6.3
  // holds -9.999 to 99.999. The last two cases sit exactly on these edges and produce no message.
  const Case cases[] = {
      {0, -143.4738, 1.13,
       {"interval 1 (MJD  49779.00): the empirical acceleration Ct -143.4738 (1e-12 m/s^2) is beyond its protocol"
        " column (-99.999 to 999.999), which shows asterisks"},
       ""},
      // Drag on a low satellite, -1e-9 m/s^2.
      {1, -1000.0, 1.13,
       {"interval 2 (MJD  49784.00): the empirical acceleration Ct -1000.0000 (1e-12 m/s^2) is beyond its protocol"
        " column (-99.999 to 999.999), which shows asterisks"},
       ""},
      {2, 2.5, -10.0,
       {"interval 3 (MJD  49789.00): the reflectance coefficient Cr -10.0000 is beyond its protocol column"
        " (-9.999 to 99.999), which shows asterisks"},
       ""},
      {3, 2.5, std::nan(""), {}, "interval 4 (MJD  49794.00): the reflectance coefficient Cr NaN is not a number"},
      {0, -1.0e12, std::numeric_limits<double>::infinity(),
       {"interval 1 (MJD  49779.00): the empirical acceleration Ct -1000000000000.0000 (1e-12 m/s^2) is beyond its"
        " protocol column (-99.999 to 999.999), which shows asterisks"},
       "interval 1 (MJD  49779.00): the reflectance coefficient Cr +Inf is not a number"},
      {3, -99.999, 99.999, {}, ""},
      {0, 999.999, -9.999, {}, ""},
  };
  for (const Case& c : cases) {
    ProtocolIntervalRow rows[4];
    for (int k = 0; k < 4; ++k) {
      // Four intervals 5 days apart from MJD 49779. The messages name the interval by its 1-based
      // number and this epoch, for example row 2 is "interval 3 (MJD 49789.00)".
      rows[k].epoch = 49779.0 + 5.0 * k;
      rows[k].printed_ct = -2.3;
      rows[k].printed_cr = 1.13;
    }
    rows[c.row].printed_ct = c.ct;
    rows[c.row].printed_cr = c.cr;
    // beyond_column collects one message per finite value out of range. not_finite holds only one
    // message; in the fifth case, Ct too large and Cr infinite give one entry in each.
    const EmpiricalCoefficientColumns check = check_empirical_coefficient_columns(rows, 4);
    EXPECT_EQ(check.beyond_column, c.beyond);
    EXPECT_EQ(check.not_finite, c.not_finite);
  }
}

TEST(ProtocolTables, ProtocolFileCarriesItsNameAndTables) {
  TempDirectory dir;
  ListingFile protocol;
  std::string name;
  const std::int16_t variant = 1;
  const std::int16_t digit = 5;
  // The name is chosen from the dates, variant and digit and passed back, so close_dated_protocol
  // can be given the same name.
  open_dated_print_file(49783.0, 49816.0, variant, digit, name, protocol);
  EXPECT_EQ(name, "07039534.r15");
  ProtocolIntervalRow row;
  ProtocolElementsRow elements;
  write_protocol_tables(protocol, &row, &elements, 1);
  close_dated_protocol(protocol, name);
  const std::string text = read_text("07039534.r15");
  // The file starts with the tables' empty first line, so the text opens with a bare CRLF.
  EXPECT_EQ(text.substr(0, 2), "\r\n");
  EXPECT_NE(text.find("\r\n    Epoch      Xpol    Ypol"), std::string::npos);
  const std::string last_row =
      "     0.0    0.000000    0.000000   0.000000 0.000000000 0.000000000 0.000000000\r\n";
  ASSERT_GT(text.size(), last_row.size());
  EXPECT_EQ(text.substr(text.size() - last_row.size()), last_row);
}

// ---------------------------------------------------------------------------
// ZEK.SAT

SatelliteDescription description() {
  // Rounding in the expected text: -2.345678 prints as -2.346, 3.21062 as 3.211, and the interval
  // 49811.51234 to 49816.48766 as 49811.51 - 49816.49.
  SatelliteDescription d;
  d.title = "LAGEOS-1 test satellite";
  d.epoch = 49816.49921234567;
  d.middle.perigee = 253.1234567;
  d.middle.perigee_rate = -0.2589123;
  d.middle.node = 12.3456789;
  d.middle.node_rate = 0.3456789;
  d.middle.inclination = 109.8541234;
  d.middle.eccentricity = 0.004412345;
  d.middle.mean_anomaly = 0.123456789;
  d.middle.mean_motion = 6.386318123;
  d.ct = -1.234e-12;
  d.mass_kg = 406.965;
  d.area_m2 = 0.283;
  d.reflectance = 1.13;
  d.scale_p = 0.75;
  d.iteration = 2;
  d.points_used = 412;
  d.points_read = 437;
  d.first_epoch = 49811.51234;
  d.last_epoch = 49816.48766;
  d.min_residual_m = -2.345678;
  d.max_residual_m = 3.21062;
  d.sigma_m = 0.987654;
  return d;
}

const char* const kExpectedSatelliteLines[] = {
    "      Middle Elements of Orbit :",
    "         Epoch           49816.49921234567",
    "     Argument of Perigei   253.1234567    -0.2589123",
    "     the Ascending Node     12.3456789     0.3456789",
    "     Inclination           109.8541234",
    "     Eccentricity            0.004412345",
    "     Mean Anomaly            0.123456789",
    "     Mean Motion             6.386318123   -1.23E-12",
    "     mass of Satellite in kg - M      406.965",
    "     the Midel Area in  m**2 - A        0.283",
    "     Reflectance Coefficient - Cr       1.130",
    "       Coefficient  ->  Cr*(A/M)        0.000750",
    " a System of Orbits Parameters is obtained",
    "          Iteration Number   2",
    " with the Use of   412 from  437  laser Observ.",
    " on Interval  49811.51 -  49816.49  in MJD",
    " the Values for resulting Residuals in Metr :",
    "                minimum  delta(RO)   -         -2.346  Metr",
    "                maximum  delta(RO)   -          3.211  Metr",
    "                standard deviation   -          0.988  Metr",
    "",
};

std::string expected_satellite_file(const std::string& title_line) {
  std::string text = title_line + "\r\n";
  for (const char* line : kExpectedSatelliteLines) text += std::string(line) + "\r\n";
  return text;
}

TEST(SatelliteDescriptionFile, RewriteIsByteExact) {
  TempDirectory dir;
  write_text("zek.sat", "old title\r\nold line\r\n");
  write_satellite_description(description());
  // The title is padded with blanks to 72 columns (23 characters plus 49 blanks).
  const std::string title = "LAGEOS-1 test satellite" + std::string(72 - 23, ' ');
  EXPECT_EQ(read_text("zek.sat"), expected_satellite_file(title));
  // The rewrite goes through temporary_name_for("zek.sat"), and no file is left under that name
  // once the rewrite is done.
  EXPECT_FALSE(file_exists_nocase(temporary_name_for("zek.sat")));

  // A title never read (ZEK.SAT missing at start-up): 72 characters of code 0.
  SatelliteDescription d = description();
  // The title is written byte for byte, so 72 NUL bytes come out unchanged in the file.
  d.title = std::string(72, '\0');
  write_satellite_description(d);
  EXPECT_EQ(read_text("zek.sat"), expected_satellite_file(std::string(72, '\0')));
}

TEST(SatelliteDescriptionFile, ListingGetsLines1To13) {
  TempDirectory dir;
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  write_middle_elements_listing(listing, description());
  listing.close();
  std::string expected = "LAGEOS-1 test satellite" + std::string(72 - 23, ' ') + "\r\n";
  // The listing gets the padded title and the first twelve lines: the middle elements down to the
  // Cr*(A/M) coefficient, 13 lines in all.
  for (int i = 0; i < 12; ++i) expected += std::string(kExpectedSatelliteLines[i]) + "\r\n";
  EXPECT_EQ(read_text("ZEKLQAW.PRT"), expected);
}

// ---------------------------------------------------------------------------
// End processing

InitialElements elements_as_read() {
  // Recognisable values per group: X = 1000 + k, Z = 2000 + k, Y = 10 k + j. Any byte in the
  // rewritten file can then be traced back to the group it came from.
  InitialElements e;
  for (int k = 1; k <= 50; ++k) {
    e.X(k) = 1000.0 + k;
    e.Z(k) = 2000.0 + k;
  }
  for (int k = 1; k <= 30; ++k) {
    for (int j = 1; j <= 3; ++j) e.Y(k, j) = 10.0 * k + j;
  }
  e.p0 = 0.75;
  e.p = 0.8;
  e.M = 451.0;
  e.A = 0.06;
  e.Cr = 1.14;
  return e;
}

struct EndRun {
  // Holds the input and stub orbit routines of one end-processing run. The stubs count their calls
  // so the tests can tell which of the two paths was taken.
  InitialElements elements = elements_as_read();
  EndProcessingInput input;
  EndProcessingOrbit orbit;
  int middle_calls = 0, moved_calls = 0;
  double middle_epoch_tt = 0.0;
  bool first_interval_has_elements = true;

  EndRun(std::int16_t variant, double interval_length) {
    input.run_variant = variant;
    input.interval_length_days = interval_length;
    input.last_pass_day = 49816;
    input.span_end = 5.2;
    input.element_epoch_tt = 49815.0;
    input.first_interval_start_tt = 49783.5;
    input.elements = &elements;
    input.current.z = elements.z;
    input.current.n = 6.38;
    input.current.c1 = 0.1;
    input.current.c2 = 0.2;
    input.current.c3 = 0.3;
    input.description = description();
    input.description.ct = 2.5e-12;
    input.description.iteration = 3;
    // Stub for the middle elements: records the TT epoch it was asked for and fills the set with
    // 7001 + k and mean motion 6.5.
    orbit.middle_elements_at = [this](double epoch_tt, ElementSet& set, MiddleElements& middle) {
      ++middle_calls;
      middle_epoch_tt = epoch_tt;
      for (int k = 0; k < 50; ++k) set.z[static_cast<std::size_t>(k)] = 7001.0 + k;
      set.n = 6.5;
      set.c1 = 1.1;
      set.c2 = 1.2;
      set.c3 = 1.3;
      middle.mean_motion = 6.5;
    };
    // Adds 1000 to whatever set it is given, so the written moved set shows which set it started
    // from. Returning false stands for a first interval without a solution, and then no moved set
    // is written.
    orbit.moved_set_elements = [this](ElementSet& set) {
      ++moved_calls;
      if (!first_interval_has_elements) return false;
      for (int k = 0; k < 50; ++k) set.z[static_cast<std::size_t>(k)] += 1000.0;  // from the set in use
      set.n = 6.4;
      set.c1 = 2.1;
      set.c2 = 2.2;
      set.c3 = 2.3;
      return true;
    };
  }
};

void write_existing_initial_elements() {
  // end_processing needs an existing ZEKINIT.DAT (see the last test); its single 8-byte record is
  // replaced entirely.
  testing::write_sequential_file("ZEKINIT.DAT", {sized(8)});  // contents are replaced
}

// Groups of the rewritten ZEKINIT.DAT, taken apart by record and offset.
struct WrittenElements {
  // Record indices: A 0-49, B 50, Y 51-80, D 81, E 82, F 83-132, G 133, H 134, I 135-184, J 185.
  // That gives 186 records with a moved set and 135 without one.
  std::vector<Bytes> r;
  explicit WrittenElements(const std::string& name) : r(testing::read_sequential_file(name)) {}
  double A(int k) const { return get_f64(r.at(static_cast<std::size_t>(k - 1)), 0); }
  double B(int i) const { return get_f64(r.at(50), static_cast<std::size_t>(8 * (i - 1))); }
  double Y(int k, int j) const { return get_f64(r.at(static_cast<std::size_t>(50 + k)), static_cast<std::size_t>(8 * (j - 1))); }
  double D(int i) const { return get_f64(r.at(81), static_cast<std::size_t>(8 * (i - 1))); }
  std::int16_t E() const { return get_i16(r.at(82), 0); }
  double F(int k) const { return get_f64(r.at(static_cast<std::size_t>(82 + k)), 0); }
  double G(int i) const { return get_f64(r.at(133), static_cast<std::size_t>(8 * (i - 1))); }
  double H(int i) const { return get_f64(r.at(134), static_cast<std::size_t>(8 * (i - 1))); }
  double I(int k) const { return get_f64(r.at(static_cast<std::size_t>(134 + k)), 0); }
  double J(int i) const { return get_f64(r.at(185), static_cast<std::size_t>(8 * (i - 1))); }
};

TEST(EndProcessing, FiveDayRunWritesTheEndOfDataEpochAndTheMovedSet) {
  TempDirectory dir;
  write_existing_initial_elements();
  EndRun run(0, 5.0);
  ListingFile listing;
  listing.open("ZEKLQAW.PRT");
  end_processing(run.input, run.orbit, listing);
  listing.close();

  // The epoch is the end of the data: last_pass_day + span_end - 0.5 = 49816 + 5.2 - 0.5 = 49820.7
  // UTC. The middle elements are taken at this epoch converted to TT.
  const double t = 49816.0 + 5.2 - 0.5;  // UTC
  EXPECT_EQ(run.middle_calls, 1);
  EXPECT_NEAR(run.middle_epoch_tt, t + kTTminusUTC1995, 1e-9);
  EXPECT_EQ(run.moved_calls, 1);

  const WrittenElements w("ZEKINIT.DAT");
  ASSERT_EQ(w.r.size(), 186u);
  EXPECT_EQ(w.A(1), 1001.0);
  EXPECT_EQ(w.A(50), 1050.0);
  const double b[] = {t, 6.5, 1.1, 1.2, 1.3, 2.5e-12};
  const double g[] = {t, 6.5, 1.1, 1.2, 1.3, 0.0};
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(w.B(i), b[i - 1]) << i;
    EXPECT_EQ(w.G(i), g[i - 1]) << i;
  }
  EXPECT_EQ(w.Y(1, 1), 11.0);
  EXPECT_EQ(w.Y(30, 3), 303.0);
  EXPECT_EQ(w.D(1), 0.75);
  EXPECT_EQ(w.D(2), 451.0);
  EXPECT_EQ(w.D(4), 1.14);
  // E is written as the iteration count of the description (3), so a later read takes the improved
  // set.
  EXPECT_EQ(w.E(), 3);
  EXPECT_EQ(w.F(1), 7001.0);
  EXPECT_EQ(w.F(50), 7050.0);
  EXPECT_EQ(w.H(1), 0.8);
  EXPECT_EQ(w.H(3), 0.06);
  // 8001 = 7001 + 1000: the moved set starts from the middle-element set, not from the set as read
  // (2001).
  EXPECT_EQ(w.I(1), 8001.0);  // the moved set starts from the updated set
  EXPECT_EQ(w.I(50), 8050.0);
  // The moved set's epoch is the start of the first interval, converted from TT to UTC.
  EXPECT_NEAR(w.J(1), 49783.5 - kTTminusUTC1995, 1e-9);
  EXPECT_EQ(w.J(2), 6.4);
  EXPECT_EQ(w.J(5), 2.3);
  EXPECT_EQ(w.J(6), 0.0);

  // ZEK.SAT: the new epoch and middle elements, the constants as read.
  const std::vector<std::string> lines = satellite_description_lines(run.input.description);
  const std::string sat = read_text("ZEK.SAT");
  // lines[0] is the title and lines[1] the heading, so index 2 is the epoch line.
  EXPECT_EQ(lines[2], "         Epoch           49820.70000000000");
  EXPECT_EQ(lines[8].substr(0, 40), "     Mean Motion             6.500000000");
  EXPECT_EQ(lines[12], "       Coefficient  ->  Cr*(A/M)        0.000800");
  EXPECT_NE(sat.find(lines[2] + "\r\n"), std::string::npos);
  EXPECT_NE(sat.find(lines[9] + "\r\n"), std::string::npos);
  // The mass comes from the elements as read (451), not from the description's 406.965.
  EXPECT_EQ(lines[9], "     mass of Satellite in kg - M      451.000");
  // The listing has the same 13 lines.
  std::string listed;
  for (int i = 0; i < 13; ++i) listed += lines[static_cast<std::size_t>(i)] + "\r\n";
  EXPECT_EQ(read_text("ZEKLQAW.PRT"), listed);
}

TEST(EndProcessing, EpochOfTheLastPassWithoutMovedSetAfterAFailedFitOrInTheMinusVariant) {
  // In both negative variants end processing calls neither orbit routine and takes its epoch from
  // the element epoch.
  for (std::int16_t variant : {std::int16_t{-10}, std::int16_t{-1}}) {
    TempDirectory dir;
    write_existing_initial_elements();
    EndRun run(variant, 5.0);
    run.input.element_epoch_tt = 49815.25;
    // Even with iteration 0, E is written as 1 so that the improved set F-H is the one read back.
    run.input.description.iteration = 0;  // no pass counted: the improved set must still be read
    ListingFile listing;
    end_processing(run.input, run.orbit, listing);
    EXPECT_EQ(run.middle_calls, 0);
    EXPECT_EQ(run.moved_calls, 0);
    const WrittenElements w("ZEKINIT.DAT");
    // 135 records: groups A-H only.
    ASSERT_EQ(w.r.size(), 135u) << variant;
    EXPECT_NEAR(w.B(1), 49815.25 - kTTminusUTC1995, 1e-9);
    // B takes its mean motion and F its elements from the current set (6.38, 2001 + k), because no
    // middle elements were evaluated.
    EXPECT_EQ(w.B(2), 6.38);
    EXPECT_EQ(w.F(7), 2007.0);
    EXPECT_EQ(w.E(), 1);
    InitialElements back;
    read_initial_elements_file(kGlobalSolutionReading, back);
    EXPECT_EQ(back.Z(7), 2007.0);
  }
}

TEST(EndProcessing, FifteenDayIntervalsAndEdgesOfTheEpochRule) {
  {
    TempDirectory dir;
    write_existing_initial_elements();
    EndRun run(1, 15.0);
    run.first_interval_has_elements = false;  // the first interval had no solution
    ListingFile listing;
    end_processing(run.input, run.orbit, listing);
    EXPECT_EQ(run.middle_calls, 0);
    EXPECT_EQ(run.moved_calls, 1);
    const WrittenElements w("ZEKINIT.DAT");
    ASSERT_EQ(w.r.size(), 135u);
    EXPECT_NEAR(w.B(1), 49815.0 - kTTminusUTC1995, 1e-9);
  }
  // The end of the data within 1e-6 day of the element epoch: no new middle
  // elements, the epoch is still the end of the data.
  const double t = 49816.0 + 5.2 - 0.5;
  const std::int16_t variant = 2;
  // An end of data within 1e-6 day of the element epoch (0.9e-6 here) skips the new middle
  // elements but still takes the end of data as the epoch; at 1.1e-6 the middle elements are
  // evaluated.
  RewriteEpoch near = choose_rewrite_epoch(variant, 5.0, 49816, 5.2, t + kTTminusUTC1995 + 0.9e-6);
  EXPECT_FALSE(near.evaluate_middle_elements);
  EXPECT_EQ(near.epoch_utc, t);
  RewriteEpoch far = choose_rewrite_epoch(variant, 5.0, 49816, 5.2, t + kTTminusUTC1995 + 1.1e-6);
  EXPECT_TRUE(far.evaluate_middle_elements);
}

TEST(EndProcessing, MissingInitialElementsFileLeavesZekSatUnchanged) {
  TempDirectory dir;
  write_text("ZEK.SAT", "old title\r\n");
  EndRun run(0, 5.0);
  ListingFile listing;
  try {
    // The FileError names ZEKINIT.DAT, and ZEK.SAT keeps its old text, so a missing file stops the
    // run before ZEK.SAT is rewritten.
    end_processing(run.input, run.orbit, listing);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), "ZEKINIT.DAT");
  }
  EXPECT_EQ(read_text("ZEK.SAT"), "old title\r\n");
  // Nothing creates ZEKINIT.DAT on this path.
  EXPECT_FALSE(file_exists_nocase("ZEKINIT.DAT"));
}

}  // namespace
}  // namespace slr
