// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/side_thread.h"

namespace kr29 {

bool SideThreadsAvailable() { return true; }

}  // namespace kr29
