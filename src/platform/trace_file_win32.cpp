// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "base/win32_text.h"
#include "platform/trace_file.h"

namespace kr29 {

std::FILE* OpenTraceFileForWriting(const std::string& path, std::string& error)
{
    // Shared as fopen shares a file. FILE_FLAG_OPEN_REPARSE_POINT: a link (or
    // junction) is opened itself, not what it points to, and then refused below.
    const HANDLE handle =
        ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // OPEN_ALWAYS makes the file when missing and keeps its contents when present, so nothing is
    // lost before the checks below.
    if (handle == INVALID_HANDLE_VALUE) {
        error = Win32ErrorText(::GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_TYPE_DISK refuses pipes and devices; the attributes refuse a link or junction opened as
    // itself, and a directory.
    const bool file = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) != 0 &&
                      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!file) {
        error = "not a regular file";
        ::CloseHandle(handle);
        return nullptr;
    }
    // A new handle's position is zero, so setting the end there empties the file, only now that it
    // is known to be a regular one.
    if (::SetEndOfFile(handle) == 0) {
        error = Win32ErrorText(::GetLastError());
        ::CloseHandle(handle);
        return nullptr;
    }
    // Once this succeeds the descriptor owns the handle, and closing fd closes the handle too.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = "cannot open the file";
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, "wb");
    if (stream == nullptr) {
        error = "cannot open the file";
        ::_close(fd);
    }
    return stream;
}

}  // namespace kr29
