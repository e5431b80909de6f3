#include "obsprep/preprocessing_run.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "earth_models/observation_preparation.hpp"
#include "obsprep/block_file.hpp"
#include "obsprep/data_statistics.hpp"
#include "obsprep/merit_readers.hpp"
#include "orbit_core/time_scales.hpp"
#include "record_files/direct_record_file.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/fixed_fields.hpp"
#include "record_files/fortran_format.hpp"
#include "record_files/interruption.hpp"
#include "record_files/listing_run.hpp"
#include "record_files/run_outputs.hpp"
#include "record_files/sequential_record_file.hpp"
#include "record_files/text_files.hpp"

namespace slr {

namespace {

// Epochs of a station file title that can be meant (MJD of 1900-03-01 and
// 2100-02-28): a title without one would move the stations by decades.
constexpr std::int32_t kEarliestStationEpoch = 15079;
constexpr std::int32_t kLatestStationEpoch = 88127;
constexpr double kDaysPerYear = 365.25;

// Columns of the file name in the print file line.
constexpr std::size_t kPrintedNameWidth = 18;

// Distinct satellites of one data file that are announced.
constexpr int kAnnouncedSatellites = 32;

struct CentreOfMassEntry {
  std::int32_t satellite;
  float correction_m;
};

const CentreOfMassEntry kCentreOfMassTable[] = {
    {7603901, 0.24f},   // LAGEOS-1
    {7501001, 0.075f},  // Starlette
    {8900301, 0.558f},
    {8900103, 0.558f},
};

std::string trim(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t a = 0;
  std::size_t b = text.size();
  while (a < b && blank(text[a])) ++a;
  while (b > a && blank(text[b - 1])) --b;
  return text.substr(a, b - a);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The text padded with blanks (or cut) to exactly `width` characters.
std::string left_in(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, std::min(width, text.size()));
  out.resize(width, ' ');
  return out;
}

bool is_blank_line(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// A line to the screen and, once it is open, to the print file.
void report_line(ListingFile& print, const std::string& text) {
  screen().say(text);
  if (print.is_open()) print.say(text);
}

// A data file named at the prompt that gives the run nothing (it cannot be
// opened, its format is unknown, it is a file of this run): the line goes
// to the screen, to the print file once it is open, and to standard error,
// where a script that feeds the answers looks for what went wrong.
void report_unused_file(ListingFile& print, const std::string& text) {
  show_warning(text);
  if (print.is_open()) print.say(text);
}

// Stations of the data with their observation counts, in the order of their
// first observations.
struct StationCount {
  std::int16_t station = 0;
  std::int32_t observations = 0;
};

struct StationCountList {
  int count = 0;
  StationCount entries[kStationCapacity];
  std::int32_t observations_beyond = 0;  // of stations that found no place in the list

  void add(std::int16_t station) {
    for (int i = 0; i < count; ++i) {
      if (entries[i].station == station) {
        ++entries[i].observations;
        return;
      }
    }
    if (count == kStationCapacity) {
      ++observations_beyond;
      return;
    }
    entries[count].station = station;
    entries[count].observations = 1;
    ++count;
  }
};

void report_station_list(ListingFile& print, const StationCountList& list) {
  report_line(print, "There are Observations on" + fmt_i(list.count, 4) + "  Stations");
}

void report_station_lines(ListingFile& print, const StationCountList& list) {
  for (int i = 0; i < list.count; ++i) {
    report_line(print, "Station" + fmt_i(list.entries[i].station, 6) + "   > " +
                           fmt_i(list.entries[i].observations, 4) + "  Observations");
  }
}

bool station_listed(const StationTable& table, std::int16_t station) {
  for (int i = 1; i <= table.count; ++i)
    if (table.station(i).number == station) return true;
  return false;
}

// Everything the run accumulates while it reads the data files.
struct RunTables {
  std::int32_t n = 0;  // observations accepted
  double first_epoch = 1000000.0;
  double last_epoch = -1000000.0;
  std::vector<double> epochs = std::vector<double>(kObservationCapacity);
  std::vector<std::int32_t> record_numbers = std::vector<std::int32_t>(kObservationCapacity);
  StationCountList known;
  StationCountList unknown;
  DataStatistics statistics;
  DatedPrintFile print;
  MeritRecordCounts counts;
};

// Reads one data file into ZEKE.TMP and the run's tables.
// True when the file was read through (its observations are in the run).
bool read_data_file(const std::string& name, const StationTable& stations, DirectRecordFile& scratch,
                    RunTables& run) {
  ListingFile& print = run.print.file;
  if (name.empty()) {
    report_line(print, "no Name of File is given");
    return false;
  }
  if (is_run_file_name(name) || (!run.print.name.empty() && upper(name) == upper(run.print.name))) {
    report_unused_file(print, name + "  is a file of this run, not a File with the Observations");
    return false;
  }
  TextReader data;
  if (!data.open(name)) {
    report_unused_file(print, "no File  " + name + "  : it cannot be opened");
    return false;
  }
  // The detection leaves the reader before the first recognised record.
  const MeritFormat format = detect_data_format(data);
  if (format == MeritFormat::kUnknown) {
    report_unused_file(print, "File  " + name + "  is skipped");
    return false;
  }

  const MeritRecordCounts before = run.counts;
  std::int32_t announced[kAnnouncedSatellites];
  int announced_count = 0;
  bool first_of_file = true;
  MeritObservation o;
  for (;;) {
    const MeritRecordStatus status = read_merit_record(format, data, run.counts, o);
    if (status == MeritRecordStatus::kEndOfFile) break;
    if (status == MeritRecordStatus::kSkipped) continue;

    accumulate_statistics(run.n + 1, o.epoch, o.station, o.indicators, run.statistics, run.print);

    // The data epoch is taken as UTC whatever its time scale field says.
    double tt_minus_utc = 0.0;
    tt_minus_utc_days(o.epoch, tt_minus_utc);
    o.day_fraction = o.day_fraction + tt_minus_utc;
    const double epoch_tt = o.mjd_day + o.day_fraction;

    ++run.n;
    if (run.n <= kObservationCapacity) {
      run.epochs[static_cast<std::size_t>(run.n - 1)] = epoch_tt;
      run.record_numbers[static_cast<std::size_t>(run.n - 1)] = run.n;
    }
    run.first_epoch = std::min(run.first_epoch, epoch_tt);
    run.last_epoch = std::max(run.last_epoch, epoch_tt);

    if (first_of_file) {
      print.say("the Name of file with Observations is  " + left_in(name, std::max(kPrintedNameWidth, name.size())));
      first_of_file = false;
    }
    // Each satellite of the file is announced once; its correction comes
    // from the table, 0 for a satellite the table does not list.
    float correction = 0.0f;
    const bool in_table = centre_of_mass_correction(o.satellite, correction);
    const bool announced_before =
        std::find(announced, announced + announced_count, o.satellite) != announced + announced_count;
    if (!announced_before && announced_count < kAnnouncedSatellites) {
      announced[announced_count++] = o.satellite;
      report_line(print, "You make deal with Observations of the Satellite  : " + fmt_i(o.satellite, 7));
      screen().line("");
      if (!in_table) {
        report_line(print, "Satellite" + fmt_i(o.satellite, 8) +
                               "  is not in the table of centre-of-mass corrections : no correction");
      }
    }
    if (o.centre_of_mass_indicator == 1) o.range = o.range + correction;

    if (station_listed(stations, o.station)) {
      run.known.add(o.station);
    } else {
      run.unknown.add(o.station);
    }

    if (run.n <= kObservationCapacity) {
      ObservationRecord record;
      record.epoch_mjd_tt = epoch_tt;
      record.mjd_day = o.mjd_day;
      record.day_fraction = o.day_fraction;
      record.range_m = o.range;
      record.station = o.station;
      record.wavelength_angstrom = o.wavelength;
      record.refraction_indicator = o.refraction_indicator;
      record.pressure_0p1mbar = o.pressure;
      record.humidity_percent = o.humidity;
      record.temperature_0p1k = o.temperature;
      const RecordBuilder bytes = encode_observation_record(record);
      scratch.write(run.n, bytes);
    }
  }
  data.close();

  MeritRecordCounts of_file;
  of_file.accepted = run.counts.accepted - before.accepted;
  of_file.unreadable = run.counts.unreadable - before.unreadable;
  of_file.without_key = run.counts.without_key - before.without_key;
  const std::string skipped = skipped_records_line(of_file);
  if (!skipped.empty()) {
    // The line carries its own leading blank.
    screen().line(skipped);
    if (print.is_open()) print.line(skipped);
  }
  if (of_file.accepted == 0) report_line(print, "File  " + name + "  gives no Observations");
  return true;
}

// The line that says the list of data files ended without the answer "N"
// (an empty answer, or the end of the input): a cut list of answers would
// otherwise give a run over part of the data with nothing said.
void report_list_end(ListingFile& print, const char* how, int files_read) {
  report_line(print, std::string(how) + " : the list of data files ends here," + fmt_i(files_read, 3) +
                         (files_read == 1 ? " data file read" : " data files read"));
}

// The dialogue: data file after data file, until an answer other than Y to
// "continue ?" or the end of the keyboard input.
void read_data_files(Keyboard& keyboard, const StationTable& stations, DirectRecordFile& scratch, RunTables& run) {
  ListingFile& print = run.print.file;
  int files_read = 0;
  for (;;) {
    screen().say("attention");
    std::string name;
    if (!ask(keyboard, "input , please , a Name of File with the Observations  ", name)) {
      report_list_end(print, "end of the input", files_read);
      return;
    }
    const ComputingStage stage("reading the observations of " + control_bytes_as_blanks(trim(name)));
    if (read_data_file(trim(name), stations, scratch, run)) ++files_read;
    std::string answer;
    if (!ask(keyboard, "continue ?  Y or N   ", answer)) {
      report_list_end(print, "end of the input", files_read);
      return;
    }
    // Any answer but Y ends the list; only an empty one is said.
    const std::string a = trim(answer);
    if (a.empty()) report_list_end(print, "no answer", files_read);
    if (a.empty() || (a[0] != 'Y' && a[0] != 'y')) return;
  }
}

// Sorted observations from ZEKE.TMP into ZEKE.DAT, 1000 records at a time.
void write_observation_file(std::int32_t count, const std::vector<std::int32_t>& record_numbers,
                            DirectRecordFile& scratch, const std::string& file_name) {
  SequentialRecordFile out;
  out.create(file_name, WriteMode::kDirect);
  std::vector<std::uint8_t> batch(static_cast<std::size_t>(kSortBatchRecords) * kObservationRecordBytes);
  for (std::int32_t k0 = 0; k0 < count; k0 += kSortBatchRecords) {
    const std::int32_t size = std::min(kSortBatchRecords, count - k0);
    for (std::int32_t k = 0; k < size; ++k) {
      const std::int32_t number = record_numbers[static_cast<std::size_t>(k0 + k)];
      if (!scratch.read(number, &batch[static_cast<std::size_t>(k) * kObservationRecordBytes])) {
        throw_file_error("read", scratch.name(), "record " + std::to_string(number) + " is missing");
      }
    }
    for (std::int32_t k = 0; k < size; ++k)
      out.write(&batch[static_cast<std::size_t>(k) * kObservationRecordBytes], kObservationRecordBytes);
  }
  out.close();
}

// Names (columns 72-80) of the station records of STNQAW.KTB in the order
// the station file reader takes them; returns the number of station records
// in the file (also those beyond the table), -1 without the file.
int read_station_names(std::string (&names)[kStationCapacity]) {
  TextReader reader;
  if (!reader.open(kStationFileName)) return -1;
  std::string line;
  if (!reader.read_line(line)) return 0;
  int count = 0;
  while (reader.read_line(line)) {
    if (is_blank_line(line)) continue;
    ++count;
    if (count <= kStationCapacity) names[count - 1] = left_in(line.size() > 71 ? line.substr(71) : "", 9);
  }
  return count;
}

}  // namespace

bool ask(Keyboard& keyboard, std::string_view prompt, std::string& answer) {
  stop_if_interrupted();
  screen().prompt(prompt);
  answer.clear();
  if (!std::getline(keyboard.input, answer)) {
    answer.clear();
    // Nothing typed: close the prompt's line for what follows.
    screen().line(" ");
    // A stop signal ends the wait for the keyboard: the run stops here.
    stop_if_interrupted();
    return false;
  }
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (keyboard.echo_answers) screen().line(" " + answer);
  return true;
}

bool is_run_file_name(const std::string& name) {
  std::string n = trim(name);
  while (n.compare(0, 2, "./") == 0) n.erase(0, 2);
  if (n.find('/') != std::string::npos) return false;
  const std::string u = upper(n);
  return u == upper(kObservationScratchFileName) || u == upper(kObservationFileName) ||
         u == upper(kDetectionScratchFileName);
}

bool centre_of_mass_correction(std::int32_t satellite, float& correction_m) {
  for (const CentreOfMassEntry& e : kCentreOfMassTable) {
    if (e.satellite == satellite) {
      correction_m = e.correction_m;
      return true;
    }
  }
  correction_m = 0.0f;
  return false;
}

void shell_sort_epochs(std::int32_t n, double* epochs, std::int32_t* record_numbers) {
  if (n <= 1) return;
  // 1-based views of the tables.
  double* e = epochs - 1;
  std::int32_t* r = record_numbers - 1;
  std::int32_t h = 1;
  if (n / 9 > 1) {
    do {
      h = 3 * h + 1;
    } while (n / 9 > h);
  }
  do {
    for (std::int32_t i = h + 1; i <= n; ++i) {
      for (std::int32_t j = i - h; j >= 1 && e[j + h] < e[j]; j -= h) {
        std::swap(e[j], e[j + h]);
        std::swap(r[j], r[j + h]);
      }
    }
    h /= 3;
  } while (h >= 1);
}

void data_span_days(const double& first_epoch, const double& last_epoch, double& start_mjd, double& end_mjd) {
  start_mjd = first_epoch - std::fmod(first_epoch, 1.0);
  end_mjd = last_epoch - std::fmod(last_epoch, 1.0) + 1.0;
}

StationTranslation translate_station_epoch(const double& start_mjd, const double& end_mjd, ListingFile& report,
                                           const std::string& moved_file) {
  if (!file_exists_nocase(kStationVelocityFileName)) {
    report_line(report, kNoVelocityFileLine);
    return StationTranslation::kNoVelocityFile;
  }

  std::int32_t old_epoch = 0;
  try {
    if (!read_station_file_epoch(old_epoch)) {
      report_line(report, "no File  STNQAW.KTB  : the coordinates are not translated");
      return StationTranslation::kNoStationFile;
    }
  } catch (const FileError& error) {
    report_line(report, std::string(error.what()) + " : the coordinates are not translated");
    return StationTranslation::kNoEpoch;
  }
  if (old_epoch < kEarliestStationEpoch || old_epoch > kLatestStationEpoch) {
    report_line(report, "STNQAW.KTB : epoch" + fmt_i(old_epoch, 7) +
                            " of the title line is not plausible : the coordinates are not translated");
    return StationTranslation::kNoEpoch;
  }

  std::string names[kStationCapacity];
  const int records_in_file = read_station_names(names);
  if (records_in_file < 0) {
    report_line(report, "no File  STNQAW.KTB  : the coordinates are not translated");
    return StationTranslation::kNoStationFile;
  }
  if (records_in_file > kStationCapacity) {
    report_line(report, "STNQAW.KTB holds " + std::to_string(records_in_file) + " stations, more than " +
                            std::to_string(kStationCapacity) + " : the coordinates are not translated");
    return StationTranslation::kTooManyStations;
  }
  auto stations = std::make_unique<StationTable>();
  if (!read_station_file(*stations, StationFields::kCoordinatesAndFlags)) {
    report_line(report, "no File  STNQAW.KTB  : the coordinates are not translated");
    return StationTranslation::kNoStationFile;
  }
  auto velocities = std::make_unique<StationVelocityTable>();
  if (!read_station_velocity_file(*velocities, StationVelocityFields::kVelocities)) {
    report_line(report, kNoVelocityFileLine);
    return StationTranslation::kNoVelocityFile;
  }

  const double middle_epoch = (start_mjd + end_mjd) / 2.0;
  const double years = (middle_epoch - old_epoch) / kDaysPerYear;
  for (int i = 1; i <= stations->count; ++i) {
    StationRecord& s = stations->station(i);
    s.name = names[i - 1];
    for (int k = 1; k <= velocities->count; ++k) {
      const StationVelocityRecord& v = velocities->station(k);
      if (v.number != s.number) continue;
      s.x_m = s.x_m + v.velocity_m_per_year[0] * years;
      s.y_m = s.y_m + v.velocity_m_per_year[1] * years;
      s.z_m = s.z_m + v.velocity_m_per_year[2] * years;
      if (!is_blank_line(v.name)) s.name = v.name;
      break;
    }
  }
  // The user's coordinates as read stay beside the new file as STNQAW.BAK.
  const std::string title = obsprep_station_title(static_cast<std::int32_t>(middle_epoch), old_epoch);
  if (moved_file == kStationFileName) {
    keep_previous_version(kStationFileName);
    write_station_file(title, *stations, StationLineForm::kWithName);
  } else {
    // A work file of the run's own, written in place.
    TextWriter moved;
    moved.open(moved_file, WriteMode::kDirect);
    for (const std::string& line : station_file_lines(title, *stations, StationLineForm::kWithName)) moved.line(line);
    moved.close();
  }
  return StationTranslation::kMoved;
}

void obsprep_main(std::istream& keyboard_input, bool echo_answers) {
  Keyboard keyboard{keyboard_input, echo_answers};
  ScratchFiles scratch_files;
  scratch_files.add(kObservationScratchFileName);
  scratch_files.add(kTermCopyFileName);
  scratch_files.add(kSortedTermFileName);

  // A name that two files answer to (zekth.dat and ZEKTH.DAT) ends the run
  // here, before ZEKE.DAT, zekchap.dat or the print file is written, not at
  // the step that reads the file.
  for (const char* input : {kStationFileName, kBlockTermFileName, kStationVelocityFileName}) {
    (void)file_exists_nocase(input);
  }
  // A missing station file ends the run before any file is touched (exit
  // code 1, as every missing input).
  if (!file_exists_nocase(kStationFileName)) stop_for_missing_input(kNoStationFileLine, kStationFileHint);

  // Every name the run writes is tried before its first change (the
  // print file's name comes from the date of the first observation: it is
  // tried when that is read, before any result is written).
  std::vector<RunOutput> outputs = {{kObservationScratchFileName, OutputWrite::kRemovedFirst},
                                    {kTermCopyFileName, OutputWrite::kRemovedFirst},
                                    {kSortedTermFileName, OutputWrite::kInPlace},
                                    {kObservationFileName, OutputWrite::kReplaced},
                                    {kBlockFileName, OutputWrite::kReplaced}};
  if (file_exists_nocase(kStationVelocityFileName)) {
    outputs.push_back({kStationFileName, OutputWrite::kReplaced});
    outputs.push_back({backup_name(kStationFileName), OutputWrite::kReplaced});
  }
  check_run_outputs(outputs);

  // The results of the run, written under work names and committed
  // together at its end: a run that stops before (a stop, a stop signal, a
  // file error) leaves ZEKE.DAT, zekchap.dat and STNQAW.KTB as they were.
  // In the commit the old ZEKE.DAT goes first and the new one takes its
  // name last: killed (kill -9) inside the commit, the run leaves no
  // ZEKE.DAT, and ZEKL refuses to run on what is there ("run obsprep
  // first"); the rerun of obsprep moves STNQAW.KTB again by at most half
  // a day of velocity.
  RunResults results;
  results.deletion(kObservationFileName);
  const std::string block_file = results.result(kBlockFileName, RunResults::Unwritten::kDeleteOld);
  results.backup_before(kStationFileName);
  const std::string moved_stations = results.result(kStationFileName, RunResults::Unwritten::kKeepOld);
  const std::string observation_file = results.result(kObservationFileName);

  if (file_exists_nocase(kObservationScratchFileName)) {
    screen().say("  old file  ZEKE.TMP  is erased");
    delete_file_nocase(kObservationScratchFileName);
  }
  DirectRecordFile scratch;
  scratch.create(kObservationScratchFileName, kObservationRecordBytes);

  auto stations = std::make_unique<StationTable>();
  if (!read_station_file(*stations, StationFields::kCoordinates)) {
    stop_for_missing_input(kNoStationFileLine, kStationFileHint);
  }
  screen().line("");

  auto run = std::make_unique<RunTables>();
  ListingFile& print = run->print.file;
  // The print file is made at the first observation read; a run stopped
  // from then on (a stop signal at a prompt or while the results are
  // computed, a file error, a damaged ITRF93RV.KTB) says so in its last
  // line.
  run_noting_stops(print, "obsprep", [&] {
    read_data_files(keyboard, *stations, scratch, *run);

    ComputingStage stage("counting the observations of the data files");
    const std::int32_t n = run->n;
    report_line(print, "there are  " + fmt_i(n, 5) + "  Observations in Interval");
    std::int32_t per_day = 0;
    if (n > 0) {
      const std::string span = fmt_x(15) + "from  " + fmt_f(run->first_epoch, 8, 2) + "  to  " +
                               fmt_f(run->last_epoch, 8, 2) + "  in MJD";
      screen().line(span);
      if (print.is_open()) print.line(span);
      per_day = n / static_cast<std::int32_t>(run->last_epoch - run->first_epoch + 1.1);
    }
    if (n > kObservationCapacity) {
      report_line(print, "more than " + std::to_string(kObservationCapacity) + " Observations : " +
                             std::to_string(n - kObservationCapacity) + " read after the " +
                             std::to_string(kObservationCapacity) + "th are not in ZEKE.DAT");
    }

    if (run->unknown.count > 0) {
      report_station_list(print, run->unknown);
      report_line(print, "with the unknown Coordinates  :");
      report_station_lines(print, run->unknown);
      if (run->unknown.observations_beyond > 0) {
        report_line(print, std::to_string(run->unknown.observations_beyond) +
                               " Observations on further Stations with unknown Coordinates are not listed");
      }
    }
    if (run->known.count == 0) {
      if (print.is_open()) {
        print.say("  no Observations in this Case");
        print.close();
      }
      stop_program("  no Observations in this Case");
    }
    report_station_list(print, run->known);
    report_station_lines(print, run->known);

    stage.move_on("sorting the observations of the data files into ZEKE.DAT");
    const std::int32_t sorted = std::min(n, kObservationCapacity);
    shell_sort_epochs(sorted, run->epochs.data(), run->record_numbers.data());
    write_observation_file(sorted, run->record_numbers, scratch, observation_file);
    scratch.close(false);

    stage.move_on("computing the summary diagnostic of the observations");
    print_summary_diagnostics(run->statistics, print);

    double start = 0.0;
    double end = 0.0;
    data_span_days(run->first_epoch, run->last_epoch, start, end);
    if (per_day > kDenseObservationsPerDay) {
      auto buffer = std::make_unique<TermBuffer>();
      stage.move_on("generating the Chebyshev blocks of the terms of zekth.dat over the span of the data");
      generate_chebyshev_block_file(start, end, kBlockStepDays, *buffer, print, screen(), block_file);
    }

    stage.move_on(
        "moving the station coordinates of STNQAW.KTB to the middle epoch of the data with the velocities of "
        "ITRF93RV.KTB");
    translate_station_epoch(start, end, print, moved_stations);

    // zekchap.dat of other data goes with the commit.
    if (!results.written(kBlockFileName) && file_exists_nocase(kBlockFileName)) {
      screen().say("  old file  zekchap.dat  is erased");
    }
    results.commit();
  });
  print.close();
}

}  // namespace slr
