// SPDX-License-Identifier: GPL-3.0-or-later
// A device on a pseudo-terminal whose every answer a test writes by hand: for
// the exact fault sequences the emulator only makes by chance (this answer
// late, that one with another length, a frame of another id in between).
// The host opens path(); requests are parsed as the device would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link_frame.h"

namespace kr29::test {

class ScriptedDevice {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Reply {
        int delayMs = 0;  // after the request arrived
        Bytes bytes;      // whole frames, or anything else
    };
    // payload: message id and data; index: how many requests came before this one.
    using Script = std::function<std::vector<Reply>(const Bytes& payload, int index)>;

    explicit ScriptedDevice(Script script) : script_(std::move(script))
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        path_ = ::ptsname(master_);
        // Held open in raw mode so the master never sees a hang-up or an echo.
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(keep_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(keep_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedDevice()
    {
        stop_ = true;
        thread_.join();
        ::close(keep_);
        ::close(master_);
    }
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    const std::string& path() const { return path_; }

    // Payloads of the requests taken in so far.
    std::vector<Bytes> Requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    static Bytes Frame(std::uint8_t id, const Bytes& data = {})
    {
        return BuildFrame(id, data.data(), static_cast<std::uint16_t>(data.size()));
    }

private:
    using Clock = std::chrono::steady_clock;

    void Run()
    {
        FrameParser parser;
        std::multimap<Clock::time_point, Bytes> due;
        Bytes out;
        while (!stop_) {
            const auto now = Clock::now();
            while (!due.empty() && due.begin()->first <= now) {
                out.insert(out.end(), due.begin()->second.begin(), due.begin()->second.end());
                due.erase(due.begin());
            }
            if (!out.empty()) {
                const ssize_t n = ::write(master_, out.data(), out.size());
                if (n > 0) out.erase(out.begin(), out.begin() + n);
            }
            pollfd p{master_, POLLIN, 0};
            if (!out.empty()) p.events |= POLLOUT;
            ::poll(&p, 1, 1);
            std::uint8_t chunk[4096];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            for (ssize_t i = 0; i < n; ++i) {
                if (!parser.Feed(chunk[i])) continue;
                const Bytes payload(parser.replyBuffer.begin(), parser.replyBuffer.begin() + parser.replyLength);
                int index = 0;
                {
                    std::lock_guard lock(mutex_);
                    index = static_cast<int>(requests_.size());
                    requests_.push_back(payload);
                }
                for (Reply& r : script_(payload, index)) {
                    due.emplace(Clock::now() + std::chrono::milliseconds(r.delayMs), std::move(r.bytes));
                }
            }
        }
    }

    Script script_;
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
};

}  // namespace kr29::test
