// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <thread>

#include "base/clock.h"

namespace kr29 {

void SleepMs(int ms)
{
    // A zero or negative wait returns at once, without reaching sleep_for.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kr29
