// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/whole_file_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/file_names.h"
#include "base/text_format.h"
#include "platform/whole_file_writer_os.h"

namespace kr29 {
namespace {

// A name nobody else is likely to take at the same moment: two programs (or
// two threads) writing one target each get a temporary of their own, and the
// last rename wins with a whole file.
std::string TemporaryNameFor(const std::string& path)
{
    static std::atomic<std::uint32_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t mix = now ^ (static_cast<std::uint64_t>(counter.fetch_add(1)) << 40) ^
                        reinterpret_cast<std::uintptr_t>(&counter);
    mix ^= mix >> 29;
    mix *= 0xbf58476d1ce4e5b9ull;
    mix ^= mix >> 32;
    return path + FormatText(".%06x", static_cast<unsigned>(mix & 0xFFFFFF)) + kTemporaryFileSuffix;
}

// Links nest no deeper than this (the limit Linux sets).
constexpr int kMaxLinkDepth = 40;

// The temporaries not yet renamed or removed, for a program that ends without
// unwinding: at std::exit, and at a second Ctrl+C, whose handler may make
// system calls only. So the names are kept in fixed slots, each claimed and
// given up by one atomic step, never in memory that is allocated or freed.
// A slot is free, being filled, holds a live name, or is taken by the removal.
class LiveTemporaries {
public:
    // A name too long for a slot, or one more than the slots hold, is not
    // kept: its writer still removes it whenever the program unwinds.
    void Add(const std::string& name)
    {
        static const bool removedAtExit = std::atexit([] { live.RemoveAll(); }) == 0;
        (void)removedAtExit;
        if (name.size() >= kNameBytes) return;
        for (Slot& slot : slots_) {
            int expected = kFree;
            if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.state = kLive;
            return;
        }
    }
    void Forget(const std::string& name)
    {
        for (Slot& slot : slots_) {
            if (slot.state != kLive || name != slot.name) continue;
            int expected = kLive;
            if (slot.state.compare_exchange_strong(expected, kFree)) return;
        }
    }
    // System calls only: safe in a signal handler.
    void RemoveAll()
    {
        for (Slot& slot : slots_) {
            int expected = kLive;
            if (slot.state.compare_exchange_strong(expected, kRemoving)) {
                whole_file_os::RemoveAtOnce(slot.name);
                slot.state = kFree;
            }
        }
    }

private:
    static constexpr int kFree = 0, kFilling = 1, kLive = 2, kRemoving = 3;
    static constexpr std::size_t kNameBytes = 4096;
    struct Slot {
        std::atomic<int> state{kFree};
        char name[kNameBytes] = {};
    };
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");
    Slot slots_[64];

public:
    // Made before the program runs (no constructor runs for it, none at its
    // end): a signal handler finds it ready, and threads still writing at
    // the end find it still there.
    static LiveTemporaries live;
};
constinit LiveTemporaries LiveTemporaries::live;

}  // namespace

void RemoveTemporariesAtOnce() { LiveTemporaries::live.RemoveAll(); }

WholeFileWriter::~WholeFileWriter() { Discard(); }

bool WholeFileWriter::Open(const std::string& path, std::string& error)
{
    Discard();
    // A link into another folder (a synced one, say) stays a link: the file
    // it leads to is replaced, by a temporary beside that file.
    const std::string target = FileBehindLinks(path, error);
    if (target.empty()) return false;
    // Whatever else is in the way, or where a link leads (a directory, a pipe), stays.
    if (std::string problem = OutputTargetProblem(target); !problem.empty()) {
        error = problem;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryNameFor(target);
        bool taken = false;
        file_ = whole_file_os::CreateNewFile(name, target, taken, error);
        if (file_ != nullptr) {
            path_ = target;
            temporary_ = name;
            LiveTemporaries::live.Add(name);
            return true;
        }
        if (!taken) return false;
    }
    return false;
}

bool WholeFileWriter::HandOver(std::string& error)
{
    if (file_ == nullptr) {
        error = "not open";
        return false;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    handedOver_ = true;
    if (!closed) error = std::strerror(errno);
    return closed;
}

bool WholeFileWriter::Write(const void* data, std::size_t size, std::string& error)
{
    if (file_ == nullptr) {
        error = "not open";
        return false;
    }
    if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
    error = std::strerror(errno);
    return false;
}

bool WholeFileWriter::Commit(std::string& error, FolderFlush flush)
{
    if (file_ == nullptr && !handedOver_) {
        error = "not open";
        return false;
    }
    // On the disk before the rename: a power cut after it must not leave the
    // target's name with missing contents.
    bool ok = file_ == nullptr || std::fflush(file_) == 0;
    if (!ok) error = std::strerror(errno);
    if (ok) ok = whole_file_os::FinishFile(file_, temporary_, path_, error);
    if (file_ != nullptr) {
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (ok && closed != 0) {
            error = std::strerror(errno);
            ok = false;
        }
    }
    bool moved = false;
    if (ok) ok = whole_file_os::MoveOver(temporary_, path_, flush == FolderFlush::Now, error, moved);
    if (moved) {
        LiveTemporaries::live.Forget(temporary_);
        temporary_.clear();
    }
    Discard();
    return ok;
}

void WholeFileWriter::Discard()
{
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    handedOver_ = false;
    if (temporary_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(PathOf(temporary_), ec);
    LiveTemporaries::live.Forget(temporary_);
    temporary_.clear();
}

std::string FileBehindLinks(const std::string& path, std::string& error)
{
    namespace fs = std::filesystem;
    fs::path at = PathOf(path);
    for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return TextOf(at);
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) return TextOf(at);  // a link we cannot read: the system says why when it is opened
        // A relative link leads from the folder it is in.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    error = path + ": too many levels of symbolic links";
    return {};
}

std::string OutputTargetProblem(const std::string& path)
{
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(PathOf(path), ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none &&
        type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink)
        return "not a regular file";
    return {};
}

bool ReplaceFileContents(const std::string& path, const std::string& text, std::string& error)
{
    WholeFileWriter writer;
    std::string reason;
    if (writer.Open(path, reason) && writer.Write(text.data(), text.size(), reason) && writer.Commit(reason))
        return true;
    error = path + ": " + reason;
    return false;
}

}  // namespace kr29
