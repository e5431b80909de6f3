// Lunisolar term generation: the generated terms against a direct evaluation
// of the function that an entry of LUS.KTB describes, in the two-body limit
// where the true and mean angles are linked by Kepler's equation; their
// derivative columns against central differences of the terms generated for
// neighbouring constants of motion; the file ZeklAdTh.Tmp, the screen lines
// and the refusal of malformed tables.
#include "theory_tables/lunisolar_terms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "testing/captured_console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "testing/temp_directory.hpp"
#include "theory_tables/tests/theory_table_fixtures.hpp"

namespace slr {
namespace {

using testing::kPi;
using testing::TheoryOrbit;

constexpr double kSecondGroup = 0.30000001192092896;  // single-precision 0.3

// Lines of LUS.KTB in its column layout.
std::string header(int count1, int count2, int N, int M, char letter = 'C') {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3d%3d%3d%3d %c", count1, count2, N, M, letter);
  return buf;
}
std::string series(int j, int k, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3d%3d%16.6E", j, k, v);
  return buf;
}
std::string count_line(int L) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d%3d", L, L);
  return buf;
}
const std::string kTermLine = "  1  0  0  0  0   1.000000E+00   2.000000E+00   0.000000E+00";

struct TermTable {
  LunisolarTermTableHeader header;
  std::vector<LunisolarTerm> terms;
};

struct GenerationResult {
  std::vector<TermTable> tables;
  std::string screen;
};

// Runs the generation on a LUS.KTB of the given lines in the current
// directory and reads ZeklAdTh.Tmp back.
GenerationResult generate(const std::vector<std::string>& lus_lines, const SeriesCoefficientTables& t) {
  std::string text;
  for (const std::string& l : lus_lines) text += l + "\r\n";
  testing::write_text("LUS.KTB", text);

  auto work = std::make_unique<LunisolarGenerationWork>();
  auto series_table = std::make_unique<PerturbationSeries>();
  testing::CapturedConsole console;
  TextReader lus;
  EXPECT_TRUE(lus.open("LUS.KTB"));
  SequentialRecordFile out;
  out.create("ZeklAdTh.Tmp");
  generate_lunisolar_terms(lus, out, t.T4, t.T3, t.T2, t.T1, t.R1, t.R2, work->S, work->P, work->Q, work->D, work->E,
                           *series_table, console.console());
  out.close();
  lus.close();

  GenerationResult result;
  result.screen = console.text();
  SequentialRecordFile in;
  EXPECT_TRUE(in.open_existing("ZeklAdTh.Tmp"));
  TermTable table;
  while (read_lunisolar_term_table_header(in, table.header)) {
    table.terms.clear();
    for (int i = 0; i < table.header.n; ++i) {
      LunisolarTerm term;
      EXPECT_TRUE(read_lunisolar_term(in, term));
      table.terms.push_back(term);
    }
    result.tables.push_back(table);
  }
  in.close();
  return result;
}

std::unique_ptr<SeriesCoefficientTables> tables_for(const TheoryOrbit& o, const std::array<double, 3>& x = {0, 0, 0}) {
  auto t = std::make_unique<SeriesCoefficientTables>();
  testing::build_all_tables(testing::element_set(o, x), *t);
  return t;
}

// --- The generated terms represent the entry's function --------------------

// Two-body orbit: theta1 the mean anomaly, v the true anomaly, phi = theta2 +
// v the argument of latitude, lambda = theta3 the node angle of the theory
// (the node less 90 degrees), zeta = z/r = -sin(i) cos(phi), and
// cos(i) cos(phi) + i sin(phi) = (x + i y)/r e^(-i lambda). An entry with
// series lines (j, k, v) and order M stands for
//   F = Re[ sum v (r/R)^j zeta^k * ((x + i y)/r)^M ]
// ((R/r)^|j| for j < 0; second-group lines with 0.3 v and R/r), and its terms
// satisfy F = r^2 * sum c1 cos(k1 theta1 + k2 theta2 + k3 theta3).
struct SeriesLine {
  int j, k;
  double v;
  bool second;
};

double entry_function(const std::vector<SeriesLine>& lines, int M, const IntermediateOrbitRecord& rec, double theta1,
                      double theta2, double theta3) {
  const double e = rec.R(9);
  const double v = testing::true_anomaly(theta1, e);
  const double r = rec.R(8) * (1.0 - e * e) / (1.0 + e * std::cos(v));
  const double phi = theta2 + v;
  const double zeta = -rec.R(10) * std::cos(phi);
  double radial_sum = 0.0;
  for (const SeriesLine& l : lines) {
    const double ratio = testing::kReferenceRadius / r;
    const double radius_part = (l.second || l.j < 0) ? std::pow(ratio, std::abs(l.j)) : std::pow(1.0 / ratio, l.j);
    const double latitude_part = l.k > 0 ? std::pow(zeta, l.k) : 1.0;
    radial_sum += (l.second ? kSecondGroup : 1.0) * l.v * radius_part * latitude_part;
  }
  const std::complex<double> node =
      std::pow(std::complex<double>(rec.R(11) * std::cos(phi), std::sin(phi)) * std::polar(1.0, theta3), M);
  return (radial_sum * node).real();
}

double term_sum(const std::vector<LunisolarTerm>& terms, double theta1, double theta2, double theta3, int column = 1) {
  double sum = 0.0;
  for (const LunisolarTerm& t : terms) sum += t.c.C(column) * std::cos(t.k1 * theta1 + t.k2 * theta2 + t.k3 * theta3);
  return sum;
}

// The accuracy is that of the truncations: positions below the entry
// tolerance, multiples of v past 3 that are not swept, and the fifth order
// of the exponential series of the anomaly connection, (k e)^6/720.
class TwoBodyLimit : public ::testing::TestWithParam<std::pair<TheoryOrbit, double>> {};

TEST_P(TwoBodyLimit, TermsReproduceTheEntryFunction) {
  testing::TempDirectory dir;
  const TheoryOrbit orbit = GetParam().first;
  const double tolerance = GetParam().second;
  const auto t = tables_for(orbit);
  const IntermediateOrbitRecord rec = testing::theory_record(orbit, {0.0, 0.0, 0.0});

  // First-group values small, so that the entry tolerance 1e-4 * max|v|
  // lies far below the function's coefficients; the second group carries
  // the bulk. Every kind of line: j > 0, j < 0, j = 0 with k > 0, k = 0.
  struct Entry {
    int N, M;
    std::vector<SeriesLine> lines;
    int term_lines;
  };
  const std::vector<Entry> entries = {
      {2, 0, {{2, 1, 1e-3, false}, {-3, 0, 5.0, true}, {-1, 2, 2.0, true}, {0, 2, 1.5, true}}, 2},
      {2, 1, {{1, 1, 1e-3, false}, {-2, 0, 3.0, true}, {-1, 1, 2.0, true}}, 0},
      {3, 2, {{0, 1, 1e-3, false}, {-3, 1, 4.0, true}}, 1},
  };
  std::vector<std::string> lus = {"Lunisolar functions of the test"};
  for (const Entry& e : entries) {
    int first = 0, second = 0;
    for (const SeriesLine& l : e.lines) (l.second ? second : first)++;
    lus.push_back(header(first, second, e.N, e.M));
    for (const SeriesLine& l : e.lines)
      if (!l.second) lus.push_back(series(l.j, l.k, l.v));
    for (const SeriesLine& l : e.lines)
      if (l.second) lus.push_back(series(l.j, l.k, l.v));
    lus.push_back(count_line(e.term_lines));
    for (int i = 0; i < e.term_lines; ++i) lus.push_back(kTermLine);
  }
  const GenerationResult result = generate(lus, *t);
  ASSERT_EQ(result.tables.size(), entries.size());

  const std::vector<std::array<double, 3>> epochs = {
      {0.3, 1.1, -0.4}, {1.9, 4.0, 2.2}, {3.1, 0.2, 5.5}, {4.4, 2.7, 1.0}, {5.8, 5.9, 3.3}, {2.5, 3.6, 4.7}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry N=" + std::to_string(entries[i].N) + " M=" + std::to_string(entries[i].M));
    const TermTable& table = result.tables[i];
    EXPECT_EQ(table.header.N, entries[i].N);
    EXPECT_EQ(table.header.M, entries[i].M);
    double scale = 0.0;
    for (const auto& th : epochs)
      scale = std::max(scale, std::fabs(entry_function(entries[i].lines, entries[i].M, rec, th[0], th[1], th[2])));
    ASSERT_GT(scale, 0.01);
    for (const auto& th : epochs) {
      const double v = testing::true_anomaly(th[0], rec.R(9));
      const double r = rec.R(8) * (1.0 - rec.R(9) * rec.R(9)) / (1.0 + rec.R(9) * std::cos(v));
      const double direct = entry_function(entries[i].lines, entries[i].M, rec, th[0], th[1], th[2]);
      const double from_terms = r * r * term_sum(table.terms, th[0], th[1], th[2]);
      EXPECT_NEAR(from_terms, direct, tolerance * scale) << th[0] << " " << th[1] << " " << th[2];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LunisolarTerms, TwoBodyLimit,
                         ::testing::Values(std::make_pair(TheoryOrbit{12270.0, 0.002, 50.0, 0.0, 0.0}, 1e-6),
                                           std::make_pair(TheoryOrbit{8000.0, 0.02, 98.0, 0.0, 0.0}, 1.5e-4)));

// One grid position in the two-body limit: the term q cos(10 theta1 + 10
// theta2) times r^2, written in the true angles, is cos(10 phi + W(v)) r^2
// with W = -10 (v - M(v)). Its coefficient is 1 over the mean of
// r^2 cos W over v, and what is left on the grid is the rest of the
// product: cos(10 phi) - q r^2 cos(10 phi + W).
TEST(LunisolarTerms, SeriesKernelDividesByTheMeanOfTheDivisorSeries) {
  const TheoryOrbit orbit{8000.0, 0.02, 98.0, 0.0, 0.0};
  const auto t = tables_for(orbit);
  const IntermediateOrbitRecord rec = testing::theory_record(orbit, {0.0, 0.0, 0.0});
  const double e = rec.R(9);
  auto radius = [&](double v) { return rec.R(8) * (1.0 - e * e) / (1.0 + e * std::cos(v)); };
  auto W = [&](double v) { return -10.0 * testing::anomaly_excess(rec, v); };

  auto D = std::make_unique<CoefficientGrid>();
  TermCoefficientRows E;
  D->row(grid_row(10, 0)).C(1) = 1.0;
  series_kernel(10, 0, 0, *D, t->T4, E);
  const double q = E(15, 1);

  const auto mean = testing::fourier([&](double v) { return radius(v) * radius(v) * std::cos(W(v)); }, 0);
  EXPECT_NEAR(1.0 / q, mean.a[0], 1e-5 * mean.a[0]);
  EXPECT_EQ(D->row(grid_row(10, 0)).C(1), 0.0);

  for (double v : {0.1, 1.4, 2.9, 4.2, 5.7}) {
    for (double phi : {0.5, 2.0, 3.3}) {
      double left = 0.0;
      for (int p = -4; p <= 15; ++p)
        for (int m = -5; m <= 5; ++m) left += (*D)(grid_row(p, m), 1) * std::cos(p * phi + m * v);
      const double expected = std::cos(10.0 * phi) - q * radius(v) * radius(v) * std::cos(10.0 * phi + W(v));
      EXPECT_NEAR(left, expected, 1e-5) << v << " " << phi;
    }
  }
}

// --- Derivative columns ----------------------------------------------------

// The jets of the generated terms are the derivatives of their values with
// respect to the actions: compared with central differences of the terms
// generated for neighbouring constants of motion, on an orbit with the
// oblateness of the Earth.
TEST(LunisolarTerms, DerivativeColumnsMatchCentralDifferences) {
  testing::TempDirectory dir;
  const TheoryOrbit orbit{12270.0, 0.0045, 109.8, 210.0, 0.035};
  const std::vector<std::string> lus = {
      "title",
      header(2, 1, 2, 0), series(2, 1, 0.005), series(-3, 0, 0.002), series(-1, 2, 1.0), count_line(0),
      header(1, 1, 2, 1), series(1, 1, 0.007), series(-2, 0, 3.0), count_line(0),
      header(1, 0, 3, 2), series(-3, 1, 0.04), count_line(0),
  };
  const GenerationResult base = generate(lus, *tables_for(orbit));
  for (int j = 1; j <= 3; ++j) {
    std::array<double, 3> xp{0.0, 0.0, 0.0}, xm{0.0, 0.0, 0.0};
    xp[static_cast<std::size_t>(j - 1)] = testing::kDerivativeStep;
    xm[static_cast<std::size_t>(j - 1)] = -testing::kDerivativeStep;
    const GenerationResult plus = generate(lus, *tables_for(orbit, xp));
    const GenerationResult minus = generate(lus, *tables_for(orbit, xm));
    ASSERT_EQ(plus.tables.size(), base.tables.size());
    ASSERT_EQ(minus.tables.size(), base.tables.size());
    for (std::size_t e = 0; e < base.tables.size(); ++e) {
      using Key = std::tuple<int, int, int>;
      auto index = [](const TermTable& t) {
        std::map<Key, double> m;
        for (const LunisolarTerm& term : t.terms) m[Key(term.k1, term.k2, term.k3)] = term.c.C(1);
        return m;
      };
      const auto p = index(plus.tables[e]);
      const auto m = index(minus.tables[e]);
      double scale = 0.0;
      for (const LunisolarTerm& term : base.tables[e].terms)
        scale = std::max({scale, std::fabs(term.c.C(1)), std::fabs(term.c.C(j + 1))});
      int compared = 0;
      for (const LunisolarTerm& term : base.tables[e].terms) {
        const Key key(term.k1, term.k2, term.k3);
        if (!p.count(key) || !m.count(key)) continue;
        const double fd = (p.at(key) - m.at(key)) / (2.0 * testing::kDerivativeStep);
        EXPECT_NEAR(term.c.C(j + 1), fd, 1e-6 * scale)
            << "entry " << e << " term " << term.k1 << "," << term.k2 << "," << term.k3 << " action " << j;
        ++compared;
      }
      EXPECT_GE(compared, 8);
    }
  }
}

// --- ZeklAdTh.Tmp, screen, scratch file --------------------------------------

TEST(LunisolarTerms, TermTableFileScreenLinesAndScratchFile) {
  testing::TempDirectory dir;
  const auto t = tables_for({12270.0, 0.0045, 109.8, 210.0, 0.035});
  const std::string title = "Lunisolar function table of the test run, title longer than sixty columns";
  const std::vector<std::string> lus = {
      title,
      header(1, 0, 2, 0), series(2, 0, 1.0), count_line(1), kTermLine,
      header(1, 0, 2, 0), series(-2, 1, 1.0), count_line(0),
      header(1, 1, 10, 1, 'S'), series(1, 1, 1.0), series(-1, 0, 2.0), count_line(0),
  };
  const GenerationResult r = generate(lus, *t);

  // Title (first 60 characters) and an empty line, then the progress line
  // over the current line once per change of (N, M); a degree of 10 does
  // not fit its column.
  // The empty line stays open and the first progress line overwrites it.
  EXPECT_EQ(r.screen.rfind(title.substr(0, 60) + "\n\r Now N=2 and M=0", 0), 0u) << r.screen;
  EXPECT_EQ(testing::count_of(r.screen, " Now N=2 and M=0"), 1) << r.screen;
  EXPECT_EQ(testing::count_of(r.screen, " Now N=* and M=1"), 1) << r.screen;

  // One table per entry, in order; M = 0 gives third multipliers 0, M = 1
  // gives +-1; every term normalised (first non-zero multiplier positive)
  // and merged (no two terms with the same multipliers).
  ASSERT_EQ(r.tables.size(), 3u);
  const int expected_N[] = {2, 2, 10}, expected_M[] = {0, 0, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.tables[i].header.N, expected_N[i]);
    EXPECT_EQ(r.tables[i].header.M, expected_M[i]);
    EXPECT_GT(r.tables[i].header.n, 0);
    std::map<std::tuple<int, int, int>, int> seen;
    for (const LunisolarTerm& term : r.tables[i].terms) {
      EXPECT_TRUE(term.k3 == expected_M[i] || term.k3 == -expected_M[i]);
      const int first = term.k1 != 0 ? term.k1 : term.k2 != 0 ? term.k2 : term.k3;
      EXPECT_GE(first, 0);
      EXPECT_EQ(++seen[std::make_tuple(term.k1, term.k2, term.k3)], 1);
    }
  }
  bool plus = false, minus = false;
  for (const LunisolarTerm& term : r.tables[2].terms) {
    plus |= term.k3 == 1;
    minus |= term.k3 == -1;
  }
  EXPECT_TRUE(plus && minus);

  // Record sizes: 6-byte headers, 38-byte terms.
  SequentialRecordFile in;
  ASSERT_TRUE(in.open_existing("ZeklAdTh.Tmp"));
  std::vector<std::uint8_t> record;
  for (const TermTable& table : r.tables) {
    ASSERT_TRUE(in.read(record));
    EXPECT_EQ(record.size(), 6u);
    for (int i = 0; i < table.header.n; ++i) {
      ASSERT_TRUE(in.read(record));
      EXPECT_EQ(record.size(), 38u);
    }
  }
  EXPECT_FALSE(in.read(record));
  in.close();
  EXPECT_FALSE(file_exists_nocase(kLunisolarTermScratchName));
}

// Without first-group lines the entry tolerance is 0 and every swept grid
// position becomes a term: the positions p = -4..15, |m| <= 3 give 140 terms
// (p + m, p, 0), of which the mirrors (p, m) ~ (-p, -m) with |p| <= 4 merge:
// 77 + (63 + 1)/2 = 109 distinct terms.
TEST(LunisolarTerms, EntryWithoutFirstGroupMakesEveryGridPositionATerm) {
  testing::TempDirectory dir;
  const auto t = tables_for({12270.0, 0.0045, 109.8, 210.0, 0.035});
  const GenerationResult r = generate({"title", header(0, 1, 2, 0), series(-1, 1, 1.0), count_line(0)}, *t);
  ASSERT_EQ(r.tables.size(), 1u);
  EXPECT_EQ(r.tables[0].header.n, 109);
}

// A title without entries leaves ZeklAdTh.Tmp without records; blank lines
// between and after the entries are read over.
TEST(LunisolarTerms, TitleOnlyAndBlankLines) {
  testing::TempDirectory dir;
  const auto t = tables_for({12270.0, 0.0045, 109.8, 210.0, 0.035});
  const GenerationResult empty = generate({"only a title", "", "   "}, *t);
  EXPECT_TRUE(empty.tables.empty());
  EXPECT_EQ(empty.screen.rfind("only a title", 0), 0u);

  const std::vector<std::string> entry1 = {header(1, 0, 2, 0), series(2, 1, 1.0), count_line(0)};
  const std::vector<std::string> entry2 = {header(1, 0, 2, 1), series(-1, 1, 1.0), count_line(1), kTermLine};
  std::vector<std::string> plain = {"title"}, spaced = {"title", ""};
  for (const auto& l : entry1) plain.push_back(l), spaced.push_back(l);
  spaced.push_back("");
  spaced.push_back("  ");
  for (const auto& l : entry2) plain.push_back(l), spaced.push_back(l);
  spaced.push_back("");
  spaced.push_back("");
  const GenerationResult a = generate(plain, *t);
  const GenerationResult b = generate(spaced, *t);
  ASSERT_EQ(a.tables.size(), 2u);
  ASSERT_EQ(b.tables.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(a.tables[i].terms.size(), b.tables[i].terms.size());
    for (std::size_t k = 0; k < a.tables[i].terms.size(); ++k) EXPECT_EQ(a.tables[i].terms[k].c.c, b.tables[i].terms[k].c.c);
  }
}

// --- Malformed tables ------------------------------------------------------

TEST(LunisolarTerms, MalformedTablesAreRefusedWithFileAndLine) {
  const auto t = tables_for({12270.0, 0.0045, 109.8, 210.0, 0.035});
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"empty file", {}, "no title line"},
      {"end inside the series lines", {"t", header(2, 0, 2, 0), series(1, 1, 1.0)}, "file ends inside the entry N=2, M=0"},
      {"end inside the term lines", {"t", header(1, 0, 2, 0), series(1, 1, 1.0), count_line(2), kTermLine},
       "file ends inside the entry"},
      {"power of the radius past 15", {"t", header(1, 0, 2, 0), series(-16, 1, 1.0), count_line(0)},
       "line 3: series line j=-16, k=1 outside the series tables"},
      {"power of the latitude past 15", {"t", header(1, 0, 2, 0), series(1, 16, 1.0), count_line(0)},
       "line 3: series line j=1, k=16"},
      {"j = 0 with k = 0", {"t", header(0, 1, 2, 0), series(0, 0, 1.0), count_line(0)}, "line 3: series line j=0, k=0"},
      {"order past 15", {"t", header(1, 0, 16, 16), series(1, 1, 1.0), count_line(0)}, "line 2: entry N=16, M=16"},
      {"negative order", {"t", header(1, 0, 2, -1), series(1, 1, 1.0), count_line(0)}, "order M outside"},
      {"count fields differ", {"t", header(1, 0, 2, 0), series(1, 1, 1.0), "  1  2", kTermLine, kTermLine},
       "line 4: count line of the entry N=2, M=0 gives 1 term lines in columns 1-3 but 2 in columns 4-6"},
      {"negative count", {"t", header(-1, 0, 2, 0), count_line(0)}, "negative number of series lines"},
      {"letter in a number field", {"t", header(1, 0, 2, 0), "  1  x  1.0", count_line(0)}, "line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDirectory dir;
    try {
      generate(c.lines, *t);
      ADD_FAILURE() << "accepted";
    } catch (const FileError& e) {
      EXPECT_EQ(e.operation(), "read");
      EXPECT_NE(e.file().find("LUS.KTB"), std::string::npos) << e.file();
      EXPECT_NE(e.detail().find(c.expected), std::string::npos) << e.detail();
    }
    EXPECT_FALSE(file_exists_nocase(kLunisolarTermScratchName));
  }
}

// An element set that gives the divisor series no mean (all zero here)
// stops the run instead of writing non-numbers; the scratch file goes.
TEST(LunisolarTerms, ZeroDivisorStopsTheRun) {
  testing::TempDirectory dir;
  auto t = tables_for({12270.0, 0.0045, 109.8, 210.0, 0.035});
  t->T4.clear();
  try {
    generate({"title", header(1, 0, 2, 0), series(2, 1, 1.0), count_line(0)}, *t);
    ADD_FAILURE() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_code(), kExitStopped);
    EXPECT_NE(stop.message().find("no divisor"), std::string::npos) << stop.message();
  }
  EXPECT_FALSE(file_exists_nocase(kLunisolarTermScratchName));

