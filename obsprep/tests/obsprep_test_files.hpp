// Test support for obsprep: MERIT-1 and MERIT-2 record lines built column by
// column, station file lines, and a reader and writer of sequential record
// files written here from the byte layout (file mark 0x4B, blocks framed by a
// length byte before and after, 0x81 for a full block that continues, 0x82 at
// the end), independent of the file layer under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_directory.hpp"

namespace slr::testing {

// Writes `value` right-aligned into columns first .. first + width - 1.
inline void put_field(std::string& line, int first, int width, const std::string& value) {
  if (static_cast<int>(value.size()) > width) throw std::invalid_argument("field too wide: " + value);
  if (line.size() < static_cast<std::size_t>(first - 1 + width)) line.resize(static_cast<std::size_t>(first - 1 + width), ' ');
  line.replace(static_cast<std::size_t>(first - 1 + width) - value.size(), value.size(), value);
}

inline void put_int(std::string& line, int first, int width, long long value) {
  put_field(line, first, width, std::to_string(value));
}

inline std::string two_digits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

// One MERIT-2 record (130 columns).
struct Merit2Fields {
  long satellite = 7603901;
  int year_of_century = 95;
  int day_of_year = 60;
  long seconds = 0;
  long tenths_of_microseconds = 0;
  int station = 7105;
  long flight_microseconds = 40000;  // two-way flight time, whole microseconds
  long flight_picoseconds = 0;       // and picoseconds beyond them
  int wavelength = 5320;             // Angstrom
  int pressure = 10132;              // 0.1 mbar
  int temperature = 2931;            // 0.1 K
  int humidity = 50;                 // percent
  int epoch_event = 2;
  int time_scale = 3;
  int refraction = 1;
  int centre_of_mass = 1;
};

inline std::string merit2_line(const Merit2Fields& f) {
  std::string line(130, ' ');
  put_int(line, 1, 7, f.satellite);
  put_field(line, 8, 2, two_digits(f.year_of_century));
  put_int(line, 10, 3, f.day_of_year);
  put_int(line, 13, 5, f.seconds);
  put_int(line, 18, 7, f.tenths_of_microseconds);
  put_int(line, 25, 4, f.station);
  put_int(line, 46, 6, f.flight_microseconds);
  put_int(line, 52, 6, f.flight_picoseconds);
  if (f.wavelength != 0) put_int(line, 65, 4, f.wavelength);
  put_int(line, 69, 5, f.pressure);
  put_int(line, 74, 4, f.temperature);
  put_int(line, 78, 3, f.humidity);
  put_int(line, 120, 1, f.epoch_event);
  put_int(line, 121, 1, f.time_scale);
  put_int(line, 123, 1, f.refraction);
  put_int(line, 124, 1, f.centre_of_mass);
  put_field(line, 125, 6, "000000");
  return line;
}

// One MERIT-1 record; columns 67-85 carry a trailer, as in distributed
// MERIT-1 data, so that the line ends in the columns that mark the format.
struct Merit1Fields {
  long satellite = 7501001;
  int epoch_event = 2;
  int time_scale = 3;
  int station = 7105;
  int year_of_century = 95;
  int day_of_year = 60;
  long seconds = 0;
  long microseconds = 0;
  int refraction = 3;  // MERIT-1 coding: 2 corrected, 3 and above not
  long long kilometres = 6000;
  int metres = 0;
  long micrometres = 0;
  int pressure_mbar = 1013;
  int temperature_kelvin = 293;
  int humidity = 50;
};

inline std::string merit1_line(const Merit1Fields& f) {
  std::string line(85, ' ');
  put_int(line, 1, 7, f.satellite);
  put_int(line, 10, 1, f.epoch_event);
  put_int(line, 11, 1, f.time_scale);
  put_int(line, 13, 4, f.station);
  put_field(line, 17, 2, two_digits(f.year_of_century));
  put_int(line, 19, 3, f.day_of_year);
  put_int(line, 22, 5, f.seconds);
  put_int(line, 27, 6, f.microseconds);
  put_int(line, 34, 1, f.refraction);
  put_int(line, 36, 10, f.kilometres);
  put_int(line, 46, 3, f.metres);
  put_int(line, 49, 6, f.micrometres);
  put_int(line, 57, 4, f.pressure_mbar);
  put_int(line, 61, 3, f.temperature_kelvin);
  put_int(line, 64, 3, f.humidity);
  put_field(line, 67, 19, "0000000000000000001");
  return line;
}

// Lines joined with CR LF, the last one ended too.
inline std::string crlf_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// A coordinate as the station file writes it: 1PD20.9.
inline std::string station_coordinate(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9E", v);
  std::string s(buf);
  const std::size_t e = s.find('E');
  std::string mantissa = s.substr(0, e);
  int exponent = std::stoi(s.substr(e + 1));
  char exp[16];
  std::snprintf(exp, sizeof exp, "D%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  std::string out = mantissa + exp;
  return std::string(20 - out.size(), ' ') + out;
}

// A station record line: I7, 3 x 1PD20.9, 2I2, A9.
inline std::string station_line(int number, double x, double y, double z, int laser, int status,
                                const std::string& name) {
  char head[8];
  std::snprintf(head, sizeof head, "%7d", number);
  char flags[8];
  std::snprintf(flags, sizeof flags, "%2d%2d", laser, status);
  return head + station_coordinate(x) + station_coordinate(y) + station_coordinate(z) + flags + name;
}

// Parses a coordinate written with a D exponent.
inline double parse_d(const std::string& field) {
  std::string s = field;
  for (char& c : s)
    if (c == 'D') c = 'E';
  return std::stod(s);
}

// Records of a sequential record file.
inline std::vector<std::vector<std::uint8_t>> read_record_file(const std::string& name) {
  const std::vector<unsigned char> b = read_bytes(name);
  if (b.empty() || b[0] != 0x4B) throw std::runtime_error(name + ": no file mark");
  std::vector<std::vector<std::uint8_t>> records;
  std::size_t p = 1;
  std::vector<std::uint8_t> current;
  for (;;) {
    if (p >= b.size()) throw std::runtime_error(name + ": no end mark");
    const unsigned L = b[p];
    if (L == 0x82) {
      if (!current.empty()) throw std::runtime_error(name + ": end mark inside a record");
      if (p + 1 != b.size()) throw std::runtime_error(name + ": bytes after the end mark");
      return records;
    }
    const std::size_t n = L == 0x81 ? 128 : L;
    if (L > 0x81 || p + 1 + n + 1 > b.size() || b[p + 1 + n] != L) throw std::runtime_error(name + ": bad block");
    current.insert(current.end(), b.begin() + static_cast<long>(p + 1), b.begin() + static_cast<long>(p + 1 + n));
    p += n + 2;
    if (L != 0x81) {
      records.push_back(current);
      current.clear();
    }
  }
}

// Writes records as a sequential record file.
inline void write_record_file(const std::string& name, const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<unsigned char> b{0x4B};
  for (const auto& r : records) {
    std::size_t pos = 0;
    while (r.size() - pos > 128) {
      b.push_back(0x81);
      b.insert(b.end(), r.begin() + static_cast<long>(pos), r.begin() + static_cast<long>(pos + 128));
      b.push_back(0x81);
      pos += 128;
    }
    const auto L = static_cast<unsigned char>(r.size() - pos);
    b.push_back(L);
    b.insert(b.end(), r.begin() + static_cast<long>(pos), r.end());
    b.push_back(L);
  }
  b.push_back(0x82);
  write_bytes(name, b);
}

// Little-endian values taken from a record in order.
class Bytes {
 public:
  explicit Bytes(const std::vector<std::uint8_t>& r) : r_(r) {}
  std::int16_t i16() {
    need(2);
    const auto v = static_cast<std::int16_t>(r_[pos_] | (r_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  double f64() {
    need(8);
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | r_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 8;
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  char ch() {
    need(1);
    return static_cast<char>(r_[pos_++]);
  }
  std::size_t remaining() const { return r_.size() - pos_; }

 private:
  void need(std::size_t n) const {
    if (pos_ + n > r_.size()) throw std::runtime_error("record too short");
  }
  const std::vector<std::uint8_t>& r_;
  std::size_t pos_ = 0;
};

// Values appended little-endian to a record.
struct RecordBytes {
  std::vector<std::uint8_t> b;
  RecordBytes& i16(std::int16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    return *this;
  }
  RecordBytes& f64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
    return *this;
  }
  RecordBytes& ch(char c) {
    b.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
};

// One observation of ZEKE.DAT.
struct ZekeRecord {
  double epoch = 0, mjd_day = 0, day_fraction = 0, range = 0;
  std::int16_t station = 0, wavelength = 0, refraction = 0, pressure = 0, humidity = 0, temperature = 0;
};

inline std::vector<ZekeRecord> read_zeke_dat(const std::string& name = "ZEKE.DAT") {
  std::vector<ZekeRecord> out;
  for (const auto& r : read_record_file(name)) {
    if (r.size() != 44) throw std::runtime_error("ZEKE.DAT record of " + std::to_string(r.size()) + " bytes");
    Bytes v(r);
    ZekeRecord z;
    z.epoch = v.f64();
    z.mjd_day = v.f64();
    z.day_fraction = v.f64();
    z.range = v.f64();
    z.station = v.i16();
    z.wavelength = v.i16();
    z.refraction = v.i16();
    z.pressure = v.i16();
    z.humidity = v.i16();
    z.temperature = v.i16();
    out.push_back(z);
  }
  return out;
}

// A term as the term files hold it.
struct TestTerm {
  std::int16_t k[9] = {};
  double c[4] = {};
  char kind = 'C';
};

inline std::vector<std::uint8_t> term_bytes(const TestTerm& t) {
  RecordBytes r;
  for (std::int16_t k : t.k) r.i16(k);
  for (double c : t.c) r.f64(c);
  r.ch(t.kind);
  return r.b;
}

inline TestTerm term_from(const std::vector<std::uint8_t>& record) {
  if (record.size() != 51) throw std::runtime_error("term record of " + std::to_string(record.size()) + " bytes");
  Bytes v(record);
  TestTerm t;
  for (std::int16_t& k : t.k) k = v.i16();
  for (double& c : t.c) c = v.f64();
  t.kind = v.ch();
  return t;
}

inline bool same_term(const TestTerm& a, const TestTerm& b) {
  for (int j = 0; j < 9; ++j)
    if (a.k[j] != b.k[j]) return false;
  for (int i = 0; i < 4; ++i)
    if (std::memcmp(&a.c[i], &b.c[i], 8) != 0) return false;
  return a.kind == b.kind;
}

inline bool file_exists(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace slr::testing
