#include "prediction/initial_elements_file.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "orbit_core/intermediate_orbit.hpp"
#include "record_files/console.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/sequential_record_file.hpp"

namespace slr {

namespace {

constexpr double kSmallestNominalScale = 1e-9;

std::string number_text(double v) {
  // A value that is not a number is named so ("NaN", "+Inf"), never "-nan".
  if (!std::isfinite(v)) return non_finite_text(v);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Reads the records of one group, naming the group when the file ends.
class GroupReader {
 public:
  explicit GroupReader(SequentialRecordFile& file) : file_(file) {}

  // Next record of a required group, holding at least `bytes` bytes.
  RecordCursor required(char group, int record, int records, std::size_t bytes) {
    if (!file_.read_at_least(bytes)) {
      std::string where = std::string("file ends inside group ") + group;
      if (records > 1) {
        where += " (record " + std::to_string(record) + " of " + std::to_string(records) + ")";
      }
      throw_file_error("read", file_.name(), where);
    }
    return file_.cursor();
  }

  // Next record of an optional group; false at the end of the file.
  bool optional(std::size_t bytes) { return file_.read_at_least(bytes); }
  RecordCursor cursor() const { return file_.cursor(); }

 private:
  SequentialRecordFile& file_;
};

void read_scalars(RecordCursor c, ElementScalars& s) {
  s.T0 = c.f64();
  s.n = c.f64();
  s.c1 = c.f64();
  s.c2 = c.f64();
  s.c3 = c.f64();
  s.Ct = c.f64();
}

constexpr std::size_t kDouble = 8;

// No constant of the orbit theory in km, s and rad comes near this size
// (mu is 4e5 km^3/s^2, G about -5e9 km^4/s^2), and the square of a value
// below it stays far from overflow: a larger one is a damaged file.
constexpr double kLargestPlausibleValue = 1e20;

// Every value of the file is checked where it is read, by record number
// (from 1) and place in the record, so that one reading serves ZEKL,
// ZEKLQAW, globsol and thgen alike.
class ValueCheck {
 public:
  explicit ValueCheck(const std::string& file) : file_(file) {}
  void next_record() { ++record_; }
  int record() const { return record_; }
  // A value of the theory: finite and of plausible size.
  double plausible(double v, int place, const std::string& name) {
    if (!std::isfinite(v)) refuse(v, place, name, "not a finite number");
    if (std::fabs(v) >= kLargestPlausibleValue) refuse(v, place, name, "outside the plausible range |value| < 1e20");
    return v;
  }
  // Mass and area: Mf = M * 0.001 / A converts the scale into a printed Cr.
  double positive(double v, int place, const std::string& name) {
    plausible(v, place, name);
    if (!(v > 0.0)) refuse(v, place, name, "must be a positive number");
    return v;
  }
  // Reflectance and the scale of an improved set: 0 is a satellite without
  // radiation pressure (the terms scaled by p/p0 vanish), a negative value
  // has no meaning.
  double non_negative(double v, int place, const std::string& name) {
    plausible(v, place, name);
    if (v < 0.0) refuse(v, place, name, "must not be negative");
    return v;
  }

 private:
  // A damaged value is a damaged file, like a record cut short (exit code 1).
  [[noreturn]] void refuse(double v, int place, const std::string& name, const std::string& why) {
    throw_file_error("read", file_,
                     "record " + std::to_string(record_) + ", value " + std::to_string(place) + ", " + name + " = " +
                         number_text(v) + ": " + why);
  }
  const std::string& file_;
  int record_ = 0;
};

void check_scalars(ValueCheck& check, const ElementScalars& s, bool with_ct) {
  check.plausible(s.T0, 1, "T0 (epoch)");
  check.plausible(s.n, 2, "n (mean motion, rev/day)");
  check.plausible(s.c1, 3, "c1");
  check.plausible(s.c2, 4, "c2");
  check.plausible(s.c3, 5, "c3");
  if (with_ct) check.plausible(s.Ct, 6, "Ct");
}

}  // namespace

std::string p0_replaced_message(double p0_in_file) {
  return "ZEKINIT.DAT: nominal scale p0 = " + number_text(p0_in_file) +
         " is below 1e-9, taken as 1.0";
}

void throw_missing_initial_elements(const std::string& name) {
  throw FileError("open", name, "no such file")
      .with_hint("ZEKINIT.DAT and ZEK.SAT of a first run are made by make_elements: docs/FILES.md, "
                 "\"Making ZEKINIT.DAT and ZEK.SAT\"");
}

void read_initial_elements_file(const InitialElementsReading& how, InitialElements& e,
                                const std::string& name) {
  SequentialRecordFile file;
  if (!file.open_existing(name)) throw_missing_initial_elements(name);
  GroupReader in(file);

  ValueCheck check(name);
  auto vector_value = [&](char group, char vector, int k) {
    check.next_record();
    return check.plausible(in.required(group, k, kParameterVectorSize, kDouble).f64(), 1,
                           std::string(1, vector) + "(" + std::to_string(k) + ")");
  };
  for (int k = 1; k <= kParameterVectorSize; ++k) e.X(k) = vector_value('A', 'X', k);
  check.next_record();
  read_scalars(in.required('B', 1, 1, 6 * kDouble), e.scalars);
  check_scalars(check, e.scalars, true);
  for (int k = 1; k <= kElementTableRows; ++k) {
    check.next_record();
    RecordCursor c = in.required('C', k, kElementTableRows, 3 * kDouble);
    for (int j = 1; j <= 3; ++j) {
      e.Y(k, j) = check.plausible(c.f64(), j, "Y(" + std::to_string(k) + "," + std::to_string(j) + ")");
    }
  }
  {
    check.next_record();
    RecordCursor c = in.required('D', 1, 1, 4 * kDouble);
    // p0: the rule below takes a value under 1e-9 as 1.0.
    e.p0 = check.plausible(c.f64(), 1, "p0 (nominal scale)");
    e.M = check.positive(c.f64(), 2, "M (mass, kg)");
    e.A = check.positive(c.f64(), 3, "A (area, m**2)");
    e.Cr = check.non_negative(c.f64(), 4, "Cr (reflectance)");
  }
  check.next_record();
  e.improvement_counter = in.required('E', 1, 1, 2).i16();

  e.z = e.x;
  e.p = e.p0;
  e.moved_vector_records = 0;
  e.moved_scalars_read = false;
  if (e.improvement_counter != 0) {
    for (int k = 1; k <= kParameterVectorSize; ++k) e.Z(k) = vector_value('F', 'Z', k);
    check.next_record();
    read_scalars(in.required('G', 1, 1, 6 * kDouble), e.scalars);
    check_scalars(check, e.scalars, true);
    check.next_record();
    RecordCursor c = in.required('H', 1, 1, 4 * kDouble);
    e.p = check.non_negative(c.f64(), 1, "p (scale)");
    e.M = check.positive(c.f64(), 2, "M (mass, kg)");
    e.A = check.positive(c.f64(), 3, "A (area, m**2)");
    e.Cr = check.non_negative(c.f64(), 4, "Cr (reflectance)");

    if (how.moved_set) {
      bool complete = true;
      for (int k = 1; k <= kParameterVectorSize; ++k) {
        if (!in.optional(kDouble)) {
          complete = false;
          break;
        }
        check.next_record();
        e.Z(k) = check.plausible(in.cursor().f64(), 1, "Z(" + std::to_string(k) + ")");
        e.moved_vector_records = k;
      }
      if (complete && in.optional(6 * kDouble)) {
        check.next_record();
        read_scalars(in.cursor(), e.scalars);
        check_scalars(check, e.scalars, true);
        e.moved_scalars_read = true;
      }
    }
  }
  file.close();

  // The radiation-pressure terms are scaled by p/p0: a zero or unusable p0
  // would make every term infinite or undefined.
  e.p0_in_file = e.p0;
  e.p0_replaced = false;
  if (how.p0_rule && !(std::isfinite(e.p0) && e.p0 >= kSmallestNominalScale)) {
    e.p0_replaced = true;
    e.p0 = 1.0;
    if (e.improvement_counter == 0) e.p = e.p0;
    screen().say(p0_replaced_message(e.p0_in_file));
  }

  if (how.check_mean_motion && !(std::isfinite(e.scalars.n) && e.scalars.n > 0.0)) {
    stop_program("ZEKINIT.DAT: mean motion n = " + number_text(e.scalars.n) +
                 " revolutions per day is not a positive number");
  }
}

namespace {

[[noreturn]] void refuse_constant(const std::string& what, double value, const std::string& need) {
  stop_program("ZEKINIT.DAT: " + what + " = " + number_text(value) + " (" + need + ")");
}

// The physical constants of one parameter vector (X nominal, Z in use).
void check_parameter_vector(const std::array<double, kParameterVectorSize>& v, char name) {
  const std::string n(1, name);
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!std::isfinite(v[k])) refuse_constant(n + "(" + std::to_string(k + 1) + ")", v[k], "not a number");
  }
  // mu (km^3/s^2) and the Earth radius (km) of the model.
  if (!(v[0] > 0.0)) refuse_constant(n + "(1), mu,", v[0], "must be positive");
  if (!(v[1] > 0.0)) refuse_constant(n + "(2), the Earth radius,", v[1], "must be positive");
  // E: twice the energy, km^2/s^2; negative for a bound orbit.
  if (!(v[4] < 0.0)) refuse_constant(n + "(5), the constant of motion E,", v[4], "a bound orbit needs E < 0");
  // G: minus the square of the angular momentum, km^4/s^2.
  if (!(v[5] < 0.0)) refuse_constant(n + "(6), the constant of motion G,", v[5], "an orbit needs G < 0");
  // H: the polar component of the angular momentum, km^2/s; H^2 = -G is an
  // equatorial orbit (inclination 0 or 180 deg), whose node is undefined.
  if (!(v[6] * v[6] < -v[5])) {
    refuse_constant(n + "(7), the constant of motion H,", v[6],
                    "H^2 must stay below -G: inclination 0 or 180 degrees has no node");
  }
  const double e = v[IntermediateOrbitRecord::kEccentricity - 1];
  if (!(e >= 0.0 && e < 1.0)) refuse_constant(n + "(9), the eccentricity,", e, "must lie in 0 <= e < 1");
  const std::string fault = orbit_above_surface_fault(v);
  if (!fault.empty()) stop_program("ZEKINIT.DAT: " + n + "(5)-" + n + "(7), the constants of motion E, G, H: " + fault);
}

}  // namespace

