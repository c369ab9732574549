// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system's half of WholeFileWriter (whole_file_writer_posix.cpp,
// whole_file_writer_win32.cpp): a file made anew under a name nobody holds,
// and the rename that puts it in place.
#pragma once

#include <cstdio>
#include <string>

namespace kr29::whole_file_os {

// Creates name, which must not exist yet, open for reading and writing in
// binary mode. Null when it cannot: taken tells whether the name was in use
// (try another), error gives the reason.
std::FILE* CreateNewFile(const std::string& name, bool& taken, std::string& error);

// Renames temporary over target in one step (a file or a symbolic link in
// target's place is replaced) and, with flushFolder, writes the rename through
// to the disk (Windows always writes it through).
bool MoveOver(const std::string& temporary, const std::string& target, bool flushFolder, std::string& error);

}  // namespace kr29::whole_file_os
