// The numbered names NAME.B01 ... NAME.B99 beside a NAME.BAK: where a
// NAME.BAK that still holds elements the user needs goes when a run would
// otherwise replace it. A file is only ever moved or copied to a free
// numbered name, never over one, so what a numbered name holds stays there.
#pragma once

#include <optional>
#include <string>

namespace slr {

// First and last numbered name tried.
inline constexpr int kFirstNumberedBackup = 1, kLastNumberedBackup = 99;

// NAME.BAK -> NAME.Bnn (n = 1..99, two digits; a directory part kept).
std::string numbered_backup_name(const std::string& backup, int number);

// The first NAME.Bnn (n from 01 to 99; NAME the part of `backup` before
// its extension) at which no entry of any kind stands in the working
// directory (a dangling link and a directory take a name as well as a file
// does), under any case of the name; nothing when all are taken. Throws
// FileError when the working directory cannot be listed.
std::optional<std::string> first_free_numbered_name(const std::string& backup);

}  // namespace slr
