// The files of one run as a whole: every name the run will write is tried
// before its first change, and the result files are committed together at
// its end.
//
// A run that could only find out after its work that one of its names is
// unusable (a directory at the protocol's name) would stop with part of
// its files replaced and the rest old; a run stopped between writing two
// results would leave one new beside one old (a new eclipse list beside
// the old prediction file). check_run_outputs refuses such a run before it
// changes anything; RunResults writes the results under work names and
// gives them their names in one stretch at the end.
#pragma once

#include <string>
#include <vector>

namespace slr {

// How the writer of a name treats it.
enum class OutputWrite {
  // Written under its own name (listings, print files, protocols, scratch
  // files): a symbolic link, a directory, FIFO, device or socket there is
  // refused; a missing file is created in its directory.
  kInPlace,
  // Changed where it stands (the rejection marks ZEKLQAW writes into the
  // ZEKL.DAT it reads): refused as for kInPlace, with the writer's
  // operation ("write ZEKL.DAT: is a symbolic link, ...").
  kChangedInPlace,
  // As kInPlace, but a regular file (or a link to one) at the name is
  // deleted first, the link with it (a scratch file an earlier run left).
  kRemovedFirst,
  // Written under a temporary name in its directory and renamed over the
  // name (result files, user files, their .BAK copies): a directory, FIFO,
  // device or socket there (also behind a symbolic link) is refused; a
  // link to a regular file or to nothing gives way.
  kReplaced,
  // Replaced as above, but made first as an empty file of its own when no
  // regular file answers to the name (the failed-fit copies of ZEKLQAW):
  // then a link (also one to nothing) is refused as for kInPlace.
  kMadeThenReplaced,
};

struct RunOutput {
  std::string name;
  OutputWrite how = OutputWrite::kReplaced;
};

// Tries every name of `outputs` (matched without regard to case) by the
// rules its writer applies, and creates, opens or changes nothing: the
// first name refused ends the run with the writer's FileError
//   "create 01039530.r05: is a directory, not a regular file, and is not written"
//   "replace ZEK.SAT: is a FIFO, not a regular file, and is not replaced"
// or the error of a directory in which the file cannot be made ("create
// ZEKL.PRT: Permission denied"). Called before the run's first change and
// before its long computation, so that a refusal leaves every file as it
// was.
void check_run_outputs(const std::vector<RunOutput>& outputs);

// The result files of one run, written under work names (new files of the
// run's own, ".NAME.pid.part~" beside the name) and committed together by
// commit(), in the order the steps were added. A run that ends before the
// commit (a stop, a file error, a stop signal) leaves every result as it
// was: the destructor deletes the work files. A kill -9 cannot be stopped;
// its work files are removed by the next run (remove_stale_temporaries),
// and each program orders its steps so that a kill inside the commit
// leaves a state its next run recognises (see the program).
class RunResults {
 public:
  RunResults() = default;
  RunResults(const RunResults&) = delete;
  RunResults& operator=(const RunResults&) = delete;
  ~RunResults();

  // What the commit does with a result whose work file the run did not write.
  enum class Unwritten {
    kKeepOld,    // the old file stays (SHAD.MOM of a run without eclipses)
    kDeleteOld,  // the old file goes: it belongs to other data (zekchap.dat)
  };
  // A step: `target` takes the contents of its work file. Returns the work
  // name for the writer (written in place, as a scratch file is).
  std::string result(const std::string& target, Unwritten unwritten = Unwritten::kDeleteOld);
  // A step, added before the result step of `name`: the present contents
  // of the user file `name` are kept as NAME.BAK (keep_previous_version),
  // when the result for `name` was written.
  void backup_before(const std::string& name);
  // A step: `name` goes (an input the run used up).
  void deletion(const std::string& name);

  // Whether the work file of `target` was written (exists now).
  bool written(const std::string& target) const;

  // The steps, in their order, as one stretch that a stop signal does not
  // split (the signal is acted upon after it). Each step is a safe point
  // "commit" of its file name for the probe of tests (interruption.hpp).
  // Throws FileError when a step fails; the steps before it stand.
  void commit();

 private:
  enum class Kind { kResult, kBackup, kDeletion };
  struct Step {
    Kind kind;
    std::string name;  // the target, the user file or the file to delete
    std::string work;  // kResult: the work file
    Unwritten unwritten = Unwritten::kDeleteOld;
  };
  const Step* result_step(const std::string& target) const;
  std::vector<Step> steps_;
  bool committed_ = false;
};

}  // namespace slr
