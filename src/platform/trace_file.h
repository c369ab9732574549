// SPDX-License-Identifier: GPL-3.0-or-later
// A file written as it goes (a trace of the line), in a folder others may
// write to: opened without following a link and without waiting for a named
// pipe's reader, then checked to be a regular file before it is emptied. A
// link or a pipe put in its place after any check before the open is refused,
// never written through.
#pragma once

#include <cstdio>
#include <string>

namespace kr29 {

// One file per OS: trace_file_posix.cpp, trace_file_win32.cpp. path is UTF-8;
// the file is made when missing, emptied when it is there. Null with the
// reason in error when path is a link, or anything but a regular file.
std::FILE* OpenTraceFileForWriting(const std::string& path, std::string& error);

}  // namespace kr29
