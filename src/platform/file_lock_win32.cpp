// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// After windows.h.
#include <io.h>

#include "base/win32_text.h"
#include "platform/file_lock.h"

namespace kr29 {
namespace {

std::string ErrorText(const std::string& what, DWORD code) { return what + ": " + Win32ErrorText(code); }

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileLock::~FileLock() { Unlock(); }

bool FileLock::Lock(const std::string& path, std::string& error, const std::function<void()>& whileHeld)
{
    Unlock();
    HANDLE h = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrorText(path, ::GetLastError());
        return false;
    }
    // A lock belongs to its handle: two threads of one station exclude each
    // other as two stations do.
    const DWORD flags = whileHeld ? LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY : LOCKFILE_EXCLUSIVE_LOCK;
    for (;;) {
        OVERLAPPED whole{};
        if (::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole)) break;
        if (whileHeld && ::GetLastError() == ERROR_LOCK_VIOLATION) {
            whileHeld();
            continue;
        }
        error = ErrorText(path, ::GetLastError());
        ::CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void FileLock::Unlock()
{
    if (handle_ == -1) return;
    OVERLAPPED whole{};
    ::UnlockFileEx(HandleOf(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(HandleOf(handle_));
    handle_ = -1;
}

bool ReplaceFileContents(const std::string& path, const std::string& text, std::string& error)
{
    const std::string temp = path + ".tmp";
    HANDLE h = ::CreateFileW(WideFromUtf8(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrorText(temp, ::GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && ::FlushFileBuffers(h);
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        error = ErrorText(temp, code);
        return false;
    }
    if (!::MoveFileExW(WideFromUtf8(temp).c_str(), WideFromUtf8(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ErrorText(path, ::GetLastError());
        return false;
    }
    return true;
}

// A folder cannot be opened for flushing without backup rights; NTFS logs its
// entries itself.
bool SyncFolder(const std::string&) { return true; }

bool SyncFile(std::FILE* file)
{
    if (file == nullptr) return false;
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    return h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h);
}

}  // namespace kr29
