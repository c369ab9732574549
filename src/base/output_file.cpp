// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/output_file.h"
#include "base/file_names.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kr29 {

void RemoveOldOutput(const std::string& path)
{
    std::error_code ec;
    // symlink_status judges a link itself rather than its target, so only the link is removed.
    // When the status cannot be read, the type is none and nothing is removed.
    const auto type = std::filesystem::symlink_status(PathOf(path), ec).type();
    if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink)
        std::filesystem::remove(PathOf(path), ec);
}

OutputFile::OutputFile(const std::string& path) : path_(path)
{
    // Whatever else is in the way (a directory, a pipe) stays, and is refused
    // here: opening a pipe would wait for a reader.
    RemoveOldOutput(path);
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(PathOf(path), ec).type();
    // Anything still present after removal is refused. This includes a regular file or link whose
    // removal failed. An unknown status (none) goes on to the open, which reports its own failure.
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
        error_ = "not a regular file";
        return;
    }
    file_ = OpenFile(path, "wb");
    // errno is read right after the failed open, before any other call can change it.
    if (!file_) error_ = std::strerror(errno);
}

OutputFile::~OutputFile()
{
    if (file_) std::fclose(file_);
}

void OutputFile::Write(std::string_view text)
{
    // Once error_ is set, later text is dropped, so the reported reason stays the first one.
    if (!file_ || !error_.empty() || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) error_ = std::strerror(errno);
}

std::string OutputFile::Close()
{
    if (file_) {
        // fclose can fail while flushing buffered bytes; that failure counts only when nothing
        // failed earlier. Setting file_ to null keeps the destructor from closing it twice.
        if (std::fclose(file_) != 0 && error_.empty()) error_ = std::strerror(errno);
        file_ = nullptr;
    }
    return error_.empty() ? std::string() : "Cannot write " + path_ + ": " + error_;
}

}  // namespace kr29
