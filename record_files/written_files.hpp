// Opening a file of the working directory for writing.
//
// Every file a program writes in place (listings, scratch files, the
// temporary of a file replaced whole, a file updated record by record)
// is opened here, so that a write never leaves the file it names:
//  - a symbolic link at the name is not followed (it could lead into
//    another file of the directory, out of it, or to nothing, where the
//    write would create a file elsewhere);
//  - a FIFO, device, socket or directory at the name is not opened for
//    writing (a FIFO would hold the run until a reader comes);
//  - a regular file that has more than one name (a hard link: the folder
//    copied with `cp -al` for a backup) is never written into, since the
//    other name's contents would change with it. The name is given a file
//    of its own instead and the other name keeps its bytes: a file written
//    from its start (kCreate) is made anew at the name, a file written at
//    its end (kAppend) or record by record in place (ZEKL.DAT with its
//    rejection marks, through make_file_of_its_own) is first copied under
//    a temporary name in the same directory that is renamed over the name.
// The refusal is one line: "<operation> ZEKL.PRT: is a symbolic link, and
// a file is not written through a link: remove the link".
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace slr {

enum class WriteOpen {
  kCreate,  // created when missing, emptied when it exists; read and write.
            // A file with another name: the name gets a new empty file.
  kAppend,  // created when missing, lines added at its end. A file with
            // another name: the name gets a copy of its own first.
  kUpdate,  // an existing file read and rewritten in place. A file with
            // another name is refused (try_open_for_update tells it apart).
  kLock,    // the lock file: created when missing, never written; found
            // only as a regular file of one name, since every program of
            // the directory must lock the same file (a second name, which
            // another directory may share, is refused).
};

// The stream of `path` opened as `how` says, or nullptr with the reason in
// `refusal` (a link, a file that is not regular, another name, or the
// system's text of the error).
std::FILE* try_open_for_writing(const std::string& path, WriteOpen how, std::string& refusal);

// The same; a refusal is the FileError "<operation> <shown>: <reason>".
std::FILE* open_for_writing(const std::string& path, WriteOpen how, const std::string& operation,
                            const std::string& shown);

// kUpdate, telling a file that is refused only because it has another name
// apart: then `shared` is true (the caller reads it, and gives it a file of
// its own with make_file_of_its_own before its first write into it).
std::FILE* try_open_for_update(const std::string& path, std::string& refusal, bool& shared);

// Gives the name `path` of a regular file that has other names (hard
// links) a file of its own with the same bytes and permissions: a copy
// under a temporary name in the same directory, flushed to disk and
// renamed over `path`, the directory flushed. The other names keep the
// file as it was. Nothing happens to a file of one name. Returns "" or the
// reason nothing could be done (the name then still shares the file; a
// partial copy is removed).
std::string make_file_of_its_own(const std::string& path);

// Creates `path` as an empty regular file (a placeholder that a safe
// writer replaces later) when nothing stands there; an existing regular
// file is left as it is (nothing is written into it). Nothing is followed
// or opened but a regular file: a link, FIFO, device or socket at the name
// is the FileError "create <path>: <reason>". A directory there is left for
// the writer that follows, whose replacement refuses it naming the file.
void create_empty_file(const std::string& path);

// Why a file is not written in place at an entry of status `st` (from
// lstat): "is a symbolic link, ...: remove the link", "is a FIFO, not a
// regular file, and is not written"; "" for a regular file.
std::string refusal_of_entry(const struct stat& st);

// "a character device", "a FIFO", "a socket", "a directory", "a block
// device", "a special file": what a non-regular entry is, for messages.
std::string kind_of_entry(const struct stat& st);

}  // namespace slr
