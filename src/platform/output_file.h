// SPDX-License-Identifier: GPL-3.0-or-later
// Files the conversions write: written whole (a WholeFileWriter), failures
// kept for the report.
#pragma once

#include <string>
#include <string_view>

#include "platform/whole_file_writer.h"

namespace kr29 {

// One output file. What was at its name stays until Close has the new file
// complete on the disk; a symbolic link in its place is then replaced, not
// written through, and anything else there (a directory, a pipe) is refused.
// The first failure is kept.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes nothing more once a write has failed.
    void Write(std::string_view text);
    // Puts the file in place. Empty when every byte reached it, else
    // "Cannot write PATH: reason", and what was at PATH is still there.
    std::string Close();

private:
    std::string path_;
    WholeFileWriter writer_;
    std::string error_;
};

}  // namespace kr29
