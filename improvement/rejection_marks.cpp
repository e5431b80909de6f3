#include "improvement/rejection_marks.hpp"

#include <exception>
#include <limits>
#include <string>

#include "record_files/fortran_format.hpp"
#include "record_files/interruption.hpp"

namespace slr {

namespace {

constexpr int kRejectedOffset = -10000;

int rejected_station_field(std::int16_t station) { return kRejectedOffset - static_cast<int>(station); }

}  // namespace

void RejectionMarks::mark(DirectRecordFile& file, std::int32_t record, PredictionRecordBytes& bytes,
                          std::int16_t station) {
  const int marked = rejected_station_field(station);
  if (marked < std::numeric_limits<std::int16_t>::min()) return;  // no station of the suite gets here
  put_i16(bytes.data(), 88, static_cast<std::int16_t>(marked));
  write_prediction_file_record(file, record, bytes);
  marks_.push_back({record, station});
}

std::int32_t RejectionMarks::undo(DirectRecordFile& file) {
  std::int32_t restored = 0;
  PredictionRecordBytes bytes;
  // Latest first, so that the list shrinks only by what is put back.
  while (!marks_.empty()) {
    const Mark m = marks_.back();
    if (read_prediction_file_record(file, m.record, bytes) && station_field(bytes) == rejected_station_field(m.station)) {
      put_i16(bytes.data(), 88, m.station);
      write_prediction_file_record(file, m.record, bytes);
      ++restored;
    }
    marks_.pop_back();
  }
  file.flush();
  return restored;
}

void ProvisionalRejectionMarks::undo() {
  settled_ = true;
  if (marks_.count() == 0 || !file_.is_open()) return;
  // Put back whole: a stop signal waits until every mark is out.
  const InterruptionDeferred whole;
  const std::int32_t restored = marks_.undo(file_);
  const std::string line = format_line(
      "(1X,I6,' points this run marked rejected in ZEKL.DAT are unmarked: the run did not complete')", {restored});
  console_.line(line);
  if (listing_.is_open()) listing_.line(line);
}

ProvisionalRejectionMarks::~ProvisionalRejectionMarks() {
  if (settled_) return;
  try {
    undo();
  } catch (const std::exception& e) {
    // The stop that unwinds the run is the message that counts; this one
    // says what could not be mended.
    console_.line(std::string(" the rejection marks of this run could not be taken out of ZEKL.DAT: ") + e.what());
  } catch (...) {
  }
}

}  // namespace slr
