// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>

#include "platform/work_folder.h"

namespace kr29 {

std::filesystem::path DocumentsFolder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return std::filesystem::path(home) / "Documents";
}

bool AvoidsProgramFolder() { return false; }

}  // namespace kr29
