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