  CoefficientGrid D;
  TermCoefficientRows E;
  D.row(grid_row(1, 0)).C(1) = 1.0;
  EXPECT_THROW(series_kernel(1, 0, 0, D, t->T4, E), ProgramStop);
}

// --- merge_term -----------------------------------------------------------------

TermRecord make_term(std::vector<int> k, std::array<double, 4> c, char kind) {
  TermRecord t;
  for (std::size_t j = 0; j < k.size(); ++j) t.mult[j] = static_cast<std::int16_t>(k[j]);
  t.coef = c;
  t.kind = kind;
  return t;
}

TEST(MergeTerm, NormalisesSignsAndAddsEqualTerms) {
  auto table = std::make_unique<PerturbationSeries>();
  // A cosine term and its mirror: cos is even, the coefficients add as they are.
  merge_term(make_term({2, -1, 1}, {1, 2, 3, 4}, 'C'), *table);
  merge_term(make_term({-2, 1, -1}, {10, 20, 30, 40}, 'C'), *table);
  // A sine term's mirror changes the sign of its coefficients.
  merge_term(make_term({0, -3, 2}, {1, 1, 1, 1}, 'S'), *table);
  merge_term(make_term({0, 3, -2}, {5, 6, 7, 8}, 'S'), *table);
  // Same multipliers, other kind: a term of its own.
  merge_term(make_term({2, -1, 1}, {0.5, 0, 0, 0}, 'S'), *table);
  // All multipliers zero are left alone, also for a sine term.
  merge_term(make_term({}, {7, 0, 0, 0}, 'S'), *table);
  // Multipliers beyond the third count too.
  merge_term(make_term({0, 0, 0, 0, -1}, {1, 0, 0, 0}, 'C'), *table);

  ASSERT_EQ(table->n, 5);
  const std::vector<std::vector<int>> mult = {{2, -1, 1}, {0, 3, -2}, {2, -1, 1}, {0, 0, 0}, {0, 0, 0, 0, 1}};
  const std::vector<std::array<double, 4>> coef = {
      {11, 22, 33, 44}, {4, 5, 6, 7}, {0.5, 0, 0, 0}, {7, 0, 0, 0}, {1, 0, 0, 0}};
  const char kind[] = {'C', 'S', 'S', 'S', 'C'};
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    for (int j = 1; j <= 9; ++j) {
      const std::size_t jj = static_cast<std::size_t>(j - 1);
      const int expected = jj < mult[static_cast<std::size_t>(i - 1)].size() ? mult[static_cast<std::size_t>(i - 1)][jj] : 0;
      EXPECT_EQ(table->MULT(i, j), expected) << j;
    }
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(table->COEF(i, k), coef[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(table->KIND(i), kind[i - 1]);
  }
}

// A new term that does not fit the table stops the run and leaves the table
// as it was; a term equal to a stored one still merges.
TEST(MergeTerm, FullTableStopsTheRunInsteadOfOverrunning) {
  auto table = std::make_unique<PerturbationSeries>();
  for (int i = 0; i < kSeriesCapacity; ++i) merge_term(make_term({i + 1}, {1, 0, 0, 0}, 'C'), *table);
  ASSERT_EQ(table->n, kSeriesCapacity);
  merge_term(make_term({5}, {1, 0, 0, 0}, 'C'), *table);
  EXPECT_EQ(table->COEF(5, 1), 2.0);
  try {
    merge_term(make_term({kSeriesCapacity + 1}, {1, 0, 0, 0}, 'C'), *table);
    ADD_FAILURE() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_NE(stop.message().find("more than 3931"), std::string::npos) << stop.message();
  }
  EXPECT_EQ(table->n, kSeriesCapacity);
}

}  // namespace
}  // namespace slr
