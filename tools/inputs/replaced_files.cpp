// Where make_elements keeps the versions of ZEKINIT.DAT and ZEK.SAT it
// replaces.
#include "replaced_files.hpp"

#include "improvement/improvement_outputs.hpp"
#include "record_files/errors.hpp"
#include "record_files/file_names.hpp"

namespace slr::example {

ReplacedFile plan_replacement(const std::string& name, bool after_failed_fit) {
  ReplacedFile file;
  file.name = name;
  // The name itself must take a regular file (a folder or FIFO there is
  // refused here, also when no file answers to it): the other file of the
  // pair is not yet kept as its NAME.BAK.
  (void)name_for_replace(name);
  file.present = find_file_nocase(name);
  if (!file.present) return file;
  // NAME.BAK must take a regular file: refused here, before any change.
  file.backup = name_for_replace(backup_name(name));
  file.present_backup = find_file_nocase(file.backup);
  file.failed_series = after_failed_fit && file.present_backup && holds_failed_fit_elements(name);
  if (file.failed_series) {
    // The copies that mark the fresh start as of the series must take
    // regular files as well.
    (void)name_for_replace(failed_fit_copy_name(name));
    (void)name_for_replace(pending_failed_fit_copy_name(name));
  }
  if (file.present_backup) {
    const std::optional<std::string> numbered = first_free_numbered_name(backup_name(name));
    if (!numbered) {
      stop_program(numbered_backup_name(backup_name(name), kFirstNumberedBackup) + " to " +
                   numbered_backup_name(backup_name(name), kLastNumberedBackup) + " are all taken: " + *file.present +
                   " is not replaced, so that " + *file.present_backup +
                   " keeps its contents; move the numbered copies you no longer need elsewhere");
    }
    file.numbered = *numbered;
  }
  return file;
}

void keep_replaced_versions(const ReplacedFile& file) {
  if (!file.present) return;
  if (file.failed_series) {
    if (first_free_numbered_name(backup_name(file.name)) != file.numbered)
      throw_file_error("copy", file.numbered, "the name was taken while make_elements ran; nothing is copied there");
    keep_backup_copy(*file.present, file.numbered);
    return;
  }
  if (file.present_backup) {
    // The numbered name was free when the plan was made; a name taken
    // since is not overwritten.
    if (first_free_numbered_name(backup_name(file.name)) != file.numbered)
      throw_file_error("rename", file.numbered, "the name was taken while make_elements ran; nothing is moved there");
    rename_over(*file.present_backup, file.numbered);
  }
  keep_backup_copy(*file.present, file.backup);
}

void write_replacement(const ReplacedFile& file, const std::function<void(const std::string&)>& write) {
  if (file.failed_series) {
    write_failed_series_file(file.name, write);
  } else {
    write(file.name);
  }
}

void take_back_replacement(const ReplacedFile& file, bool replaced) {
  try {
    if (file.failed_series) {
      // The file may be replaced before NAME.FLD is: both get the copy's
      // contents back, whatever the point of the stop.
      if (find_file_nocase(file.numbered)) {
        keep_backup_copy(file.numbered, file.name);
        keep_backup_copy(file.numbered, failed_fit_copy_name(file.name));
        delete_file_nocase(pending_failed_fit_copy_name(file.name));
        delete_file_nocase(file.numbered);
      }
      return;
    }
    if (!file.present) {
      if (replaced) delete_file_nocase(file.name);
      return;
    }
    if (replaced) keep_backup_copy(file.backup, file.name);
    if (file.present_backup && find_file_nocase(file.numbered)) rename_over(file.numbered, *file.present_backup);
  } catch (...) {
    // What is left stays under the names the line of the failure gave.
  }
}

std::string replacement_line(const ReplacedFile& file) {
  if (!file.present) return "";
  if (file.failed_series)
    return *file.present + " replaced: the previous " + *file.present + ", a failed fit's elements, is kept as " +
           file.numbered + "; " + *file.present_backup + " keeps the elements from before the failed fits";
  std::string line = *file.present + " replaced: the previous " + *file.present + " is kept as " + file.backup;
  if (file.present_backup) line += ", the previous " + file.backup + " as " + file.numbered;
  return line;
}

}  // namespace slr::example
