// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/trace_file.h"

namespace kr29 {

std::FILE* OpenTraceFileForWriting(const std::string& path, std::string& error)
{
    // O_NONBLOCK keeps the open from waiting for a named pipe's reader, and O_NOFOLLOW refuses a
    // link as the last name; there is no O_TRUNC, so nothing is emptied before the check below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int code = errno;
        // ELOOP: a link in the file's place; ENXIO: a named pipe nobody reads.
        error = code == ELOOP   ? "a link, not a regular file"
                : code == ENXIO ? "not a regular file"
                                : std::strerror(code);
        return nullptr;
    }
    struct stat st {};
    // fstat looks at the object the descriptor really opened, not whatever the name points to by
    // now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Blocking is restored only after the file is emptied, so later writes wait normally; errno is
    // that of whichever call failed.
    if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // From here the stream owns fd, and closing the stream closes it.
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace kr29
