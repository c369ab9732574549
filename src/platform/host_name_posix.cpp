// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host_name.h"

#include <unistd.h>

namespace kr29 {

std::string HostName()
{
    char name[256] = {};
    // One byte is held back, so a truncated name stays zero-terminated.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace kr29
