// SPDX-License-Identifier: GPL-3.0-or-later
// Holds the programs' running mark as a program of another account shows it to
// an installer: there, but not to be opened, as another account's default DACL
// denies an installer elevated with an administrator's credentials. Here the
// mark belongs to SYSTEM and its DACL is empty: Wine, where this runs, lets its
// owner (or a group of the owner's) open anything it owns, and lets a program
// name another owner (Windows asks a privilege for that). tools/test-windows.sh
// checks that the installer and the uninstaller take it for a running program.
// Prints "held" once it holds the mark, and holds it until its input ends.
#include <windows.h>
#include <sddl.h>

#include <cstdio>

#include "platform/running_mark.h"

int main()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYD:", SDDL_REVISION_1, &descriptor, nullptr)) {
        std::fprintf(stderr, "foreign_mark: no security descriptor (error %lu)\n", ::GetLastError());
        return 1;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE mark = ::CreateMutexW(&attributes, FALSE, kr29::kRunningMarkName);
    if (mark == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "foreign_mark: cannot make the mark (error %lu)\n", ::GetLastError());
        return 1;
    }
    // The check itself: this program may not open the mark it made.
    if (const HANDLE opened = ::OpenMutexW(SYNCHRONIZE, FALSE, kr29::kRunningMarkName)) {
        ::CloseHandle(opened);
        std::fprintf(stderr, "foreign_mark: the mark can be opened, it shows no foreign one\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    ::CloseHandle(mark);
    ::LocalFree(descriptor);
    return 0;
}
