// SPDX-License-Identifier: GPL-3.0-or-later
// A sleep in a page hands the browser its turn (the serial port's reads, the
// page's drawing) instead of blocking it.
#include <emscripten.h>

#include "base/clock.h"

namespace kr29 {

void SleepMs(int ms)
{
    if (ms > 0) emscripten_sleep(static_cast<unsigned>(ms));
}

}  // namespace kr29
