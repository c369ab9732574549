// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gpsbabel_location.h"

#include "platform/run_program.h"

namespace kr29 {

// Packages put it on PATH.
std::string FindGpsbabel(const std::string& program) { return FindProgram(program); }

}  // namespace kr29
