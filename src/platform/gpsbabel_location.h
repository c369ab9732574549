// SPDX-License-Identifier: GPL-3.0-or-later
// Where GPSBabel is installed. One file per OS (gpsbabel_location_posix.cpp).
#pragma once

#include <string>

namespace kr29 {

// The program's name, looked up when no other is configured.
constexpr char kGpsbabelName[] = "gpsbabel";

// The GPSBabel program to start for program (a name or a path): where
// FindProgram finds it, and for a bare name on Windows then where GPSBabel's
// installer puts it (the folder its Uninstall entry or App Paths registers,
// %ProgramFiles%\GPSBabel, %ProgramFiles(x86)%\GPSBabel). Empty when nowhere.
std::string FindGpsbabel(const std::string& program);

}  // namespace kr29
