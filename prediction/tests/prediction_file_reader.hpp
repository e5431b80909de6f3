// Test support: ZEKL.DAT read back by fixed byte offsets (independent of
// the file layer's packers), and the invariants every prediction file of a
// run must satisfy.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_directory.hpp"

namespace slr::testing {

// One 100-byte record, fields numbered as in the file's byte table.
struct ZeklRecord {
  double f1 = 0, f2 = 0, f3 = 0;                                      // offsets 0, 8, 16
  double f4[3] = {0, 0, 0};                                           // 24: actions
  double f5[3] = {0, 0, 0};                                           // 48: angles
  float f6 = 0;                                                       // 72
  float f7 = 0, f8 = 0, f9 = 0;                                       // 76, 80, 84
  std::int16_t f10 = 0, f11 = 0, f12 = 0, f13 = 0, f14 = 0, f15 = 0;  // 88 .. 98

  bool shadow() const { return f10 == 11; }
  double epoch() const { return f1 + f2; }
};

template <typename T>
T field(const unsigned char* record, std::size_t offset) {
  T v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}

// Reads the whole file; a size that is not a multiple of 100 fails the test.
inline std::vector<ZeklRecord> read_zekl_file(const std::string& name) {
  const std::vector<unsigned char> bytes = read_bytes(name);
  EXPECT_EQ(bytes.size() % 100, 0u) << name << " is not made of 100-byte records";
  std::vector<ZeklRecord> out;
  for (std::size_t at = 0; at + 100 <= bytes.size(); at += 100) {
    const unsigned char* r = bytes.data() + at;
    ZeklRecord z;
    z.f1 = field<double>(r, 0);
    z.f2 = field<double>(r, 8);
    z.f3 = field<double>(r, 16);
    for (int i = 0; i < 3; ++i) {
      z.f4[i] = field<double>(r, 24 + 8 * static_cast<std::size_t>(i));
      z.f5[i] = field<double>(r, 48 + 8 * static_cast<std::size_t>(i));
    }
    z.f6 = field<float>(r, 72);
    z.f7 = field<float>(r, 76);
    z.f8 = field<float>(r, 80);
    z.f9 = field<float>(r, 84);
    z.f10 = field<std::int16_t>(r, 88);
    z.f11 = field<std::int16_t>(r, 90);
    z.f12 = field<std::int16_t>(r, 92);
    z.f13 = field<std::int16_t>(r, 94);
    z.f14 = field<std::int16_t>(r, 96);
    z.f15 = field<std::int16_t>(r, 98);
    out.push_back(z);
  }
  return out;
}

// The invariants of a freshly written prediction file:
// - station fields >= 1000 (normal points) or 11 (shadow records);
// - normal-point epochs non-decreasing;
// - an ingress record (code 1) has field 12 = its own number and field 13 =
//   own + 1 + field 14; the record at field 13 is its egress record (code 2,
//   same fields 12-15), with exactly field 14 normal points between them,
//   all inside [T_ui, T_uo]; the last ingress of the file may lack its
//   egress only with field 14 = 0, field 13 = own + 1, and normal points up
//   to the end of the file inside its umbra;
// - an ingress stands directly before the first normal point at or after
//   T_ui, an egress directly before the first one after T_uo;
// - serial numbers of the eclipses run 1, 2, 3 ... in file order.
inline void expect_prediction_file_invariants(const std::vector<ZeklRecord>& f) {
  const int count = static_cast<int>(f.size());
  double last_epoch = -1e300;
  int expected_serial = 1;
  int egress_seen = 0, egress_referenced = 0;
  for (int n = 1; n <= count; ++n) {
    const ZeklRecord& r = f[static_cast<std::size_t>(n - 1)];
    if (!r.shadow()) {
      EXPECT_GE(r.f10, 1000) << "record " << n;
      EXPECT_GE(r.epoch(), last_epoch) << "record " << n << ": epochs out of order";
      last_epoch = r.epoch();
      continue;
    }
    if (r.f11 == 2) {
      ++egress_seen;
      continue;
    }
    ASSERT_EQ(r.f11, 1) << "record " << n << ": shadow record of unknown code";
    EXPECT_EQ(r.f12, n) << "ingress record " << n;
    EXPECT_EQ(r.f13, n + 1 + r.f14) << "ingress record " << n;
    EXPECT_EQ(r.f15, expected_serial) << "ingress record " << n;
    ++expected_serial;
    const double t_ui = r.f1, t_uo = r.f2;
    EXPECT_LE(t_ui, t_uo);
    EXPECT_DOUBLE_EQ(r.f3, t_uo - t_ui);
    // The normal point before it lies before T_ui.
    for (int m = n - 1; m >= 1; --m) {
      const ZeklRecord& before = f[static_cast<std::size_t>(m - 1)];
      if (before.shadow()) continue;
      EXPECT_LT(before.epoch(), t_ui) << "ingress record " << n;
      break;
    }
    int inside = 0;
    int m = n + 1;
    for (; m <= count && !f[static_cast<std::size_t>(m - 1)].shadow(); ++m) {
      const ZeklRecord& p = f[static_cast<std::size_t>(m - 1)];
      EXPECT_GE(p.epoch(), t_ui) << "record " << m;
      EXPECT_LE(p.epoch(), t_uo) << "record " << m;
      ++inside;
    }
    if (m > count) {  // the last eclipse, ended inside the umbra
      EXPECT_EQ(r.f14, 0) << "ingress record " << n << " without egress";
      EXPECT_EQ(r.f13, n + 1);
      continue;
    }
    const ZeklRecord& e = f[static_cast<std::size_t>(m - 1)];
    ASSERT_EQ(e.f11, 2) << "record " << m << " should be the egress of ingress " << n;
    ++egress_referenced;
    EXPECT_EQ(r.f13, m);
    EXPECT_EQ(r.f14, inside);
    EXPECT_EQ(e.f12, n);
    EXPECT_EQ(e.f13, m);
    EXPECT_EQ(e.f14, inside);
    EXPECT_EQ(e.f15, r.f15);
    EXPECT_EQ(e.f1, t_uo);
    EXPECT_EQ(e.f2, t_ui);
    // The normal point after the egress lies after T_uo.
    for (int k = m + 1; k <= count; ++k) {
      const ZeklRecord& after = f[static_cast<std::size_t>(k - 1)];
      if (after.shadow()) continue;
      EXPECT_GT(after.epoch(), t_uo) << "egress record " << m;
      break;
    }
  }
  EXPECT_EQ(egress_seen, egress_referenced) << "egress records without their ingress";
}

}  // namespace slr::testing
