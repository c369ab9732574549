// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/zoneinfo_dir.h"

#include <cstdlib>

namespace kr29 {

// Windows keeps no TZif files: a zone name works only where the user points
// TZDIR at a copy of the zoneinfo folder. Offsets always work.
std::string ZoneInfoDirectory()
{
    if (const char* dir = std::getenv("TZDIR"); dir != nullptr && *dir != '\0') return dir;
    return {};
}

}  // namespace kr29
