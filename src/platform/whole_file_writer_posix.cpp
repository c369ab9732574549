// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_lock.h"
#include "platform/whole_file_writer_os.h"

namespace kr29::whole_file_os {

std::FILE* CreateNewFile(const std::string& name, bool& taken, std::string& error)
{
    // 0666 less the umask: the file gets the rights a plain fopen would give it.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        taken = errno == EEXIST;
        error = std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(name.c_str());
    }
    return file;
}

bool MoveOver(const std::string& temporary, const std::string& target, bool flushFolder, std::string& error)
{
    // rename replaces a symbolic link in target's place, not what it points to.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The rename itself lives in the folder: flush that too, or a power cut
    // could bring the old contents back.
    if (!flushFolder) return true;
    const std::size_t slash = target.rfind('/');
    SyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
    return true;
}

}  // namespace kr29::whole_file_os
