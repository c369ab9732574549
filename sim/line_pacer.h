// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator's pace of one direction of its line.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kr29 {

// Paces one direction of the line to a number of bytes per second, as a UART
// at that rate would: each byte is through one byte time after the one before
// it, or, on a line that was idle, one byte time after it was handed over. The
// schedule is absolute, so waking late delays only the bytes due by then, not
// the ones after them, and the last byte of a burst is due exactly when the
// line has carried it (the wake-up aims at it; timers are not rounded).
class LinePacer {
public:
    explicit LinePacer(std::uint32_t bytesPerSecond)
        : nsPerByte_(bytesPerSecond == 0 ? 0.0 : 1e9 / bytesPerSecond),
          batch_(std::max<std::size_t>(1, bytesPerSecond / 1000))
    {
    }

    bool Paced() const { return nsPerByte_ != 0.0; }
    bool Idle() const { return idle_; }

    // Bytes through the line at now, at most waiting.
    std::size_t Allowance(std::int64_t now, std::size_t waiting)
    {
        if (!Paced()) return waiting;
        Begin(now);
        const double through = std::floor((static_cast<double>(now) - readyNs_) / nsPerByte_);
        if (through < 1) return 0;
        return static_cast<std::size_t>(std::min(through, static_cast<double>(waiting)));
    }
    // count bytes moved; left of them still wait. With none left the line
    // goes idle: the next byte starts a new schedule when it is handed over.
    void Used(std::size_t count, std::size_t left)
    {
        if (!Paced()) return;
        readyNs_ += static_cast<double>(count) * nsPerByte_;
        if (left == 0) idle_ = true;
    }
    // When the next bytes of those waiting are through: about a millisecond's
    // worth of them at a time, the last ones exactly.
    std::int64_t DueAt(std::int64_t now, std::size_t waiting)
    {
        if (!Paced()) return now;
        Begin(now);
        const double batch = static_cast<double>(std::min(std::max<std::size_t>(waiting, 1), batch_));
        return static_cast<std::int64_t>(std::ceil(readyNs_ + batch * nsPerByte_));
    }

private:
    void Begin(std::int64_t now)
    {
        if (!idle_) return;
        idle_ = false;
        readyNs_ = std::max(readyNs_, static_cast<double>(now));
    }

    double nsPerByte_;
    std::size_t batch_;
    double readyNs_ = 0;  // when the line is free for the next byte
    bool idle_ = true;
};

}  // namespace kr29
