// SPDX-License-Identifier: GPL-3.0-or-later
// This computer's name, as the network knows it.
#pragma once

#include <string>

namespace kr29 {

// Empty where the system tells none (one file per OS: host_name_posix.cpp, _win32.cpp).
std::string HostName();

}  // namespace kr29
