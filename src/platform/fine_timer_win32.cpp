// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// After windows.h.
#include <timeapi.h>

#include "platform/fine_timer.h"

namespace kr29 {

// By default Windows ticks every 15.6 ms; the period holds until the process ends.
void UseFineTimer() { ::timeBeginPeriod(1); }

}  // namespace kr29
