/*
 * Fits the lunisolar functions of Lus.Ktb with polynomials in time and writes the coefficients to
 * Approx.Dif. zekl_dat_time_span turns the epochs of the usable ZEKL.DAT records into consecutive
 * intervals of kLusfitStepDays. For each interval, node_geometry samples the geocentric Sun and
 * Moon of date at fixed nodes. fit_entry then evaluates, for each table entry, the exact function
 * from a Legendre state minus the series of its tabulated terms, and fits coefficients by least
 * squares. The Legendre state and the difference scale are advanced entry by entry, so the entries
 * must come in the degree and order sequence that count_lus_entries checks. Any failure deletes
 * Approx.Dif.
 */
#include "lunisolar_fit/lusfit_run.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "lunisolar_fit/approx_dif.hpp"
#include "lunisolar_fit/ephemeris.hpp"
#include "lunisolar_fit/polynomial_fit.hpp"
#include "lunisolar_fit/precession_nutation.hpp"
#include "orbit_core/time_scales.hpp"
#include "prediction/prediction_file.hpp"
#include "record_files/console.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/dos_paths.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/run_outputs.hpp"

namespace slr {
namespace {

// Right-justified in w columns; a wider value takes the room it needs.
std::string int_field(long long value, int w) {
  // fmt_i with width 0 gives the bare digits, which are padded on the left: 7 in 3 columns gives "
  // 7", while 12345 in 3 columns stays "12345".
  std::string text = fmt_i(value, 0);
  return text.size() >= static_cast<std::size_t>(w) ? text : std::string(w - text.size(), ' ') + text;
}
std::string fixed_field(double value, int w, int d) {
  std::string text = fmt_f(value, 0, d);
  return text.size() >= static_cast<std::size_t>(w) ? text : std::string(w - text.size(), ' ') + text;
}

// An empty line counts as blank, since the loop never runs; next_entry skips such lines between
// entries.
bool is_blank(const std::string& line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\x1a') return false;  // Ctrl-Z: old end-of-file mark
  return true;
}

std::string entry_name(const LusEntry& entry) {
  return "entry N=" + std::to_string(entry.n) + ", M=" + std::to_string(entry.m) + " (line " +
         std::to_string(entry.header_line) + ")";
}

// A real of a term line: columns first_col .. first_col + 14, converted as
// parse_d_real does (a D exponent accepted). A field that holds something
// that does not convert is refused instead of being read as 0.
double lus_real(const std::string& line, int first_col, const std::string& file, long line_number) {
  // first_col is 1-based. A line that ends before the field gives an empty field, which is read as
  // 0.0 like an all-blank one.
  const auto start = static_cast<std::size_t>(first_col - 1);
  const std::string field = start < line.size() ? line.substr(start, 15) : std::string();
  // The same text parse_d_real converts: the first capital D turned into an
  // exponent letter, blanks around the number allowed.
  std::string text = field;
  const auto d = text.find('D');
  if (d != std::string::npos) text[d] = 'e';
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0.0;  // an all-blank field
  const auto last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
  char* end = nullptr;
  const double check = std::strtod(text.c_str(), &end);
  // The last character must be a digit or a point, which also refuses text that strtod converts
  // whole but ends in a letter, such as a hexadecimal 0x1F.
  const bool decimal = !text.empty() && (std::isdigit(static_cast<unsigned char>(text.back())) || text.back() == '.');
  if (end != text.c_str() + text.size() || !decimal || !std::isfinite(check)) {
    throw_file_error("read", file,
                     "line " + std::to_string(line_number) + " columns " + std::to_string(first_col) + "-" +
                         std::to_string(first_col + 14) + ": not a number: '" + field + "'");
  }
  // check only validates the text. The value returned comes from parse_d_real itself, so an
  // accepted field reads exactly as parse_d_real would read it.
  double value = 0.0;
  parse_d_real(field, value);
  return value;
}

}  // namespace

// --- Span of the prediction file -------------------------------------------

void zekl_dat_time_span(double step_days, double& first_mjd, double& last_mjd, std::int32_t& interval_count) {
  // Start values beyond any plausible MJD. If no record survives, first stays 1e6 and last becomes
  // -999999 after truncation, so interval_count comes out negative and lusfit_main stops.
  first_mjd = 1e6;
  last_mjd = -1e6;
  interval_count = 0;
  DirectRecordFile file;
  if (!file.open_existing(kPredictionFileName, kPredictionRecordLength)) {
    throw_missing_input(kPredictionFileName, "ZEKL");
  }
  {
    const auto path = find_file_nocase(kPredictionFileName);
    std::error_code ec;
    // When the file is not found by name, or its size cannot be taken, the size check is passed
    // over and only the record loop applies.
    const auto bytes = path ? std::filesystem::file_size(*path, ec) : 0;
    if (!ec && bytes % kPredictionRecordLength != 0) {
      throw_file_error("read", kPredictionFileName,
                       std::to_string(bytes) + " bytes: not a whole number of 100-byte records");
    }
    const std::int32_t count = file.record_count();
    PredictionRecordBytes record{};
    std::vector<std::int32_t> numbers;
    std::vector<double> epochs;
    // Records are numbered from 1; a record that cannot be read ends the scan early.
    for (std::int32_t n = 1; n <= count; ++n) {
      if (!read_prediction_file_record(file, n, record)) break;
      if (station_field(record) <= 999) continue;  // shadow records and rejected points
      // The epoch is the sum of the two doubles at bytes 0 and 8 of the record.
      const double epoch = get_f64(record.data(), 0) + get_f64(record.data(), 8);
      // A damaged field (an epoch that is no plausible MJD among them, which
      // would stretch the fits over any span): the record is no normal
      // point to fit over; it is named and skipped, as the other readers do.
      const PredictionRecordDamage damage = prediction_record_damage(record);
      if (damage.damaged()) {
        screen().line(damaged_prediction_record_line(n, damage));
        continue;
      }
      // numbers runs parallel to epochs, so that a record skipped for its order fault can be named
      // by its record number.
      numbers.push_back(n);
      epochs.push_back(epoch);
    }
    file.close();
    // A point out of time order, or one at an end far from its neighbour,
    // would stretch the fits over years.
    const std::vector<EpochOrderFault> faults = epoch_order_faults(epochs);
    // faults holds one entry per epoch, which the indexing by i relies on.
    for (std::size_t i = 0; i < epochs.size(); ++i) {
      if (faults[i] != EpochOrderFault::kNone) {
        screen().line(format_line("(1X,'record',I6,' of ZEKL.DAT: the epoch',1PE12.4,' ',A,': the record is skipped')",
                                  {numbers[i], Reported{epochs[i]}, epoch_order_fault_text(faults[i])}));
        continue;
      }
      first_mjd = std::min(first_mjd, epochs[i]);
      last_mjd = std::max(last_mjd, epochs[i]);
    }
  }
  // The span is widened to whole days and split into steps. With epochs 51000.7 to 51009.2 and a
  // step of 4 days: first 51000, last 51010, trunc(10 / 4) + 1 = 3 intervals, covering 51000 to
  // 51012.
  first_mjd = std::trunc(first_mjd);
  last_mjd = std::trunc(last_mjd) + 1.0;
  interval_count = static_cast<std::int32_t>(std::trunc((last_mjd - first_mjd) / step_days)) + 1;
}

// --- Factorial ratios ------------------------------------------------------

void factorial_ratio_table(int max_degree, int max_order, FactorialRatioTable& table) {
  // The limit of 8 in the message is kLusMaxDegree, the size of the table.
  if (max_degree < 0 || max_degree > kLusMaxDegree || max_order < 0 || max_order > kLusMaxDegree)
    throw std::invalid_argument("factorial ratio table holds degrees and orders up to 8");
  // Zeroing first leaves degree 0 and orders above n at 0.
  table = FactorialRatioTable{};
  for (int n = 1; n <= max_degree; ++n) {
    table.F(n, 0) = 1.0;
    // This gives F(n,0) = 1 and F(n,m) = 2 (n-m)! / (n+m)! for m >= 1. For n = 2: F(2,1) = 2/6 =
    // 1/3, and F(2,2) = (1/3) / (1 * 4) = 1/12.
    if (max_order >= 1) table.F(n, 1) = 2.0 / (n * (n + 1.0));
    for (int m = 2; m <= std::min(n, max_order); ++m)
      table.F(n, m) = table.F(n, m - 1) / ((n - m + 1.0) * (n + m));
  }
}

// --- The lunisolar function table ------------------------------------------

bool LusTableReader::open(const std::string& name) {
  // The name is kept so that rewind() can reopen the same file.
  open_name_ = name;
  if (!file_.open(name)) return false;
  std::string title;
  // The first line is a title and is discarded. Its read result is ignored, so an empty file still
  // opens.
  file_.read_line(title);
  return true;
}

void LusTableReader::rewind() {
  file_.close();
  // Reopening restarts the line numbers and skips the title again.
  if (!open(open_name_)) throw_file_error("open", open_name_, "no such file");
}

bool LusTableReader::read_line(std::string& line) { return file_.read_line(line); }

std::string LusTableReader::require_line(const LusEntry& entry, const char* what) {
  std::string line;
  if (!read_line(line)) {
    // The missing line would be the one after the last line read, hence the + 1.
    throw_file_error("read", file_.name(),
                     "line " + std::to_string(file_.line_number() + 1) + ": end of file where " + what + " of the " +
                         entry_name(entry) + " was expected");
  }
  return line;
}

bool LusTableReader::next_entry(LusEntry& entry, bool read_terms) {
  std::string line;
  // Blank lines before an entry are skipped; a file that ends in blanks yields no further entry.
  do {
    if (!read_line(line)) return false;
  } while (is_blank(line));

  const std::string& file = file_.name();
  const FieldOrigin header{file, file_.line_number()};
  entry.header_line = file_.line_number();
  // Header columns: 1-3 na, 4-6 nb, 7-9 N, 10-12 M, and column 14 the kind. Kind 'C' puts the
  // cosine on A in lunisolar_series_values.
  entry.na = static_cast<int>(read_int_field(line, 1, 3, header));
  entry.nb = static_cast<int>(read_int_field(line, 4, 3, header));
  entry.n = static_cast<int>(read_int_field(line, 7, 3, header));
  entry.m = static_cast<int>(read_int_field(line, 10, 3, header));
  entry.kind = line.size() >= 14 ? line[13] : ' ';
  entry.term_count = 0;
  auto refuse = [&](long line_number, const std::string& what) {
    throw_file_error("read", file, "line " + std::to_string(line_number) + ": " + entry_name(entry) + ": " + what);
  };
  if (entry.na < 0 || entry.nb < 0) refuse(entry.header_line, "negative number of series lines");
  // Entries with N <= 0 are read over, so their degree and order are not checked.
  if (entry.n > 0) {
    if (entry.n < 2 || entry.n > kLusMaxDegree) refuse(entry.header_line, "degree N outside 2 to 8");
    if (entry.m < 0 || entry.m > entry.n) refuse(entry.header_line, "order M outside 0 to N");
  }

  // The na + nb series lines are only consumed, to reach the count line.
  for (int i = 0; i < entry.na + entry.nb; ++i) require_line(entry, "a series line");

  line = require_line(entry, "the count line");
  const FieldOrigin count_origin{file, file_.line_number()};
  // The count line carries the number of term lines twice, in columns 1-3 and 4-6, and the two
  // must agree.
  const std::int64_t k = read_int_field(line, 1, 3, count_origin);
  const std::int64_t k_again = read_int_field(line, 4, 3, count_origin);
  if (k < 0) refuse(file_.line_number(), "negative number of term lines");
  if (k != k_again) {
    refuse(file_.line_number(), "term line counts " + std::to_string(k) + " (columns 1-3) and " +
                                    std::to_string(k_again) + " (columns 4-6) differ");
  }
  // The cap applies only to entries with N > 0, because only their terms are stored in
  // entry.terms. The lines of an entry that is read over are consumed unparsed.
  if (entry.n > 0 && k > kLusMaxTerms) refuse(file_.line_number(), "more than 999 term lines");
  entry.term_count = static_cast<std::int32_t>(k);

  for (std::int32_t t = 0; t < entry.term_count; ++t) {
    line = require_line(entry, "a term line");
    // Without read_terms (as when counting), or for an entry that is read over, each term line is
    // still consumed so that the reader stays aligned with the next entry.
    if (!read_terms || entry.n <= 0) continue;
    const FieldOrigin origin{file, file_.line_number()};
    LusTerm& term = entry.terms[static_cast<std::size_t>(t)];
    // Five 3-column multipliers fill columns 1-15; the two reals follow in columns 16-30 and
    // 31-45.
    for (int j = 0; j < 5; ++j)
      term.multipliers[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(read_int_field(line, 1 + 3 * j, 3, origin));
    const double r1 = lus_real(line, 16, file, file_.line_number());
    const double r2 = lus_real(line, 31, file, file_.line_number());
    // Half sum and half difference: r1 = 3 and r2 = 1 give ca = 2 and cb = 1.
    term.ca = (r1 + r2) / 2.0;
    term.cb = (r1 - r2) / 2.0;
  }
  return true;
}

std::int32_t count_lus_entries(LusTableReader& reader, LusEntry& scratch) {
  // Counting starts from the top whatever the reader's position. The reader is left at the end of
  // the file, and lusfit_body rewinds it for each interval.
  reader.rewind();
  std::int32_t count = 0;
  int next_degree = 2;   // N of the next entry with M = 0
  int degree = 0;        // N of the entries now coming
  int order = -1;        // M of the last entry of that degree
  while (reader.next_entry(scratch, false)) {
    ++count;
    if (scratch.n <= 0) continue;  // read over
    // Entries with N > 0 must run N=2 M=0, M=1, ... A degree may only be left for M=0 of the next
    // degree. After N=2 M=1, either N=2 M=2 or N=3 M=0 is accepted, while N=2 M=0 followed by N=2
    // M=2 is refused. fit_entry advances the Legendre state at each M=0 and differentiates it at
    // each further M, which depends on this order.
    const bool next_in_degree = degree > 0 && scratch.n == degree && scratch.m == order + 1;
    const bool next_degree_starts = scratch.m == 0 && scratch.n == next_degree;
    if (!next_in_degree && !next_degree_starts) {
      std::string expected = "N=" + std::to_string(next_degree) + ", M=0";
      // order < degree means the current degree still has an order left to offer as an
      // alternative.
      if (degree > 0 && order < degree)
        expected = "N=" + std::to_string(degree) + ", M=" + std::to_string(order + 1) + " or " + expected;
      throw_file_error("read", reader.name(),
                       "line " + std::to_string(scratch.header_line) + ": " + entry_name(scratch) +
                           " out of order: " + expected + " expected");
    }
    if (scratch.m == 0) {
      degree = scratch.n;
      next_degree = scratch.n + 1;
    }
    order = scratch.m;
  }
  return count;
}

// --- Whether the fitted terms serve the data -------------------------------

std::string fitted_terms_warning_line(const LusEntry& entry, const FittedTermsRest& rest, double interval_start_mjd) {
  return format_line("('Lus.Ktb entry N=',I0,', M=',I0,': in the interval from MJD',F9.2,' the rest of ',A,"
                     "' left after its fitted terms (rms',1PE10.3,') is larger than the function itself (rms',"
                     "1PE10.3,'): the fitted terms do not serve these data; use a table without fitted terms',"
                     "' (tools/inputs/make_lus_ktb.py --no-fitted-terms DIR)')",
                     {entry.n, entry.m, interval_start_mjd, std::string(1, rest.part), Reported{rest.rest_rms},
                      Reported{rest.function_rms}});
}

bool FittedTermsWarnings::check(std::size_t index, const LusEntry& entry, const FittedTermsRest& rest,
                                double interval_start_mjd, Console& console) {
  // Entries without terms never warn, because their rest is the function itself.
  if (entry.term_count == 0 || !rest.larger_than_function()) return false;
  // index is the entry's number from 0, the same in every interval. warned_ grows on demand, and
  // each entry is announced at most once per run, for A or B.
  if (index >= warned_.size()) warned_.resize(index + 1, false);
  if (warned_[index]) return false;
  warned_[index] = true;
  console.say(fitted_terms_warning_line(entry, rest, interval_start_mjd));
  return true;
}

// --- One interval ----------------------------------------------------------

void reset_legendre(LegendreState& state) {
  // The polynomials are held as coefficient arrays over powers of x: previous = P0 = 1 and current
  // = P1 = x. The first advance therefore gives P2, the degree the table starts with.
  state = LegendreState{};
  state.previous[0] = 1.0;  // P0 = 1
  state.current[1] = 1.0;   // P1 = x
  state.degree = 1;
}

// Bonnet recursion n P_n = (2n-1) x P_{n-1} - (n-1) P_{n-2}, with x times a polynomial shifting
// its coefficients up one place. From P1 and P0, with a = 3/2 and b = 1/2, next = [-1/2, 0, 3/2],
// that is P2 = (3x^2 - 1)/2. derivative is reset to the new P_n for the M=0 entry.
void advance_legendre(LegendreState& state) {
  const int n = state.degree + 1;
  if (n > kLusMaxDegree) throw std::out_of_range("Legendre polynomials up to degree 8");
  std::array<double, kLusMaxDegree + 1> next{};
  const double a = (2.0 * n - 1.0) / n;
  const double b = (n - 1.0) / n;
  for (int j = 0; j <= n; ++j) {
    const double x_times = j >= 1 ? state.current[static_cast<std::size_t>(j - 1)] : 0.0;
    next[static_cast<std::size_t>(j)] = a * x_times - b * state.previous[static_cast<std::size_t>(j)];
  }
  state.previous = state.current;
  state.current = next;
  state.derivative = next;
  state.degree = n;
}

void differentiate_legendre(LegendreState& state) {
  auto& d = state.derivative;
  // Each call takes one more derivative of the power series, moving coefficient j to j-1 times j.
  // P2 = [-1/2, 0, 3/2] becomes [0, 3, 0] (3x), and then [3, 0, 0]. The top slot is cleared.
  for (std::size_t j = 1; j < d.size(); ++j) d[j - 1] = static_cast<double>(j) * d[j];
  d[d.size() - 1] = 0.0;
}

// Turns the unit vector about the z axis by the small angle e, to first order in e. The distance
// is given in Earth radii.
void direction_and_distance(const double (&position)[3], double equation_of_equinoxes, double (&u)[3],
                            double& rho) {
  const double x = position[0], y = position[1], z = position[2];
  const double r = std::sqrt(x * x + y * y + z * z);
  const double e = equation_of_equinoxes;
  u[0] = (x + e * y) / r;
  u[1] = (y - e * x) / r;
  u[2] = z / r;
  rho = r / kLusfitEarthRadiusKm;
}

void node_geometry(double start_mjd, EphemerisFile& ephemeris, NutationTable& nutation, NodeGeometry& nodes) {
  const double moon_mass_factor = kLusfitMoonEarthMassRatio / (1.0 + kLusfitMoonEarthMassRatio);
  // The nodes are spaced kLusfitNodeSpacingDays from the interval start. read_ephemeris_record
  // reads the file again only when a node falls into another 32-day record.
  for (int k = 0; k < kLusfitNodes; ++k) {
    const double t = start_mjd + k * kLusfitNodeSpacingDays;
    nodes.t_mjd[k] = t;
    double sun[3], sun_velocity[3], moon[3], moon_velocity[3];
    read_ephemeris_record(t, ephemeris);
    geocentric_moon_sun(t, ephemeris.record, moon_mass_factor, sun, sun_velocity, moon, moon_velocity);
    double args[5];
    double dpsi = 0.0, deps = 0.0, eps = 0.0;
    nutation_from_table(t, nutation, args, dpsi, deps, eps);
    Matrix3 p, np;
    // Precession from kLusfitReferenceEpochMjd to t is combined with the nutation at t. Both
    // bodies are then rotated into the frame of date before their directions are taken.
    precession_matrix(kLusfitReferenceEpochMjd, t, p);
    nutation_precession_matrix(t, p, np, dpsi, deps, eps);
    const double e = dpsi * std::cos(eps);  // equation of the equinoxes, rad
    double sun_of_date[3], moon_of_date[3];
    rotate_two_vectors(np, sun, moon, sun_of_date, moon_of_date);
    direction_and_distance(sun_of_date, e, nodes.sun_u[k], nodes.sun_rho[k]);
    direction_and_distance(moon_of_date, e, nodes.moon_u[k], nodes.moon_rho[k]);
  }
}

// Given d, the M-th derivative of P_N, this returns factor * Q * (c, s) / rho^(N+1). For N=2, M=1,
// d = 3x, so a = factor * 3 u_z u_x / rho^3 and b = factor * 3 u_z u_y / rho^3.
void exact_lunisolar_terms(int n, int m, const std::array<double, kLusMaxDegree + 1>& d, const double (&u)[3],
                           double rho, double factor, double& a, double& b) {
  // Q = D(u_z), D of degree N - M.
  double q = 0.0, power = 1.0;
  for (int j = 0; j <= n - m; ++j) {
    q += d[static_cast<std::size_t>(j)] * power;
    power *= u[2];
  }
  // (c + i s) = (u_x + i u_y)^M.
  double c = 1.0, s = 0.0;
  for (int j = 0; j < m; ++j) {
    const double c_next = c * u[0] - s * u[1];
    s = c * u[1] + s * u[0];
    c = c_next;
  }
  // Starting at rho and multiplying n more times gives rho^(n+1), so n = 2 gives rho^3.
  double rho_power = rho;  // rho^(N+1)
  for (int j = 0; j < n; ++j) rho_power *= rho;
  a = factor * q * c / rho_power;
  b = factor * q * s / rho_power;
}

// Each term's argument is the multiplier-weighted sum of the five fundamental arguments. Kind 'C'
// pairs A with the cosine and B with the sine; any other kind swaps them.
void lunisolar_series_values(const LusEntry& entry, const double (&args)[5], double& sa, double& sb) {
  sa = 0.0;
  sb = 0.0;
  const bool cosine_a = entry.kind == 'C';
  for (std::int32_t i = 0; i < entry.term_count; ++i) {
    const LusTerm& term = entry.terms[static_cast<std::size_t>(i)];
    double phi = 0.0;
    for (int j = 0; j < 5; ++j) phi += term.multipliers[static_cast<std::size_t>(j)] * args[j];
    if (cosine_a) {
      sa += term.ca * std::cos(phi);
      sb += term.cb * std::sin(phi);
    } else {
      sa += term.ca * std::sin(phi);
      sb += term.cb * std::cos(phi);
    }
  }
}

// --- The program -----------------------------------------------------------

namespace {

// Working tables of one run, allocated once.
struct LusfitTables {
  FactorialRatioTable factorials;
  LegendreState legendre;
  NodeGeometry nodes;
  // Reused for each entry read, and as scratch while counting the entries.
  LusEntry entry;
  FitDesignMatrix design_a, design_b;
  FitPseudoInverse inverse_a, inverse_b;
  FitColumnOrder columns_a, columns_b;
  // The fitted samples: scale times the exact function minus the series of its terms, at each
  // node.
  double y_a[kLusfitNodes] = {}, y_b[kLusfitNodes] = {};
  // The functions and the rests their fitted terms leave, 1e-12 of the
  // exact values (the units of Approx.Dif).
  double function_a[kLusfitNodes] = {}, function_b[kLusfitNodes] = {};
  double rest_a[kLusfitNodes] = {}, rest_b[kLusfitNodes] = {};
  FittedTermsWarnings fitted_terms;
  // Shared by the A and B fits; only their rms is kept.
  double residuals[kLusfitNodes] = {};
  double coefficients_a[kLusfitCoefficients] = {}, coefficients_b[kLusfitCoefficients] = {};
};

void fit_samples(const FitDesignMatrix& design, const double* y, FitColumnOrder& columns, FitPseudoInverse& inverse,
                 double* coefficients, double* residuals, double& rms_before, double& rms_after) {
  // Orthogonalises the design into a pseudo-inverse, solves for the coefficients, and measures the
  // residuals against the same design. rms_before is the rms of the samples and rms_after that of
  // the residuals.
  orthogonalise_columns(design, kLusfitNodes, kLusfitCoefficients, kLusfitFitTolerance, columns, inverse);
  rms_before = rms_of_vector(kLusfitNodes, y);
  fit_coefficients(kLusfitNodes, kLusfitCoefficients, inverse, y, coefficients);
  fit_residuals(kLusfitNodes, kLusfitCoefficients, coefficients, design, y, residuals);
  rms_after = rms_of_vector(kLusfitNodes, residuals);
}

// Says once per entry when the rest its fitted terms leave in this
// interval is larger than the function itself.
void check_fitted_terms(LusfitTables& w, std::size_t index, double interval_start, Console& con) {
  const LusEntry& entry = w.entry;
  FittedTermsRest a{'A', rms_of_vector(kLusfitNodes, w.rest_a), rms_of_vector(kLusfitNodes, w.function_a)};
  // B is checked only when A gave no warning and M != 0, since B is zero for M = 0.
  if (w.fitted_terms.check(index, entry, a, interval_start, con) || entry.m == 0) return;
  FittedTermsRest b{'B', rms_of_vector(kLusfitNodes, w.rest_b), rms_of_vector(kLusfitNodes, w.function_b)};
  w.fitted_terms.check(index, entry, b, interval_start, con);
}

// One entry of Lus.Ktb (number `index` from 0) in the current interval;
// `scale` is the difference scale s of the interval, advanced here at every
// entry with M = 0.
void fit_entry(LusfitTables& w, std::size_t index, const NormalisedTime& time, double interval_start, double& scale,
               ApproxDifWriter& out) {
  Console& con = screen();
  LusEntry& entry = w.entry;
  ApproxDifFunction fit;
  fit.n = entry.n;
  fit.m = entry.m;
  fit.coefficient_count = kLusfitCoefficients;
  // An entry that is read over is still written, with all coefficients 0, so every interval holds
  // the header's function count.
  if (entry.n <= 0) {
    // Read over: a block of zeros keeps the readers of Approx.Dif in step
    // with the function count of its header.
    out.function(fit);
    return;
  }
  const int n = entry.n, m = entry.m;
  // The common factor of both bodies, scaled by the factorial ratio of (N, M). The Moon and the
  // Sun each multiply it by their own mass ratio to the Earth.
  const double base = kLusfitCoefficientScale * w.factorials.F(n, m) * kLusfitEarthRadiusKm * kLusfitEarthGm;
  const double factor_moon = base * kLusfitMoonEarthMassRatio;
  const double factor_sun = base * kLusfitSunEarthMassRatio;

  // At M = 0 the scale grows by one factor per degree, and the Legendre state moves to P_N. Each
  // following order differentiates once more: N=2 gives P2, then 3x, then 3.
  if (m == 0) {
    scale *= kLusfitDifferenceScaleFactor;
    advance_legendre(w.legendre);
  } else {
    differentiate_legendre(w.legendre);
  }

  // Only the degree-2 entries are reported on the console.
  if (n == 2) {
    con.say("variant for N and M" + int_field(n, 3) + int_field(m, 3) + " ,   number of terms" +
            int_field(entry.term_count, 6) + " ,  coef." + fixed_field(1.0 / w.factorials.F(n, m), 15, 1));
  }

  for (int k = 0; k < kLusfitNodes; ++k) {
    const double t = w.nodes.t_mjd[k];
    double args[5];
    fundamental_arguments(t, args);
    double sa = 0.0, sb = 0.0;
    lunisolar_series_values(entry, args, sa, sb);
    double ea = 0.0, eb = 0.0, a = 0.0, b = 0.0;
    exact_lunisolar_terms(n, m, w.legendre.derivative, w.nodes.sun_u[k], w.nodes.sun_rho[k], factor_sun, a, b);
    ea += a;
    eb += b;
    exact_lunisolar_terms(n, m, w.legendre.derivative, w.nodes.moon_u[k], w.nodes.moon_rho[k], factor_moon, a, b);
    ea += a;
    eb += b;
    // The samples are fitted multiplied by scale. The coefficients are divided by scale again and
    // multiplied by 1e-12 to give the units of Approx.Dif.
    w.y_a[k] = scale * (ea - sa);
    w.y_b[k] = scale * (eb - sb);
    w.function_a[k] = 1e-12 * ea;
    w.function_b[k] = 1e-12 * eb;
    w.rest_a[k] = 1e-12 * (ea - sa);
    w.rest_b[k] = 1e-12 * (eb - sb);
    fill_design_row(time, t, k + 1, kLusfitCoefficients, w.design_a, w.design_b);
  }

  double rms_a0 = 0.0, rms_a1 = 0.0, rms_b0 = 0.0, rms_b1 = 0.0;
  fit_samples(w.design_a, w.y_a, w.columns_a, w.inverse_a, w.coefficients_a, w.residuals, rms_a0, rms_a1);
  // Cleared so that an M = 0 entry writes B = 0, as the file requires.
  for (double& c : w.coefficients_b) c = 0.0;
  if (m != 0) {
    fit_samples(w.design_b, w.y_b, w.columns_b, w.inverse_b, w.coefficients_b, w.residuals, rms_b0, rms_b1);
  }

  for (int p = 0; p < kLusfitCoefficients; ++p) {
    const auto i = static_cast<std::size_t>(p);
    fit.a[i] = 1e-12 * w.coefficients_a[p] / scale;
    fit.b[i] = 1e-12 * w.coefficients_b[p] / scale;
    // A value that is not finite stops the run here, since approx_dif_coefficient_field would
    // refuse it anyway.
    if (!std::isfinite(fit.a[i]) || !std::isfinite(fit.b[i])) {
      stop_program("lusfit: the fit of n=" + std::to_string(n) + ",m=" + std::to_string(m) +
                   " in the interval from MJD " + fixed_field(interval_start, 0, 2) +
                   " is not a number: check the ephemeris and Lus.Ktb");
    }
  }
  out.function(fit);
  check_fitted_terms(w, index, interval_start, con);

  if (n == 2) {
    std::string text = "RMS error  A" + fixed_field(rms_a0, 10, 4) + fixed_field(rms_a1, 10, 4);
    if (m != 0) text += " ,   RMS error B" + fixed_field(rms_b0, 10, 4) + fixed_field(rms_b1, 10, 4);
    con.say(text);
  }
}

void lusfit_body(ApproxDifWriter& out, double first, double last, std::int32_t intervals) {
  Console& con = screen();
  auto both = [&](const std::string& line) {
    out.line(line);
    con.say(line);
  };

  ApproxDifHeader header;
  header.max_power = kLusfitCoefficients - 1;
  header.step_days = kLusfitStepDays;
  both(approx_dif_header_line(1, header));
  both(approx_dif_header_line(2, header));

  (void)last;
  header.interval_count = intervals;
  both(approx_dif_header_line(3, header));

  // The working tables are held on the heap rather than on the stack.
  auto tables = std::make_unique<LusfitTables>();
  LusfitTables& w = *tables;
  LusTableReader lus;
  if (!lus.open(kLusTableFileName)) throw_file_error("open", kLusTableFileName, "no such file");
  header.function_count = count_lus_entries(lus, w.entry);
  both(approx_dif_header_line(4, header));

  EphemerisFile ephemeris;
  NutationTable nutation;
  double a = first;
  // The intervals are consecutive [a, a + step]. With first 51000 and a step of 4 days: [51000,
  // 51004], [51004, 51008], and so on.
  for (std::int32_t i = 1; i <= intervals; ++i) {
    if (i > 1) a += kLusfitStepDays;
    const double b = a + kLusfitStepDays;
    // fit_entry changes the Legendre state and the scale from entry to entry, so both are
    // restarted at each interval.
    factorial_ratio_table(kLusMaxDegree, kLusMaxDegree, w.factorials);
    reset_legendre(w.legendre);
    double scale = kLusfitInitialDifferenceScale;
    const NormalisedTime time = normalised_time_for(a, b);

    con.say("   number  of  interval  is" + int_field(i, 4) + " , current MJD  is" + fixed_field(a, 10, 2));
    out.interval(a, b);

    const ComputingStage stage("fitting the lunisolar functions of Lus.Ktb over interval " + std::to_string(i) +
                               " of ZEKL.DAT with the ephemeris EphemAll.jpl");
    // The node geometry is computed once per interval and shared by all its entries.
    node_geometry(a, ephemeris, nutation, w.nodes);

    lus.rewind();
    std::int32_t done = 0;
    // done is also the entry index under which fitted-term warnings are kept across intervals.
    while (done < header.function_count && lus.next_entry(w.entry)) {
      fit_entry(w, static_cast<std::size_t>(done), time, a, scale, out);
      ++done;
    }
  }
  lus.close();
  ephemeris.close();
  // The file is closed only after every interval; an exception leaves it open for lusfit_main to
  // abandon.
  out.close();
}

// The inputs the user supplies, each missing one named with where the
// documents tell how to make it.
void require_supplied_inputs() {
  if (!file_exists_nocase(kLusTableFileName)) {
    throw_missing_supplied_input(kLusTableFileName,
                                 "Lus.Ktb lists the lunisolar functions that lusfit fits: docs/FILES.md, "
                                 "\"Lus.Ktb, the lunisolar function table (lusfit, thgen)\"");
  }
  if (!file_exists_nocase(kNutationFileName)) {
    throw_missing_supplied_input(kNutationFileName,
                                 "nut.ktb holds the IAU 1980 nutation series: docs/FILES.md, "
                                 "\"nut.ktb, the nutation series (lusfit)\"");
  }
  // The ephemeris is looked up through map_dos_path, the same way open_ephemeris_file finds it.
  if (!map_dos_path(kEphemerisPath)) {
    throw FileError("open", kEphemerisPath, dos_path_not_found(kEphemerisPath))
        .with_hint("EphemAll.jpl is the JPL ephemeris of the Sun and the Moon: docs/FILES.md, "
                   "\"EphemAll.jpl, the planetary and lunar ephemeris (lusfit)\"");
  }
}

}  // namespace

void lusfit_main() {
  // Approx.Dif, the one name the run writes, is tried before anything is
  // changed or computed.
  check_run_outputs({{kApproxDifFileName, OutputWrite::kReplaced}});
  // The inputs first: a missing ZEKL.DAT is the file layer's error, one
  // without a normal point the program's own stop; neither leaves an
  // Approx.Dif (an old one belongs to another prediction file).
  double first = 0.0, last = 0.0;
  std::int32_t intervals = 0;
  try {
    refuse_empty_prediction_file("no interval to fit");
    zekl_dat_time_span(kLusfitStepDays, first, last, intervals);
    // intervals <= 0 is what the sentinel start values yield when no record survives.
    if (intervals <= 0) stop_program("no normal points in ZEKL.DAT: no interval to fit");
    require_supplied_inputs();
  } catch (...) {
    // Any input failure removes an existing Approx.Dif before the error is passed on.
    delete_file_nocase(kApproxDifFileName);
    throw;
  }
  ApproxDifWriter out;
  out.open(kApproxDifFileName);
  try {
    lusfit_body(out, first, last, intervals);
  } catch (...) {
    // A failed run leaves no Approx.Dif: thgen must not take an old or a
    // partial one for the fits of this prediction file.
    out.abandon();
    delete_file_nocase(kApproxDifFileName);
    throw;
  }
}

}  // namespace slr
