// SPDX-License-Identifier: GPL-3.0-or-later
// What files that must survive a crash need from the operating system (one
// file per OS: file_lock_posix.cpp, file_lock_win32.cpp): an exclusive lock
// that two programs on one machine respect, and flushes to the disk. A file
// replaced in one step is whole_file_writer.h's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace kr29 {

// Holds an exclusive lock on a lock file (created when missing) until it goes.
// Lock waits for another holder, in this process or another, to let go.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False with error set when the lock file cannot be opened or locked.
    // With whileHeld, the lock is tried again and again while another holder
    // has it, whileHeld running between the tries (it waits a little, and may
    // end the program on Ctrl+C), instead of one wait nothing can interrupt.
    bool Lock(const std::string& path, std::string& error, const std::function<void()>& whileHeld = {});
    void Unlock();

private:
    std::intptr_t handle_ = -1;
};

// Flushes an open file's data to the disk, after std::fflush.
bool SyncFile(std::FILE* file);

// Flushes a folder's entries (a rename or a new file in it) to the disk where
// the OS allows it; true where it does not (Windows writes renames through).
bool SyncFolder(const std::string& folder);

}  // namespace kr29
