// The initial-elements file ZEKINIT.DAT: a sequential record file of the
// satellite's orbit-theory constants, read by ZEKL, ZEKLQAW, globsol and
// thgen and rewritten by ZEKLQAW.
//
// Records, group by group:
//   A  50 x one double          nominal parameter vector X(1..50)
//   B  six doubles              T0 (MJD, UTC), n (rev/day), c1, c2, c3 (rad), Ct (rev/day^2)
//   C  30 x three doubles       table Y(30,3), record k = Y(k,1), Y(k,2), Y(k,3)
//   D  four doubles             p0, M (kg), A (m^2), Cr
//   E  one 16-bit integer       improvement counter; 0 = groups F-J are absent
//   F  50 x one double          improved parameter vector (E != 0)
//   G  six doubles              as B for the improved set; sixth value 0.0 (E != 0)
//   H  four doubles             p, M, A, Cr of the improved set (E != 0)
//   I  50 x one double          moved parameter vector (optional, E != 0)
//   J  six doubles              as B at the epoch of the moved vector (optional, E != 0)
//
// The set in use: Z = X, p = p0, the scalars of B; when E != 0, Z, the
// scalars and (p, M, A, Cr) come from F, G and H; a reading that takes the
// moved set then replaces Z(k) record by record from I and the scalars from
// J as far as the file reaches.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace slr {

constexpr const char* kInitialElementsFileName = "ZEKINIT.DAT";

// The file error for a missing initial-elements file, with a second line
// that says where a first run's file comes from.
[[noreturn]] void throw_missing_initial_elements(const std::string& name = kInitialElementsFileName);
constexpr int kParameterVectorSize = 50;
constexpr int kElementTableRows = 30;

// The six scalars of groups B, G and J.
struct ElementScalars {
  double T0 = 0.0;  // element epoch, MJD (UTC as stored; readers add TT - UTC)
  double n = 0.0;   // mean motion, revolutions per day
  double c1 = 0.0;  // angle constants of the element epoch, rad
  double c2 = 0.0;
  double c3 = 0.0;
  double Ct = 0.0;  // empirical coefficient, revolutions per day squared
};

// Entries of the parameter vector (1-based) that the programs read by name.
constexpr int kParameterSemiMajorAxisKm = 8;   // a, km (ZEKLQAW and globsol take it x 1000 as metres)
constexpr int kParameterEccentricity = 9;      // e
constexpr int kParameterClassFrequency = 41;   // reference frequency of the frequency classes, rad/s

// What a reader returns: the nominal vector, the table Y and the set in use.
struct InitialElements {
  std::array<double, kParameterVectorSize> x{};  // nominal parameter vector (group A)
  std::array<double, kParameterVectorSize> z{};  // parameter vector in use
  std::array<double, kElementTableRows * 3> y{};  // Y(30,3), column by column
  ElementScalars scalars;                        // scalars in use
  double p0 = 0.0;  // nominal scale of the radiation-pressure terms
  double p = 0.0;   // scale in use
  double M = 0.0;   // satellite mass, kg
  double A = 0.0;   // cross-section area, m^2
  double Cr = 0.0;  // reflectance coefficient
  std::int16_t improvement_counter = 0;  // group E
  int moved_vector_records = 0;          // records of group I taken (0-50)
  bool moved_scalars_read = false;       // group J taken
  bool p0_replaced = false;              // p0 was below 1e-9 and is taken as 1.0
  double p0_in_file = 0.0;               // p0 as stored

  double& X(int k) { return x[static_cast<std::size_t>(k - 1)]; }
  double X(int k) const { return x[static_cast<std::size_t>(k - 1)]; }
  double& Z(int k) { return z[static_cast<std::size_t>(k - 1)]; }
  double Z(int k) const { return z[static_cast<std::size_t>(k - 1)]; }
  double& Y(int k, int j) { return y[static_cast<std::size_t>((j - 1) * kElementTableRows + (k - 1))]; }
  double Y(int k, int j) const { return y[static_cast<std::size_t>((j - 1) * kElementTableRows + (k - 1))]; }
};

// Which groups a program reads and which checks it applies.
struct InitialElementsReading {
  bool moved_set;          // take the optional groups I-J (end of file accepted inside them)
  bool p0_rule;            // p0 below 1e-9 (or not finite) is taken as 1.0, with a warning line
  bool check_mean_motion;  // a mean motion n <= 0 or not finite stops the run
};

