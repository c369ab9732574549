// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host_name.h"

#include <windows.h>

#include "base/win32_text.h"

namespace kr29 {

std::string HostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer's length in characters and comes back as the name's length without its
    // terminator.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return Utf8FromWide(std::wstring_view(name, size));
}

}  // namespace kr29
