// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/whole_file_writer_os.h"

namespace kr29::whole_file_os {

namespace {

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write replaces, when there is one.
bool StatTarget(const std::string& target, struct stat& st)
{
    return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The target's owner, group and permissions on fd, as far as we may set them:
// an ordinary user keeps the group when a member of it, and the permissions
// always; set-user-ID and set-group-ID only go with the owner.
bool KeepOwnerAndMode(int fd, const struct stat& target, std::string& error)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        error = std::strerror(errno);
        return false;
    }
    mode_t mode = target.st_mode & 07777;
    if (own.st_uid != target.st_uid || own.st_gid != target.st_gid) {
        if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
            mode &= 0777;
            if (own.st_gid != target.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), target.st_gid);
        }
    }
    if (::fchmod(fd, mode) != 0) {
        error = std::string("cannot give it the permissions of the file it replaces: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::FILE* CreateNewFile(const std::string& name, const std::string& target, bool& taken, std::string& error)
{
    // A new file gets what a plain fopen would give it (0666 less the umask).
    // One that replaces a file is no more readable than that file until it is
    // complete (only its owner, and only when the owner may read the target),
    // and gets the target's permissions before the rename.
    struct stat st {};
    const mode_t mode = StatTarget(target, st) ? ((st.st_mode & S_IRUSR) | S_IWUSR) : 0666;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const int code = errno;
        taken = code == EEXIST;
        // The file itself may be writable, but it is replaced, never written in place.
        if ((code == EACCES || code == EROFS || code == EPERM) && ::access(FolderOf(target).c_str(), W_OK) != 0)
            error = "cannot write beside " + target + ": the folder is read-only";
        else
            error = std::strerror(code);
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

bool FinishFile(std::FILE* file, const std::string& name, const std::string& target, std::string& error)
{
    // Another program wrote it by name: opened again only to flush it and set its rights.
    const int fd = file != nullptr ? ::fileno(file) : ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = !StatTarget(target, st) || KeepOwnerAndMode(fd, st, error);
    if (ok && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (file == nullptr) ::close(fd);
    return ok;
}

bool MoveOver(const std::string& temporary, const std::string& target, bool flushFolder, std::string& error,
              bool& moved)
{
    moved = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!moved) {
        error = std::strerror(errno);
        return false;
    }
    // The rename itself lives in the folder: flush that too, or a power cut
    // could bring the old contents back.
    if (!flushFolder) return true;
    const std::string folder = FolderOf(target);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file system that has nothing to flush for a folder says EINVAL.
    const bool flushed = dir >= 0 && (::fsync(dir) == 0 || errno == EINVAL);
    const int code = errno;
    if (dir >= 0) ::close(dir);
    if (!flushed) error = "the folder " + folder + " could not be flushed to the disk: " + std::strerror(code);
    return flushed;
}

void RemoveAtOnce(const char* name) { ::unlink(name); }

}  // namespace kr29::whole_file_os
