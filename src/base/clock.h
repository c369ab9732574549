// SPDX-License-Identifier: GPL-3.0-or-later
// Time as the procedures see it: a monotonic clock, plain sleeps, and the waits
// that keep the window alive by dispatching its events while they sleep.
#pragma once

#include <cstdint>

#include "base/frontend.h"

namespace kr29 {

// Sleep without dispatching anything (sleep_native.cpp; in a page, sleep_web.cpp
// gives the browser its turn meanwhile).
void SleepMs(int ms);
// Milliseconds on a monotonic clock.
std::int64_t MonotonicMs();

void PumpMessages(Frontend& ui);
// Sleeps ms, dispatching the window's events every 200 ms.
void DelayPumping(Frontend& ui, std::int32_t ms);

}  // namespace kr29
