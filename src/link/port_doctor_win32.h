// SPDX-License-Identifier: GPL-3.0-or-later
// The port checks on Windows: a port that is not listed, a port in use (the
// system answers "access denied"), a USB device without its driver. Each takes
// what it looks at, so a test can hand in any situation.
#pragma once

#include <string>
#include <vector>

#include "link/port_doctor.h"
#include "link/port_map.h"

namespace kr29 {

// A present USB device as the device manager sees it.
struct UsbDeviceRecord {
    std::string name;          // friendly name or description
    unsigned long problem = 0; // the device manager's problem code; 0: none
};

// "COMn" not among ports (the serial-port map's list).
std::vector<PortFinding> CheckPortListed(const std::string& name, const std::vector<PortEntry>& ports);

// A port that did not open because another program has it, or the user may not.
std::vector<PortFinding> CheckPortInUse(const std::string& name, PortOpenFailure failure);

// USB devices whose driver is not installed: no COM port can appear for them.
std::vector<PortFinding> CheckUsbDrivers(const std::vector<UsbDeviceRecord>& devices);

}  // namespace kr29
