// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_names.h"

namespace kr29 {

// char8_t text is UTF-8 on every OS: std::filesystem converts it to the native
// encoding (UTF-16 on Windows) instead of going through the ANSI code page.
std::filesystem::path PathOf(std::string_view utf8Name)
{
    return std::filesystem::path(std::u8string(utf8Name.begin(), utf8Name.end()));
}

std::string TextOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace kr29
