// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/work_folder.h"

namespace kr29 {

std::filesystem::path DocumentsFolder()
{
    // Freed below whether or not the call succeeds; CoTaskMemFree takes a null pointer too.
    PWSTR folder = nullptr;
    std::filesystem::path result;
    // KF_FLAG_CREATE makes the folder when it is missing; on failure the path stays empty.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &folder)))
        result = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    return result;
}

bool AvoidsProgramFolder() { return true; }

}  // namespace kr29
