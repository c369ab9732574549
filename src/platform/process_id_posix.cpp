// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process_id.h"

#include <unistd.h>

namespace kr29 {

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace kr29
