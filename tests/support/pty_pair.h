// SPDX-License-Identifier: GPL-3.0-or-later
// A bare pseudo-terminal pair for tests that need to see the exact bytes the host
// writes, or to feed it bytes by hand: the host opens slavePath, the test uses master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kr29::test {

class PtyPair {
public:
    PtyPair()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        slavePath_ = ::ptsname(master_);
        // Hold the slave open in raw mode so the master never sees a hang-up and
        // nothing is echoed back.
        keep_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(keep_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(keep_, TCSANOW, &tio);
    }
    ~PtyPair()
    {
        ::close(keep_);
        CloseMaster();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // The device's end goes, as when its cable is pulled: the host's side hangs up.
    void CloseMaster()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void Send(const std::vector<std::uint8_t>& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }

    // Everything the host wrote until quietMs of silence (or maxMs in all).
    std::vector<std::uint8_t> Receive(int quietMs = 50, int maxMs = 2000) const
    {
        std::vector<std::uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0) break;
            std::uint8_t buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int master_ = -1;
    int keep_ = -1;
    std::string slavePath_;
};

// A serial port refused to this user: a pseudo-terminal no one has any
// permission for. Root passes every permission; a command that is to meet the
// refusal as an ordinary user does runs after RefusedPortPrefix().
class RefusedPty : public PtyPair {
public:
    RefusedPty() { ::chmod(slavePath().c_str(), 0); }
};

// The words that run a command without root's power to pass permissions
// (nothing for an ordinary user).
inline std::string RefusedPortPrefix()
{
    return ::geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
}

}  // namespace kr29::test
