// Test helpers of the global solution tests: input files written with the
// C library's own formatting (not with the suite's formatter), a console
// whose screen can be read back, and small text utilities.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "record_files/console.hpp"
#include "testing/captured_console.hpp"
#include "testing/temp_directory.hpp"

namespace slr::testing {

// One epoch of ERP.KTB as the test writes it.
struct ErpLine {
  double mjd, x, y, ut1_utc, lod, sx, sy, sut, slod;
};

// ERP.KTB in its layout: 23 header lines, two lines per epoch.
inline void write_erp_file(const std::string& name, const std::vector<ErpLine>& records, int header_lines = 23) {
  std::string text;
  for (int i = 0; i < header_lines; ++i) text += " header line " + std::to_string(i + 1) + "\r\n";
  char buf[160];
  for (const ErpLine& r : records) {
    std::snprintf(buf, sizeof buf, "%5d%10.3f%10.6f%10.6f%11.7f%11.7f\r\n", 1995, r.mjd, r.x, r.y, r.ut1_utc, r.lod);
    text += buf;
    std::snprintf(buf, sizeof buf, "%-15s%10.6f%10.6f%11.7f%11.7f\r\n", "  sigma", r.sx, r.sy, r.sut, r.slod);
    text += buf;
  }
  write_text(name, text);
}

// A linear series: Xpol = 0.1 + 0.001 k, Ypol = 0.3 - 0.002 k,
// UT1 - UTC = 0.4 - 0.002 k (LOD 0.002 s/day) at MJD first + k, sigmas
// 0.0002, 0.0003, 0.00001, 0.00002.
inline std::vector<ErpLine> linear_series(int first_mjd, int last_mjd) {
  std::vector<ErpLine> out;
  for (int m = first_mjd; m <= last_mjd; ++m) {
    const int k = m - first_mjd;
    out.push_back(ErpLine{static_cast<double>(m), 0.1 + 0.001 * k, 0.3 - 0.002 * k, 0.4 - 0.002 * k, 0.002, 0.0002,
                          0.0003, 0.00001, 0.00002});
  }
  return out;
}

using slr::testing::CapturedConsole;

// Lines of a CR LF text (the last line end optional).
inline std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

inline std::string joined_crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Two result sets of ZEKLQAW.ERS written by hand in the archive layouts
// (mean epochs 49785 = 9 March 1995 and 49815 = 8 April 1995).
inline const std::vector<std::string>& archive_set_49785() {
  static const std::vector<std::string> lines = {
      " 49785 09 03 1995",
      " 49777.50 49792.49",
      "  2",
      " 49777.50 49782.49  5  437  412 -0.125  0.250 0.045",
      " 49787.51 49792.49  6  500  488 -0.200  0.180 0.050",
      " 49780.00  0.11200  0.27800  0.002100 0.000300 0.000400 0.0000100",
      " 49790.00  0.12000  0.26000  0.001900 0.000350 0.000450 0.0000120",
      "     1.234     1.130   900   3 -0.150  0.200 0.048",
      "  2",
      " 7090  12  150 -0.100  0.120 0.040",
      " 7105  10  120 -0.090  0.110 0.035",
      " 7090 -2389006.830  5043329.318 -3078524.985 0.005 0.006 0.007",
      " 7105  1130719.662 -4831350.574  3994106.536 0.004 0.005 0.006",
  };
  return lines;
}

inline const std::vector<std::string>& archive_set_49815() {
  static const std::vector<std::string> lines = {
      " 49815 08 04 1995",
      " 49807.50 49822.49",
      "  2",
      " 49807.50 49812.49  4  300  290 -0.300  0.310 0.060",
      " 49817.50 49822.49  5  320  300 -0.250  0.240 0.055",
      " 49810.00  0.14500  0.21500  0.002000 0.000200 0.000300 0.0000090",
      " 49820.00  0.15600  0.19200  0.001800 0.000250 0.000350 0.0000110",
      "     0.987     1.125   300   2 -0.280  0.300 0.059",
      "  1",
      " 7090   8  100 -0.110  0.130 0.050",
      " 7090 -2389006.820  5043329.310 -3078524.990 0.008 0.008 0.009",
  };
  return lines;
}

}  // namespace slr::testing
