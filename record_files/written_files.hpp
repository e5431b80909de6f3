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
//  - a regular file that has more than one name (a hard link) is not
//    written into, since the other name's contents would change with it.
// The refusal is one line: "<operation> ZEKL.PRT: is a symbolic link, and
// a file is not written through a link: remove the link".
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace slr {

enum class WriteOpen {
  kCreate,  // created when missing, emptied when it exists; read and write
  kAppend,  // created when missing, lines added at its end
  kUpdate,  // an existing file read and rewritten in place
};

// The stream of `path` opened as `how` says, or nullptr with the reason in
// `refusal` (a link, a file that is not regular, another name, or the
// system's text of the error).
std::FILE* try_open_for_writing(const std::string& path, WriteOpen how, std::string& refusal);

// The same; a refusal is the FileError "<operation> <shown>: <reason>".
std::FILE* open_for_writing(const std::string& path, WriteOpen how, const std::string& operation,
                            const std::string& shown);

// Creates `path` as an empty regular file (a placeholder that a safe
// writer replaces later) when nothing stands there; an existing regular
// file of one name is left as it is. Nothing is followed or opened but a
// regular file: a link, FIFO, device or socket at the name is the
// FileError "create <path>: <reason>". A directory there is left for the
// writer that follows, whose replacement refuses it naming the file.
void create_empty_file(const std::string& path);

// "a character device", "a FIFO", "a socket", "a directory", "a block
// device", "a special file": what a non-regular entry is, for messages.
std::string kind_of_entry(const struct stat& st);

}  // namespace slr
