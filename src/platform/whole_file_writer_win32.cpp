// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "base/win32_text.h"
#include "platform/whole_file_writer_os.h"

namespace kr29::whole_file_os {

std::FILE* CreateNewFile(const std::string& name, bool& taken, std::string& error)
{
    const std::wstring wide = WideFromUtf8(name);
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = Win32ErrorText(code);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd == -1) {
        error = "cannot open " + name;
        ::CloseHandle(h);
        ::DeleteFileW(wide.c_str());
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "w+b");
    if (file == nullptr) {
        error = "cannot open " + name;
        ::_close(fd);
        ::DeleteFileW(wide.c_str());
    }
    return file;
}

bool MoveOver(const std::string& temporary, const std::string& target, bool /*flushFolder*/, std::string& error)
{
    // The rename is written through before the call returns; NTFS logs the
    // folder's entries itself.
    if (!::MoveFileExW(WideFromUtf8(temporary).c_str(), WideFromUtf8(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = Win32ErrorText(::GetLastError());
        return false;
    }
    return true;
}

}  // namespace kr29::whole_file_os
