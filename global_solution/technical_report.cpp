/*
 * Writes the leading tables of the technical report. First comes the title block, with a note
 * number derived from the previous report's second line. Then come the data processing intervals,
 * the archived Earth rotation series with each set's pole shifted by its mean difference from the
 * IERS series, those poles' differences from the series with a total line, and the empirical
 * coefficients. Each table reads the results archive from its first set to its end and rewinds it,
 * so the tables can run one after another on one open reader. report_erp_series returns the sums
 * that report_pole_vs_iers needs for its mean differences.
 */
#include "global_solution/technical_report.hpp"

#include <cmath>
#include <vector>

#include "record_files/errors.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"

namespace slr {

namespace {

void write_lines(TextWriter& report, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) report.line(line);
}

// The eight date digits as FmtArg values for 2I1 "." 2I1 "." 4I1.
void add_date(std::vector<FmtArg>& args, const std::int16_t (&digits)[8]) {
  for (int k = 0; k < 8; ++k) args.emplace_back(static_cast<int>(digits[k]));
}

// A text as a Fortran CHARACTER variable of the given length holds it:
// cut, or padded with blanks on the right.
std::string padded(const std::string& text, std::size_t length) {
  // For example, "abc" with length 5 becomes "abc  ", and a longer text is cut to five characters.
  std::string out = text.substr(0, length);
  out.resize(length, ' ');
  return out;
}

}  // namespace

std::int32_t read_previous_note_number(const std::string& report_name) {
  TextReader reader;
  if (!reader.open(report_name)) return 0;
  std::string line;
  // The number sits on the second line. A missing file, a file of fewer than two lines, or an
  // unreadable field all give 0.
  if (!reader.read_line(line) || !reader.read_line(line)) return 0;
  try {
    const std::int64_t n = read_int_field(line, 60, 5, FieldOrigin{reader.name(), reader.line_number()});
    return static_cast<std::int32_t>(n);
  } catch (const FileError&) {
    return 0;
  }
}

std::int32_t next_note_number(std::int32_t previous) {
  // For example, previous 0 gives 3, raised to 11; previous 20 gives 23.
  std::int32_t n = previous + 3;
  if (n < 10) n = 11;
  return n;
}

void report_title_block(ErsArchiveReader& archive, TextWriter& report, const std::string& report_name,
                        const std::string& satellite_name) {
  // Span of all archived data.
  double smallest_start = 1.0e6, largest_end = -1.0e6;
  int sets = 0;
  ErsRecordSet set;
  while (read_ers_record_set(archive, set)) {
    ++sets;
    if (set.first_start < smallest_start) smallest_start = set.first_start;
    if (set.last_end > largest_end) largest_end = set.last_end;
  }
  archive.rewind();

  // The previous number is read before the open below replaces that same file.
  const std::int32_t note = next_note_number(read_previous_note_number(report_name));
  // Opening with replace starts the report, so every other table must follow this function.
  report.open(report_name, WriteMode::kReplace);
  report.line(" ");
  write_lines(report,
              format_lines("(9X,A,1X,' note  number',I5/"
                           "/28X,'Software  KORVANT .'/"
                           "/20X,'Satellite Laser Ranging  (SLR) .'/"
                           "20X,'Data  processing  to  obtain'/"
                           "20X,'Earths  Rotation   Parameters ,'/"
                           "20X,'Terrestrial  Reference  Frame'/"
                           "20X,'and  if  it  possible'/"
                           "20X,'to  compare  some  quantities'/"
                           "20X,'with  the    IERS    results .'/"
                           "/12X,'The next  Results have been obtained'/"
                           "12X,'based on  SLR  data made on a set of stations')",
                           {padded("  Halmerot   technical", 36), note}));

  // An empty archive has no span to give.
  if (sets > 0) {
    std::int16_t digits[8];
    date_digits_of_mjd(smallest_start, digits);
    std::vector<FmtArg> args;
    add_date(args, digits);
    args.emplace_back(static_cast<long long>(std::trunc(smallest_start)));
    report.line(format_line("(14X,'from',2X,2I1,'.',2I1,'.',4I1,3X,'or',2X,I5,2X,'in  MJD')", args));
    date_digits_of_mjd(largest_end, digits);
    args.clear();
    add_date(args, digits);
    args.emplace_back(static_cast<long long>(std::trunc(largest_end)));
    report.line(format_line("(14X,' to ',2X,2I1,'.',2I1,'.',4I1,3X,'or',2X,I5,2X,'in  MJD .')", args));
    report.line(" ");
  }

  TextReader satellite;
  if (satellite.open(satellite_name)) {
    std::string line;
    // The user's text, its control bytes written as blanks.
    while (satellite.read_line(line)) report.line(fmt_x(6) + padded(control_bytes_as_blanks(line), 60));
    satellite.close();
  }
}

