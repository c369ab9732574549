// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_names.h"

namespace kr29 {

// The UTF-8 bytes go to fopen unchanged, because POSIX file names are byte strings.
std::FILE* OpenFile(const std::string& utf8Name, const char* mode) { return std::fopen(utf8Name.c_str(), mode); }

}  // namespace kr29
