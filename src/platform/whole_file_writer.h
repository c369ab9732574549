// SPDX-License-Identifier: GPL-3.0-or-later
// Every file a user keeps (a log, a track image, the converted files, the day
// files, a report, a state file) is written whole or not at all: the bytes go
// to a new file with a name of its own beside the target, which is flushed to
// the disk and renamed over the target in one step, and the folder is flushed
// after it. Until then, and whenever a step fails, the target keeps what it
// held, and the temporary file goes.
//
// The new file keeps what the user set on the old one: its permissions (and
// its owner and group where we may set them; on Windows its ACL), and the
// temporary is never readable by more accounts than the target while it is
// written. A symbolic link in the target's place is written through: the
// file it leads to is replaced and the link stays.
#pragma once

#include <cstdio>
#include <string>

namespace kr29 {

// The temporary files end so ("log.sbp.3f9a1c.part"): one left by a run that
// was stopped (Ctrl+C, a crash) is known by it.
constexpr char kTemporaryFileSuffix[] = ".part";

class WholeFileWriter {
public:
    WholeFileWriter() = default;
    ~WholeFileWriter();  // discards what was not committed
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Creates the temporary file beside path (beside the file a symbolic link
    // at path leads to), open for reading and writing. Refused (false, with
    // the reason in error) when something other than a file is there: a
    // directory, a named pipe, a device; and when the folder takes no new
    // file ("cannot write beside PATH: the folder is read-only").
    bool Open(const std::string& path, std::string& error);

    // The temporary file (null unless open) and its name, for writers that
    // seek and read back what they wrote.
    std::FILE* File() const { return file_; }
    const std::string& TemporaryName() const { return temporary_; }
    // The file Commit replaces: path, or where its links lead.
    const std::string& TargetName() const { return path_; }

    // Closes the temporary file, which stays, for another program to write by
    // its name (GPSBabel); Commit then flushes what that program wrote.
    bool HandOver(std::string& error);

    // Writes size bytes at the file's position; false (and the reason in
    // error) when not all of them went.
    bool Write(const void* data, std::size_t size, std::string& error);

    // Flushes the temporary to the disk, gives it the target's permissions,
    // closes it and renames it over the target, then flushes the folder. False
    // with the reason in error when a step fails: the target then keeps what it
    // held and the temporary is gone. A folder that cannot be flushed after the
    // rename is a failure too, though the new file is in place: a power cut
    // could still bring back the old one.
    // FolderFlush::Later leaves the folder's flush to the caller (SyncFolder),
    // for many files written into one folder: until then a power cut may bring
    // back a target's old contents, whole, never a mix.
    enum class FolderFlush { Now, Later };
    bool Commit(std::string& error, FolderFlush flush = FolderFlush::Now);

    // Closes and removes the temporary file; the target is left alone.
    void Discard();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool handedOver_ = false;
};

// For a program that ends at once (a second Ctrl+C), without unwinding:
// removes the temporary file of every writer that has one. Makes system calls
// only, so a signal handler may call it; the program must end right after.
// (At std::exit the same happens by itself.)
void RemoveTemporariesAtOnce();

// Why nothing may be written at path, or empty when a file may: something
// other than a file or a symbolic link in its place (a directory, a named
// pipe, a device) is refused by every writer, as opening a pipe would wait
// for a reader. (WholeFileWriter asks it of where the links lead.)
std::string OutputTargetProblem(const std::string& path);

// Where the symbolic links at path lead: the file a write to path replaces
// (path itself when it is no link). Empty with error set for a loop of links.
std::string FileBehindLinks(const std::string& path, std::string& error);

// Replaces path's contents by text through a WholeFileWriter. False with
// error set ("PATH: reason") when any step fails; path then keeps what it held.
bool ReplaceFileContents(const std::string& path, const std::string& text, std::string& error);

}  // namespace kr29
