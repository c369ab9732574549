// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system's half of WholeFileWriter (whole_file_writer_posix.cpp,
// whole_file_writer_win32.cpp): a file made anew under a name nobody holds,
// given what the user set on the file it replaces, and the rename that puts
// it in place.
#pragma once

#include <cstdio>
#include <string>

namespace kr29::whole_file_os {

// Creates name, which must not exist yet, beside target, open for reading and
// writing in binary mode, readable by no more accounts than target is (when
// target exists). Null when it cannot: taken tells whether the name was in use
// (try another), error gives the reason.
std::FILE* CreateNewFile(const std::string& name, const std::string& target, bool& taken, std::string& error);

// Flushes the temporary file name (open as file, or closed when file is null:
// another program wrote it) to the disk and gives it target's permissions,
// owner and group as far as we may. False with the system's reason in error.
bool FinishFile(std::FILE* file, const std::string& name, const std::string& target, std::string& error);

// Renames temporary over target in one step (moved tells whether it was) and,
// with flushFolder, writes the rename through to the disk. False with the
// system's reason in error when either fails.
bool MoveOver(const std::string& temporary, const std::string& target, bool flushFolder, std::string& error,
              bool& moved);

// Removes the file name with one system call and nothing else: a signal
// handler calls it. Whether it went is not told.
void RemoveAtOnce(const char* name);

}  // namespace kr29::whole_file_os
