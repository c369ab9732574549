// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/whole_file.h"
#include "base/file_names.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

namespace kr29 {

namespace {
struct FileCloser {
    // This deleter lets unique_ptr close the file on every early return in LoadWholeFile.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

bool ExistsButNotRegularFile(const std::string& fileName)
{
    using std::filesystem::file_type;
    std::error_code ec;
    const file_type type = std::filesystem::status(PathOf(fileName), ec).type();
    // status follows links, so a link to a regular file counts as regular. A status that cannot be
    // read (none) does not block; the open then reports the failure.
    return type != file_type::regular && type != file_type::not_found && type != file_type::none;
}

int LoadWholeFile(const std::string& fileName, std::vector<std::uint8_t>& buffer, bool* longerThanLimit)
{
    // Both outputs are reset first, so every failing return leaves an empty buffer and the flag
    // false.
    buffer.clear();
    if (longerThanLimit) *longerThanLimit = false;

    if (ExistsButNotRegularFile(fileName)) return kLoadNotRegularFile;

    std::unique_ptr<std::FILE, FileCloser> file(OpenFile(fileName, "rb"));
    if (!file) return kLoadCannotOpen;

    if (std::fseek(file.get(), 0, SEEK_END) != 0) return kLoadNothingRead;
    const long length = std::ftell(file.get());
    // The size comes from seeking to the end. If ftell returns -1 or the seek back fails, nothing
    // is read.
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return kLoadNothingRead;
    // The size is clamped to the limit: a 10 MiB file gives 8388608, a 100-byte file gives 100.
    const std::size_t size = static_cast<unsigned long>(length) > kWholeFileLimit
                                 ? kWholeFileLimit
                                 : static_cast<std::size_t>(length);

    // An allocation failure reports nothing read instead of throwing to the caller.
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        buffer.clear();
        return kLoadNothingRead;
    }
    // A zero size skips fread. got can fall short of size, for example if the file shrank since
    // ftell, so the buffer is cut down to got.
    const std::size_t got = size == 0 ? 0 : std::fread(buffer.data(), 1, size, file.get());
    if (std::ferror(file.get())) {
        buffer.clear();
        return kLoadNothingRead;
    }
    buffer.resize(got);
    if (got == 0) return kLoadNothingRead;

    // Only a read of exactly the limit probes one more byte. EOF there means the file was exactly
    // 8 MiB; any byte means more was left unread.
    if (longerThanLimit && got == kWholeFileLimit) *longerThanLimit = std::fgetc(file.get()) != EOF;
    return kLoadOk;
}

std::string LoadProblemText(const std::string& fileName, int result)
{
    // Only this result gets a line, as the caller's own message covers the others.
    if (result == kLoadNotRegularFile) return fileName + " is not a regular file";
    return {};
}

void AddLoadProblemLine(Frontend& ui, const std::string& fileName, int result)
{
    if (const std::string problem = LoadProblemText(fileName, result); !problem.empty()) ui.AddProgressLine(problem);
}

}  // namespace kr29