void report_data_processing(ErsArchiveReader& archive, TextWriter& report) {
  write_lines(report, format_lines("(1X/3X,'information about Data processing :'/"
                                   "/1X,'N.St - number of Stations'/"
                                   "1X,'N.NP - number of Normal Points'/"
                                   "1X,'S.NP - number of selected Normal Points'/"
                                   "/4X,' Date   from     to         day','  N.St  N.NP  S.NP   RoMin RoMax sigmaRo'/"
                                   "61X,'in metr')",
                                   {}));
  ErsRecordSet set;
  while (read_ers_record_set(archive, set)) {
    for (const ErsIntervalLine& e : set.intervals) {
      // Dated by the day that holds the middle of the interval plus 0.49 day.
      std::int16_t digits[8];
      // For example, start 50000.2 and end 50001.0: the middle 50000.6 plus 0.49 gives 50001.09,
      // dated by day 50001.
      date_digits_of_mjd(e.start_mjd + (e.end_mjd - e.start_mjd) * 0.5 + 0.49, digits);
      std::vector<FmtArg> args;
      add_date(args, digits);
      args.insert(args.end(), {e.start_mjd, e.end_mjd, e.end_mjd - e.start_mjd, e.stations, e.header_points,
                               e.points_read, e.min_oc_m, e.max_oc_m, e.sigma_m});
      report.line(format_line("(1X,2I1,'.',2I1,'.',4I1,F9.2,F9.2,F6.2,I6,2I6,F8.3,F6.3,F8.3)", args));
    }
  }
  archive.rewind();
}

ErpSeriesSums report_erp_series(ErsArchiveReader& archive, TextWriter& report, const std::string& erp_name) {
  ErpSeriesSums sums;
  EopSeries erp;
  const bool opened = erp.open(erp_name);
  // Without a usable series the IERS values stay 0 and no shift is taken, so the table shows the
  // archived poles as they are.
  const bool usable = opened && erp.set_up();

  write_lines(report, format_lines("(1X/1X,'   Epoch','      Xpol','    Ypol','      LOD','     sigmaX','   sigmaY',"
                                   "'  sigmaLOD','  sigmaRo'/"
                                   "'      MJD       in Arcsec     in s/d','        in Arcsec       in s/d  in metr'/)",
                                   {}));
  ErsRecordSet set;
  std::vector<double> iers_x, iers_y;
  // The first set with an epoch outside the series ends the table. None of that set's lines are
  // printed, because printing happens only after the whole set is checked.
  bool inside = true;
  while (inside && read_ers_record_set(archive, set)) {
    const std::size_t n = set.earth_rotation.size();
    iers_x.assign(n, 0.0);
    iers_y.assign(n, 0.0);
    double set_x = 0.0, set_y = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const ErsEarthRotationLine& e = set.earth_rotation[k];
      if (usable) {
        EopValues iers;
        if (erp.interpolate(e.epoch, iers) != EopPlace::kInside) {
          inside = false;
          // The table says where it ends and why.
          report.line(format_line("(1X,'the sets from epoch',I6,' on lie outside ERP.KTB and are left out')",
                                  {static_cast<long long>(set.mean_epoch)}));
          break;
        }
        iers_x[k] = iers.xpol_arcsec;
        iers_y[k] = iers.ypol_arcsec;
      }
      set_x += e.xpol_arcsec - iers_x[k];
      set_y += e.ypol_arcsec - iers_y[k];
    }
    if (!inside) break;
    // Each run's pole is shifted by its own mean difference from the series.
    const double mx = usable && n > 0 ? set_x / static_cast<double>(n) : 0.0;
    const double my = usable && n > 0 ? set_y / static_cast<double>(n) : 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const ErsEarthRotationLine& e = set.earth_rotation[k];
      const double x = e.xpol_arcsec - mx, y = e.ypol_arcsec - my;
      // The sums cover printed lines only, as differences of the shifted pole from the series, and
      // count is their divisor in report_pole_vs_iers.
      ++sums.count;
      sums.sum_x_arcsec += x - iers_x[k];
      sums.sum_y_arcsec += y - iers_y[k];
      // The k-th rotation line is paired with the k-th interval; a set with fewer intervals prints
      // 0.
      const double sigma_ro = k < set.intervals.size() ? set.intervals[k].sigma_m : 0.0;
      report.line(format_line("(1X,F8.2,F10.5,F8.5,F9.6,F11.6,F9.6,F10.7,F9.3)",
                              {e.epoch, x, y, e.lod_s, e.sigma_xpol_arcsec, e.sigma_ypol_arcsec, e.sigma_lod_s,
                               sigma_ro}));
    }
  }
  archive.rewind();
  if (opened) erp.close();
  return sums;
}

