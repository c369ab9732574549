// SPDX-License-Identifier: GPL-3.0-or-later
// In a browser the system's ports are out of sight: the browser's own chooser
// lists those it may use, and there is nothing further to explain.
#include "link/port_doctor.h"

namespace kr29 {

std::vector<PortFinding> ExplainPort(const PortQuestion&) { return {}; }

}  // namespace kr29