// ZEKL and thgen: A-E, F-H when E != 0, then the optional I-J.
constexpr InitialElementsReading kPredictionReading{true, true, true};
// ZEKLQAW: A-H on its first reading, also I-J on its second.
constexpr InitialElementsReading kImprovementFirstReading{false, true, true};
constexpr InitialElementsReading kImprovementSecondReading{true, true, true};
// globsol: A-H only, values as stored.
constexpr InitialElementsReading kGlobalSolutionReading{false, false, false};

// Reads the file. A missing file, a file ending inside groups A-H, a record
// shorter than its group's values, or a damaged value (not a finite number,
// |value| >= 1e20, a mass or area not positive, a reflectance or scale
// below 0) is a FileError naming the file, the record and the value; with
// check_mean_motion a mean motion n <= 0 or not finite stops the run
// (ProgramStop), since the eclipse scan would never advance. With p0_rule
// the warning line goes to the screen; p0_replaced tells the caller to repeat
// it in a listing (text from p0_replaced_message).
void read_initial_elements_file(const InitialElementsReading& how, InitialElements& elements,
                                const std::string& name = kInitialElementsFileName);

// Refuses an element set no orbit can have, with one line naming the
// constant and its value (ProgramStop): a value that is not a finite
// number anywhere in X, Z, Y or the scalars; mu or the Earth radius not
// positive; E = X(5) or Z(5) not negative (no bound orbit); G = X(6), Z(6)
// (minus the squared angular momentum) not negative; H(7)^2 >= -G (an
// equatorial orbit, inclination 0 or 180 deg); the eccentricity X(9)
// outside [0, 1); an orbit whose perigee lies under the Earth's surface
// (orbit_above_surface_fault). ZEKL, ZEKLQAW and thgen apply it to the set
// they read, before they integrate; make_elements to the set it writes.
void check_orbit_constants(const InitialElements& elements);

// Whether the parameter vector `v` (X(k) = v[k - 1]) is an orbit that
// stays above the Earth: a bound orbit (E = X(5) < 0, G = X(6) < 0,
// H^2 < -G) whose perigee distance a (1 - e), with the semi-major axis a
// (km) and eccentricity e that the intermediate orbit of X(1), X(3)-X(7)
// gives (solve_intermediate_orbit), lies above the Earth's radius X(2)
// (km). Empty when it is; else the reason, e.g.
//   "the perigee distance a (1 - e) = 1650.104 km (a = 12265.000 km,
//    e = 0.865466) lies under the Earth's surface (radius 6378.137 km)";
// constants whose intermediate orbit has no a or e that is a number (H = 0,
// a polar orbit) are named by their values, E, G and H.
// The one check of this rule: the readers of ZEKINIT.DAT refuse such a
// file, ZEKLQAW never writes such elements back, make_elements never
// writes them.
std::string orbit_above_surface_fault(const std::array<double, kParameterVectorSize>& v);

// The warning line of the p0 rule.
std::string p0_replaced_message(double p0_in_file);

// Everything the improvement run writes back.
struct InitialElementsContent {
  std::array<double, kParameterVectorSize> x{};   // A: nominal vector
  ElementScalars nominal;                         // B
  std::array<double, kElementTableRows * 3> y{};  // C: Y(30,3), column by column
  double p0 = 0.0, M = 0.0, A = 0.0, Cr = 0.0;    // D (M, A, Cr also in H)
  std::int16_t improvement_counter = 1;           // E (>= 1 from the improvement run)
  std::array<double, kParameterVectorSize> z{};   // F: improved vector
  ElementScalars improved;                        // G (Ct written as 0.0)
  double p = 0.0;                                 // H: scale of the improved set
  bool with_moved_set = false;                    // write I-J
  std::array<double, kParameterVectorSize> moved{};  // I
  ElementScalars moved_scalars;                   // J (Ct written as 0.0)

  double& Y(int k, int j) { return y[static_cast<std::size_t>((j - 1) * kElementTableRows + (k - 1))]; }
};

// Rewrites the existing file from its start: A-E, F-H always, I-J when
// with_moved_set. The file must exist (FileError otherwise); it is written
// to a temporary file and renamed over the old one, so a failed write leaves
// the old contents.
void write_initial_elements_file(const InitialElementsContent& content,
                                 const std::string& name = kInitialElementsFileName);

}  // namespace slr
