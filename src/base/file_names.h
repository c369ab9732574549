// SPDX-License-Identifier: GPL-3.0-or-later
// File names are UTF-8 text everywhere in the program. These hand them to the
// operating system: on Windows through its wide-character API, so a folder or
// a user name with letters beyond ASCII works; on POSIX as the bytes they are.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kr29 {

std::filesystem::path PathOf(std::string_view utf8Name);
// The UTF-8 text of a path (generic separators are kept as the path has them).
std::string TextOf(const std::filesystem::path& path);
// std::fopen for a UTF-8 name (one file per OS: file_open_posix.cpp, _win32.cpp).
std::FILE* OpenFile(const std::string& utf8Name, const char* mode);

}  // namespace kr29
