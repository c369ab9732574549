// SPDX-License-Identifier: GPL-3.0-or-later
// A plain host side for emulator tests: opens a COMn link with open(2) and
// termios, sends frames, and reads answers through the link's own parser.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "link/link_frame.h"

namespace kr29::test {

using Bytes = std::vector<std::uint8_t>;

// The whole file's bytes; empty when it cannot be read.
inline Bytes ReadFileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory, gone with the object.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kr29-sim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class HostPort {
public:
    explicit HostPort(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~HostPort() { Close(); }
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void SendBytes(const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) return;
            }
        }
    }
    void Send(std::uint8_t id, const Bytes& data = {})
    {
        SendBytes(BuildFrame(id, data.data(), static_cast<std::uint16_t>(data.size())));
    }

    // The payload (id first) of the next complete frame, or none within timeoutMs.
    std::optional<Bytes> ReadFrame(int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (next_ < pending_.size()) {
                if (parser.Feed(pending_[next_++])) {
                    return Bytes(parser.replyBuffer.begin(), parser.replyBuffer.begin() + parser.replyLength);
                }
            }
            pending_.clear();
            next_ = 0;
            if (!Fill(end)) return std::nullopt;
        }
    }

    // Every byte that arrives until quietMs pass without one (or the port fails).
    Bytes ReadUntilQuiet(int quietMs)
    {
        Bytes all(pending_.begin() + static_cast<std::ptrdiff_t>(next_), pending_.end());
        pending_.clear();
        next_ = 0;
        while (Fill(Clock::now() + std::chrono::milliseconds(quietMs))) {
            all.insert(all.end(), pending_.begin(), pending_.end());
            pending_.clear();
        }
        return all;
    }

    // True once a read fails or sees the hang-up, as when the device goes away.
    bool WaitForFailure(int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            Fill(end);
            if (failed_) return true;
        }
        return failed_;
    }

    FrameParser parser;

private:
    using Clock = std::chrono::steady_clock;

    // Appends what arrives before end to pending_; false when nothing did.
    bool Fill(Clock::time_point end)
    {
        while (!failed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            std::uint8_t chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                pending_.insert(pending_.end(), chunk, chunk + n);
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) failed_ = true;
        }
        return false;
    }

    int fd_ = -1;
    Bytes pending_;
    std::size_t next_ = 0;
    bool failed_ = false;
};

}  // namespace kr29::test
