// The technical-note report KORVANT.TXT, rebuilt by every globsol run from
// the whole results archive ZEKLQAW.ERS: the title block with the note
// number, the span of all archived data and a copy of the satellite
// description ZEK.SAT, then the tables of data processing, Earth rotation
// parameters, pole differences from the IERS series (ERP.KTB) and empirical
// coefficients, then the station sections (station_velocities.hpp).
//
// Each table routine reads the archive from its start to its end and
// rewinds it before it returns. KORVANT.TXT is written through a temporary
// file and replaces the previous report only when it is closed complete.
#pragma once

#include <cstdint>
#include <string>

#include "global_solution/erp_comparison.hpp"
#include "global_solution/global_solution_tables.hpp"
#include "global_solution/results_archive.hpp"
#include "record_files/text_files.hpp"

namespace slr {

constexpr const char* kTechnicalReportName = "KORVANT.TXT";
constexpr const char* kSatelliteDescriptionName = "ZEK.SAT";

// The number of the previous note: columns 60-64 of the second line of the
// report, 0 when there is no report or no number there.
std::int32_t read_previous_note_number(const std::string& report_name = kTechnicalReportName);

// The next note number: previous + 3, and 11 when that is below 10.
std::int32_t next_note_number(std::int32_t previous);

// Title block: note number from the previous report, opens `report` for
// writing (replacing the report when closed), the title lines, the span of
// all archived data (left out when the archive holds no set) and the lines
// of ZEK.SAT (first 60 characters each, when it exists).
void report_title_block(ErsArchiveReader& archive, TextWriter& report,
                        const std::string& report_name = kTechnicalReportName,
                        const std::string& satellite_name = kSatelliteDescriptionName);

// Table of data processing: one line per archived interval.
void report_data_processing(ErsArchiveReader& archive, TextWriter& report);

// What the Earth rotation table passes to the pole-difference section.
struct ErpSeriesSums {
  std::int32_t count = 0;  // intervals listed
  double sum_x_arcsec = 0.0, sum_y_arcsec = 0.0;  // sums of the shifted pole minus IERS
};

// Earth rotation table: each archived run's pole coordinates shifted by the
// run's mean difference from the IERS series (unshifted when ERP.KTB is
// missing or unusable). Ends at the first epoch outside the series.
ErpSeriesSums report_erp_series(ErsArchiveReader& archive, TextWriter& report,
                                const std::string& erp_name = kEarthRotationFileName);

// Pole differences from the IERS series and their total line; nothing when
// sums.count is 0 or ERP.KTB cannot be opened.
void report_pole_vs_iers(ErsArchiveReader& archive, TextWriter& report, const ErpSeriesSums& sums,
                         const std::string& erp_name = kEarthRotationFileName);

// Table of empirical coefficients: one line per archived run.
void report_empirical_coefficients(ErsArchiveReader& archive, TextWriter& report);

}  // namespace slr
