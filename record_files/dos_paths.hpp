// Drive-letter paths of the DOS file system the programs name
// ("d:\EphJpl\EphemAll.jpl", the JPL ephemeris of lusfit) mapped onto this
// file system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace slr {

// The existing regular file that a DOS path names, or nothing:
// 1. its file name part (after the last '\' or '/', and after a drive
//    "x:") in the working directory, matched without regard to case;
// 2. otherwise the whole path below `root` with the drive letter as a
//    top-level directory ("d:\EphJpl\EphemAll.jpl" -> <root>d/EphJpl/EphemAll.jpl),
//    every component matched without regard to case; a path without a
//    drive letter is taken below `root` as it stands when it starts with a
//    separator, else relative to the working directory.
// Two or more entries that answer to one component (EphemAll.jpl and
// EPHEMALL.JPL) end the search with a FileError naming them all.
// Both '\' and '/' separate components. `root` ends with '/'; it is "/"
// except in tests.
std::optional<std::string> map_dos_path(const std::string& dos_path, const std::string& root = "/");

// The places map_dos_path looks in, as paths of this file system: the file
// name part in the working directory (its absolute path), then the whole
// path ("d:\EphJpl\EphemAll.jpl" -> /d/EphJpl/EphemAll.jpl; a path without
// a drive letter below `root` or the working directory), once when both are
// one. Nothing for a path without a name.
std::vector<std::string> dos_path_places(const std::string& dos_path, const std::string& root = "/");

// The detail of the file error for a DOS path that names no file: "no such
// file (looked for /home/me/run/EphemAll.jpl and /d/EphJpl/EphemAll.jpl,
// each name in any case)".
std::string dos_path_not_found(const std::string& dos_path, const std::string& root = "/");

}  // namespace slr