std::string orbit_above_surface_fault(const std::array<double, kParameterVectorSize>& v) {
  char line[320];
  const double E = v[4], G = v[5], H = v[6];
  if (!(E < 0.0)) {
    return "the constant of motion E = " + value_text(E) + " is not negative: no bound orbit";
  }
  if (!(G < 0.0) || !(H * H < -G)) {
    return "the constants of motion G = " + value_text(G) + ", H = " + value_text(H) + " give no orbit with a node";
  }
  // Semi-major axis and eccentricity of the orbit the programs compute
  // from E, G and H (entries 8 and 9 of the file may be stale).
  IntermediateOrbitRecord record;
  for (int k = 1; k <= kParameterVectorSize; ++k) record.R(k) = v[static_cast<std::size_t>(k - 1)];
  solve_intermediate_orbit(record);
  const double radius_km = v[1], a_km = record.semi_major_axis(), e = record.eccentricity();
  if (!std::isfinite(a_km) || !std::isfinite(e)) {
    // The constants give no intermediate orbit at all: the values that make
    // it so, rather than the numbers that are none.
    std::snprintf(line, sizeof line,
                  "E = %.10g, G = %.10g, H = %.10g give no intermediate orbit (its %s is not"
                  " a number%s)",
                  E, G, H, std::isfinite(a_km) ? "eccentricity" : "semi-major axis",
                  H == 0.0 ? "; H = 0 is a polar orbit, which the theory does not serve" : "");
    return line;
  }
  if (!(e >= 0.0 && e < 1.0) || !(a_km > 0.0)) {
    std::snprintf(line, sizeof line, "the semi-major axis %.3f km and eccentricity %.6f give no bound orbit", a_km,
                  e);
    return line;
  }
  const double perigee_km = a_km * (1.0 - e);
  if (!(perigee_km > radius_km)) {
    std::snprintf(line, sizeof line,
                  "the perigee distance a (1 - e) = %.3f km (a = %.3f km, e = %.6f) lies under the Earth's surface "
                  "(radius %.3f km)",
                  perigee_km, a_km, e, radius_km);
    return line;
  }
  return "";
}

