// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fine_timer.h"

namespace kr29 {

void UseFineTimer()
{
    // Nothing to do: Linux sleeps and polls to the microsecond already, there
    // is no coarse system timer to raise.
}

}  // namespace kr29
