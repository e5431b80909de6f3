// The rejection marks a run of ZEKLQAW sets in the prediction file ZEKL.DAT
// (station field rewritten as -10000 - station). They are written at once,
// as the later passes and the scan of the next interval read them, but they
// stand only when the run completes: a run that ends without doing its job
// (a stop, a failed fit, a file error) puts back every station field it
// changed, so that ZEKL.DAT holds the marks it found and a rerun sees every
// point the failed run took away.
#pragma once

#include <cstdint>
#include <vector>

#include "prediction/prediction_file.hpp"
#include "record_files/console.hpp"
#include "record_files/direct_record_file.hpp"

namespace slr {

class RejectionMarks {
 public:
  // Marks record `record` rejected in `file`: its station field (now
  // `station`) becomes -10000 - station in `bytes` and in the file, every
  // other byte as it was. The mark is remembered.
  void mark(DirectRecordFile& file, std::int32_t record, PredictionRecordBytes& bytes, std::int16_t station);
  // Puts the station field of every remembered record back in `file` (a
  // record whose field no longer holds the run's mark is left alone) and
  // forgets the marks; returns the number of records put back.
  std::int32_t undo(DirectRecordFile& file);
  // Marks set and not undone.
  std::int32_t count() const { return static_cast<std::int32_t>(marks_.size()); }

 private:
  struct Mark {
    std::int32_t record;
    std::int16_t station;  // as found
  };
  std::vector<Mark> marks_;
};

// Holds the marks of a run as provisional: destroyed before keep() (a stop
// or a file error unwinding the run), it undoes them in the still open
// `file` and says so on the console and in the listing; it never throws.
class ProvisionalRejectionMarks {
 public:
  ProvisionalRejectionMarks(RejectionMarks& marks, DirectRecordFile& file, Console& console, ListingFile& listing)
      : marks_(marks), file_(file), console_(console), listing_(listing) {}
  ProvisionalRejectionMarks(const ProvisionalRejectionMarks&) = delete;
  ProvisionalRejectionMarks& operator=(const ProvisionalRejectionMarks&) = delete;
  ~ProvisionalRejectionMarks();

  // The run completed: its marks stand.
  void keep() { settled_ = true; }
  // The run did not do its job but ends in order (a failed fit): the marks
  // are undone now, while the file is open. Throws FileError.
  void undo();

 private:
  RejectionMarks& marks_;
  DirectRecordFile& file_;
  Console& console_;
  ListingFile& listing_;
  bool settled_ = false;
};

}  // namespace slr
