// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
#include <sddl.h>

#include "platform/running_mark.h"

namespace kr29 {

// A named mutex the installer looks for; the system closes the handle when the
// process ends, however it ends.
//
// Its DACL lets everyone SYNCHRONIZE and nothing more: the installer, elevated
// with an administrator's credentials or run from another account, opens it for
// just that, while the default DACL (this user and SYSTEM) would deny it; and no
// one else can change the mark or its DACL.
//
// Opened for SYNCHRONIZE alone too, so a second instance of the program (or
// kr29.exe beside the window) opens the mark the first one made rather than
// being refused the full access CreateMutexW asks for.
void MarkProgramRunning()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100000;;;WD)", SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        descriptor = nullptr;  // then the default DACL: the installer still sees it in this account
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    ::CreateMutexExW(&attributes, kRunningMarkName, 0, SYNCHRONIZE);
    ::LocalFree(descriptor);
}

}  // namespace kr29