void check_orbit_constants(const InitialElements& e) {
  check_parameter_vector(e.x, 'X');
  check_parameter_vector(e.z, 'Z');
  for (std::size_t k = 0; k < e.y.size(); ++k) {
    if (!std::isfinite(e.y[k])) {
      refuse_constant("Y(" + std::to_string(k % kElementTableRows + 1) + "," + std::to_string(k / kElementTableRows + 1) + ")",
                      e.y[k], "not a number");
    }
  }
  const ElementScalars& s = e.scalars;
  if (!std::isfinite(s.T0)) refuse_constant("the element epoch T0", s.T0, "not a number");
  if (!std::isfinite(s.c1)) refuse_constant("the angle constant c1", s.c1, "not a number");
  if (!std::isfinite(s.c2)) refuse_constant("the angle constant c2", s.c2, "not a number");
  if (!std::isfinite(s.c3)) refuse_constant("the angle constant c3", s.c3, "not a number");
  if (!std::isfinite(s.Ct)) refuse_constant("the empirical coefficient Ct", s.Ct, "not a number");
  if (!std::isfinite(e.p)) stop_program("ZEKINIT.DAT: the radiation-pressure scale p is not a number");
}

void write_initial_elements_file(const InitialElementsContent& content, const std::string& name) {
  if (!file_exists_nocase(name)) throw_file_error("open", name, "no such file");
  SequentialRecordFile file;
  file.create(name, WriteMode::kReplace);
  RecordBuilder r;
  auto write_vector = [&](const std::array<double, kParameterVectorSize>& v) {
    for (double value : v) {
      r.clear();
      file.write(r.f64(value));
    }
  };
  auto write_scalars = [&](const ElementScalars& s, double last) {
    r.clear();
    file.write(r.f64(s.T0, "T0").f64(s.n, "n").f64(s.c1, "c1").f64(s.c2, "c2").f64(s.c3, "c3").f64(last, "Ct"));
  };

  write_vector(content.x);
  write_scalars(content.nominal, content.nominal.Ct);
  for (int k = 1; k <= kElementTableRows; ++k) {
    r.clear();
    for (int j = 1; j <= 3; ++j) {
      r.f64(content.y[static_cast<std::size_t>((j - 1) * kElementTableRows + (k - 1))]);
    }
    file.write(r);
  }
  r.clear();
  file.write(r.f64(content.p0, "p0").f64(content.M, "M").f64(content.A, "A").f64(content.Cr, "Cr"));
  r.clear();
  file.write(r.i16(content.improvement_counter));
  write_vector(content.z);
  write_scalars(content.improved, 0.0);
  r.clear();
  file.write(r.f64(content.p, "p").f64(content.M, "M").f64(content.A, "A").f64(content.Cr, "Cr"));
  if (content.with_moved_set) {
    write_vector(content.moved);
    write_scalars(content.moved_scalars, 0.0);
  }
  file.close();
}

}  // namespace slr