void report_pole_vs_iers(ErsArchiveReader& archive, TextWriter& report, const ErpSeriesSums& sums,
                         const std::string& erp_name) {
  // With no printed series there is no mean difference, so this table is left out entirely.
  if (sums.count == 0) return;
  const double mean_x = sums.sum_x_arcsec / sums.count;
  const double mean_y = sums.sum_y_arcsec / sums.count;
  EopSeries erp;
  if (!erp.open(erp_name)) return;

  int lines = 0;
  double ss_x = 0.0, ss_y = 0.0;
  if (erp.set_up()) {
    ErsRecordSet set;
    bool inside = true;
    while (inside && read_ers_record_set(archive, set)) {
      const std::size_t n = set.earth_rotation.size();
      std::vector<EopValues> iers(n);
      double set_x = 0.0, set_y = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        const ErsEarthRotationLine& e = set.earth_rotation[k];
        if (erp.interpolate(e.epoch, iers[k]) != EopPlace::kInside) {
          inside = false;
          // The message is written only under an existing header; if the very first set is
          // outside, nothing at all is printed.
          if (lines > 0) {
            report.line(format_line("(1X,'the sets from epoch',I6,' on lie outside ERP.KTB and are left out')",
                                    {static_cast<long long>(set.mean_epoch)}));
          }
          break;
        }
        set_x += e.xpol_arcsec - iers[k].xpol_arcsec;
        set_y += e.ypol_arcsec - iers[k].ypol_arcsec;
      }
      if (!inside) break;
      const double mx = n > 0 ? set_x / static_cast<double>(n) : 0.0;
      const double my = n > 0 ? set_y / static_cast<double>(n) : 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        const ErsEarthRotationLine& e = set.earth_rotation[k];
        // The difference after taking off both the set's own shift and the overall mean difference
        // from the series table.
        const double dx = (e.xpol_arcsec - mx - mean_x) - iers[k].xpol_arcsec;
        const double dy = (e.ypol_arcsec - my - mean_y) - iers[k].ypol_arcsec;
        ss_x += dx * dx;
        ss_y += dy * dy;
        // The header is written just before the first line, so a table without lines has no
        // header.
        if (lines == 0) {
          write_lines(report,
                      format_lines("(1X/1X,' Differencies between  KORVANT',1X,' value for Polar Motion and  IERS  ones :'/"
                                   "/1X,'Epoch      Differencies',1X,'       Sigma KORVANT      ',1X,"
                                   "' Sigma  IERS   Sigma Ro'/"
                                   "1X,'  MJD      Xpol     Ypol     ',1X,' Xpol     Ypol       Xpol     Ypol'/"
                                   "1X,'             in Arcsec           in Arcsec',1X,'          in Arcsec     in metr')",
                                   {}));
        }
        ++lines;
        const double sigma_ro = k < set.intervals.size() ? set.intervals[k].sigma_m : 0.0;
        report.line(format_line("(1X,I5,1X,2F9.5,2X,2F9.5,2X,2F9.5,2X,F8.3)",
                                {static_cast<long long>(std::trunc(e.epoch + 1.0e-8)), dx, dy, e.sigma_xpol_arcsec,
                                 e.sigma_ypol_arcsec, iers[k].sigma_xpol_arcsec, iers[k].sigma_ypol_arcsec,
                                 sigma_ro}));
      }
    }
  }
  archive.rewind();
  erp.close();
  if (lines > 0) {
    // The error of the mean differences: root of the sum of squares over the count.
    const double rx = std::sqrt(ss_x) / sums.count, ry = std::sqrt(ss_y) / sums.count;
    report.line(format_line("(1X,'total',1X,2F9.5,2X,2F9.5)", {mean_x, mean_y, rx, ry}));
  }
}

void report_empirical_coefficients(ErsArchiveReader& archive, TextWriter& report) {
  write_lines(report, format_lines("(1X/1X,'a try to adjust empiric',1X,'coefficients  Ct  and  Cr  :'/"
                                   "1X,'N.St - number of Stations'/"
                                   "1X,'N.NP - number of Normal Points'/"
                                   "1X,'Epoch       Date         Ct       Cr',1X,'   N.St   N.NP    RoMin RoMax sigmaRo'/"
                                   "61X,'in metr')",
                                   {}));
  ErsRecordSet set;
  while (read_ers_record_set(archive, set)) {
    const ErsCoefficientsLine& c = set.coefficients;
    // One line per set, built from its coefficients line and the date digits stored with the set.
    std::vector<FmtArg> args{set.mean_epoch};
    add_date(args, set.date_digits);
    args.insert(args.end(), {c.printed_ct, c.printed_cr, c.stations_in_adjust, c.residual_count, c.min_m, c.max_m,
                             c.sigma_m});
    report.line(format_line("(1X,I5,3X,2I1,'.',2I1,'.',4I1,1X,2F9.3,2I7,F9.3,F6.3,F8.3)", args));
  }
  archive.rewind();
}

}  // namespace slr
