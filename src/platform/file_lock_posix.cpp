// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_lock.h"

namespace kr29 {
namespace {

std::string ErrorText(const std::string& what, int code)
{
    return what + ": " + std::generic_category().message(code);
}

}  // namespace

FileLock::~FileLock() { Unlock(); }

bool FileLock::Lock(const std::string& path, std::string& error, const std::function<void()>& whileHeld)
{
    Unlock();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = ErrorText(path, errno);
        return false;
    }
    // flock, not fcntl: its lock belongs to this open file, so two threads of
    // one station exclude each other as two stations do.
    while (::flock(fd, whileHeld ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && whileHeld) {
            whileHeld();
            continue;
        }
        error = ErrorText(path, errno);
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void FileLock::Unlock()
{
    if (handle_ < 0) return;
    // Closing the file lets the lock go.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

bool SyncFolder(const std::string& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

bool SyncFile(std::FILE* file) { return file != nullptr && ::fsync(::fileno(file)) == 0; }

}  // namespace kr29
