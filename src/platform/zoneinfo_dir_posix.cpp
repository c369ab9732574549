// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/zoneinfo_dir.h"

#include <cstdlib>
#include <filesystem>

namespace kr29 {

std::string ZoneInfoDirectory()
{
    // An empty TZDIR counts as unset and falls through to the system folder.
    if (const char* dir = std::getenv("TZDIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    // Empty when that folder is missing or cannot be checked.
    return std::filesystem::is_directory("/usr/share/zoneinfo", ec) ? "/usr/share/zoneinfo" : "";
}

}  // namespace kr29
