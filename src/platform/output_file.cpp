// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/output_file.h"

namespace kr29 {

OutputFile::OutputFile(const std::string& path) : path_(path) { writer_.Open(path, error_); }

void OutputFile::Write(std::string_view text)
{
    if (!error_.empty() || text.empty()) return;
    // A failed write drops the partial file at once, and the kept error stops every later write.
    if (!writer_.Write(text.data(), text.size(), error_)) writer_.Discard();
}

std::string OutputFile::Close()
{
    // Commits only when no write failed and a file is still open; Discard then runs either way.
    if (error_.empty() && writer_.File() != nullptr) writer_.Commit(error_);
    writer_.Discard();
    return error_.empty() ? std::string() : "Cannot write " + path_ + ": " + error_;
}

}  // namespace kr29
