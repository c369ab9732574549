// SPDX-License-Identifier: GPL-3.0-or-later
// Files the conversions write: created anew, failures kept for the report.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kr29 {

// Removes what an earlier run left at path: a regular file or a symbolic link
// (the link itself, never what it points to). Anything else stays.
void RemoveOldOutput(const std::string& path);

// One output file, created anew after RemoveOldOutput, so that a link in its
// place is replaced and not written through. The first failure is kept.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes nothing more once a write has failed.
    void Write(std::string_view text);
    // Empty when every byte reached the file, else "Cannot write PATH: reason".
    std::string Close();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::string error_;
};

}  // namespace kr29
