// SPDX-License-Identifier: GPL-3.0-or-later
// Where the system keeps its TZif zone files.
#pragma once

#include <string>

namespace kr29 {

// The system's zoneinfo folder: $TZDIR, else the OS's own place; empty where
// there is none (one file per OS: zoneinfo_dir_posix.cpp, _win32.cpp).
std::string ZoneInfoDirectory();

}  // namespace kr29
