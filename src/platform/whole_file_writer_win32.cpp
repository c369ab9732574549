// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "base/win32_text.h"
#include "platform/whole_file_writer_os.h"

namespace kr29::whole_file_os {

namespace {

// Not in every SDK's headers.
#ifndef REPLACEFILE_IGNORE_ACL_ERRORS
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004
#endif

// A virus scanner or the search indexer that has just opened the file lets it
// go within a moment: a rename it refuses is tried again for this long.
constexpr ULONGLONG kBusyRetryMs = 2000;
constexpr DWORD kBusyPauseMs = 50;

bool IsBusy(DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_UNABLE_TO_REMOVE_REPLACED || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The target's access rules (its DACL), for the temporary: readable by no
// more accounts than the target while it is written. Empty when the target
// has none to give (it does not exist, or its file system keeps no ACLs).
std::vector<unsigned char> TargetSecurity(const std::wstring& target)
{
    DWORD needed = 0;
    ::GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<unsigned char> descriptor(needed);
    if (!::GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
        return {};
    return descriptor;
}

}  // namespace

std::FILE* CreateNewFile(const std::string& name, const std::string& target, bool& taken, std::string& error)
{
    const std::wstring wide = WideFromUtf8(name);
    std::vector<unsigned char> descriptor = TargetSecurity(WideFromUtf8(target));
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor.empty() ? nullptr : descriptor.data();
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             descriptor.empty() ? nullptr : &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        // The file itself may be writable, but it is replaced, never written in place.
        if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT)
            error = "cannot write beside " + target + ": the folder is read-only";
        else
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

bool FinishFile(std::FILE* file, const std::string& name, const std::string& /*target*/, std::string& error)
{
    // The target's ACL and attributes come with ReplaceFileW.
    HANDLE h = INVALID_HANDLE_VALUE;
    if (file != nullptr) {
        h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    } else {
        // Another program wrote it by name: opened again only to flush it.
        h = ::CreateFileW(WideFromUtf8(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = Win32ErrorText(::GetLastError());
        return false;
    }
    const bool flushed = ::FlushFileBuffers(h) != 0;
    if (!flushed) error = Win32ErrorText(::GetLastError());
    if (file == nullptr) ::CloseHandle(h);
    return flushed;
}

bool MoveOver(const std::string& temporary, const std::string& target, bool flushFolder, std::string& error,
              bool& moved)
{
    // Full paths: ReplaceFileW takes the folder from the names it is given, and
    // a bare file name gives it none (Wine then fails with "The directory name
    // is invalid").
    const std::wstring from = FullPath(WideFromUtf8(temporary));
    const std::wstring to = FullPath(WideFromUtf8(target));
    const ULONGLONG deadline = ::GetTickCount64() + kBusyRetryMs;
    bool replaced = false;
    for (;;) {
        // ReplaceFileW keeps what the user set on the target (its ACL, its
        // attributes); MoveFileExW would give it the temporary's inherited ACL.
        // A new target is simply renamed, written through before the call returns.
        const bool replacing = ::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (replacing) {
            replaced = ::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                                      nullptr) != 0;
            moved = replaced;
        } else {
            moved = ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }
        if (moved) break;
        const DWORD code = ::GetLastError();
        // The target went between the look and the replace: renamed next round.
        const bool targetGone = replacing && code == ERROR_FILE_NOT_FOUND &&
                                ::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES;
        if ((!IsBusy(code) && !targetGone) || ::GetTickCount64() >= deadline) {
            error = Win32ErrorText(code);
            return false;
        }
        ::Sleep(kBusyPauseMs);
    }
    if (!replaced || !flushFolder) return true;
    // ReplaceFileW does not write through: the replaced file's entry goes to
    // the disk with a flush of the file under its new name. (NTFS logs the
    // folder's entries itself.)
    HANDLE h = ::CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = h != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h) != 0;
    const DWORD code = ::GetLastError();
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!flushed) error = "the folder " + FolderOf(target) + " could not be flushed to the disk: " + Win32ErrorText(code);
    return flushed;
}

void RemoveAtOnce(const char* name)
{
    // On the stack: the console's handler thread calls this while another
    // thread may hold the C library's locks.
    wchar_t wide[4096];
    if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 4096) > 0) ::DeleteFileW(wide);
}

}  // namespace kr29::whole_file_os
