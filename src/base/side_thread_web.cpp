// SPDX-License-Identifier: GPL-3.0-or-later
// A page has one thread (a second would need the page isolated across origins):
// side work runs on the caller's thread, before the caller goes on.
#include "base/side_thread.h"

namespace kr29 {

bool SideThreadsAvailable() { return false; }

}  // namespace kr29
