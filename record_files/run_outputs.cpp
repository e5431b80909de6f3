#include "record_files/run_outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"
#include "record_files/interruption.hpp"
#include "record_files/written_files.hpp"

namespace slr {

namespace {

// The directory part of `path` ("." when it has none).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file (or the temporary of one) can be made in the directory of `target`.
void check_directory_takes_files(const std::string& operation, const std::string& target) {
  const std::string dir = directory_of(target);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    throw_file_error(operation, target,
                     std::string("no file can be made in the directory ") + dir + ": " + std::strerror(errno));
  }
}

void check_in_place(const std::string& name, const std::string& operation = "create") {
  const std::string target = name_for_create(name, operation);
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    // Created by the writer.
    check_directory_takes_files(operation, target);
    return;
  }
  if (!S_ISREG(st.st_mode)) throw_file_error(operation, target, refusal_of_entry(st));
  if (::access(target.c_str(), W_OK) != 0) throw_file_error(operation, target, std::strerror(errno));
}

void check_replaced(const std::string& name) {
  const std::string operation = "replace";
  const std::string target = name_for_replace(name, operation);
  // The temporary is made beside it and renamed over it.
  check_directory_takes_files(operation, target);
}

}  // namespace

void check_run_outputs(const std::vector<RunOutput>& outputs) {
  for (const RunOutput& output : outputs) {
    switch (output.how) {
      case OutputWrite::kInPlace:
        check_in_place(output.name);
        break;
      case OutputWrite::kChangedInPlace:
        check_in_place(output.name, "write");
        break;
      case OutputWrite::kRemovedFirst:
        if (!file_exists_nocase(output.name)) check_in_place(output.name);
        break;
      case OutputWrite::kReplaced:
        check_replaced(output.name);
        break;
      case OutputWrite::kMadeThenReplaced:
        if (!file_exists_nocase(output.name)) check_in_place(output.name);
        check_replaced(output.name);
        break;
    }
  }
}

RunResults::~RunResults() {
  if (committed_) return;
  for (const Step& step : steps_) {
    if (step.kind == Kind::kResult) std::remove(step.work.c_str());
  }
}

std::string RunResults::result(const std::string& target, Unwritten unwritten) {
  Step step{Kind::kResult, target, temporary_name_for(target), unwritten};
  // A work file of an earlier run of this process number is no file of ours.
  std::remove(step.work.c_str());
  steps_.push_back(step);
  return steps_.back().work;
}

void RunResults::backup_before(const std::string& name) { steps_.push_back(Step{Kind::kBackup, name, "", {}}); }

void RunResults::deletion(const std::string& name) { steps_.push_back(Step{Kind::kDeletion, name, "", {}}); }

const RunResults::Step* RunResults::result_step(const std::string& target) const {
  for (const Step& step : steps_) {
    if (step.kind == Kind::kResult && step.name == target) return &step;
  }
  return nullptr;
}

bool RunResults::written(const std::string& target) const {
  const Step* step = result_step(target);
  struct stat st;
  return step != nullptr && ::lstat(step->work.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RunResults::commit() {
  const InterruptionDeferred whole;
  for (const Step& step : steps_) {
    // A safe point that does nothing here (the stretch is deferred) but
    // lets a test stop the run at each step as a kill -9 would.
    file_safe_point("commit", step.name);
    switch (step.kind) {
      case Kind::kResult:
        if (written(step.name)) {
          commit_file(step.work, step.name);
        } else if (step.unwritten == Unwritten::kDeleteOld) {
          delete_file_nocase(step.name);
        }
        break;
      case Kind::kBackup:
        if (written(step.name)) keep_previous_version(step.name);
        break;
      case Kind::kDeletion:
        delete_file_nocase(step.name);
        break;
    }
  }
  committed_ = true;
}

}  // namespace slr
