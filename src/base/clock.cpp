// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/clock.h"

#include <chrono>

namespace kr29 {

// Counts from steady_clock's own epoch, so only differences between two calls mean anything.
std::int64_t MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PumpMessages(Frontend& ui) { ui.PumpMessages(); }

// Sleeps in 200 ms slices and pumps after each full slice. For 450 ms that is 200, pump, 200,
// pump, 50. Zero or a negative ms returns at once.
void DelayPumping(Frontend& ui, std::int32_t ms)
{
    while (ms > 200) {
        SleepMs(200);
        ui.PumpMessages();
        ms -= 200;
    }
    if (ms > 0) SleepMs(ms);
}

}  // namespace kr29
