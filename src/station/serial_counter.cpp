// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/serial_counter.h"

#include <cerrno>
#include <cstdio>

#include "device/identity.h"
#include "base/file_names.h"
#include "platform/file_lock.h"
#include "platform/whole_file_writer.h"

namespace kr29 {
namespace {

// Reads the whole file; false when it exists but cannot be read. A missing file reads as empty.
bool ReadCounterFile(const std::string& path, bool& exists, std::string& text, std::string& error)
{
    // A missing file (errno ENOENT) is not an error: exists stays false and text empty, so
    // NextLocked starts from start_. Any other failure to open is reported and stops the take.
    text.clear();
    std::FILE* file = OpenFile(path, "rb");
    exists = file != nullptr;
    if (file == nullptr) {
        if (errno == ENOENT) return true;
        error = path + ": cannot be read";
        return false;
    }
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 4096) text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = path + ": cannot be read";
    return !failed;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::uint32_t> ParseCounterText(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    // Ten digits is the most a 32-bit value can have. Ten-digit values are summed in 64 bits, so
    // they cannot overflow before the check below; for example, "4294967296" passes here and is
    // refused there.
    if (begin == end || end - begin > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

SerialCounter::SerialCounter(std::string path, std::uint32_t start) : path_(std::move(path)), start_(start) {}

std::optional<std::uint32_t> SerialCounter::NextLocked(std::string& error)
{
    bool exists = false;
    std::string text;
    if (!ReadCounterFile(path_, exists, text, error)) return std::nullopt;
    // The next number is the larger of start_ and the recorded one. With start 1000, a file
    // holding "1200\n" gives 1200, while "900" gives 1000.
    std::uint32_t next = start_;
    if (exists) {
        const std::optional<std::uint32_t> recorded = ParseCounterText(text);
        // A file we cannot make sense of is not guessed at: a wrong guess hands out numbers twice.
        if (!recorded) {
            error = path_ + " holds no serial number; fix it by hand";
            return std::nullopt;
        }
        if (*recorded > next) next = *recorded;
    }
    if (next > kMaxSerialNumber) {
        error = "serial numbers used up: " + path_ + " is at " + std::to_string(next);
        return std::nullopt;
    }
    return next;
}

std::optional<std::uint32_t> SerialCounter::Peek(std::string& error)
{
    // The mutex keeps threads of this process apart, and the .lock file keeps processes apart.
    // Both are taken before the file is read.
    std::lock_guard guard(mutex_);
    FileLock lock;
    if (!lock.Lock(path_ + ".lock", error)) return std::nullopt;
    return NextLocked(error);
}

std::optional<std::uint32_t> SerialCounter::Take(std::string& error)
{
    std::lock_guard guard(mutex_);
    FileLock lock;
    if (!lock.Lock(path_ + ".lock", error)) return std::nullopt;
    const std::optional<std::uint32_t> next = NextLocked(error);
    if (!next) return std::nullopt;
    // Recorded first: once this returns, no one hands out this number again.
    if (!ReplaceFileContents(path_, std::to_string(*next + 1) + "\n", error)) return std::nullopt;
    return next;
}

}  // namespace kr29
