// SPDX-License-Identifier: GPL-3.0-or-later
// The port map in a browser: the page owns one port, the one its user chose in
// the browser's port chooser, and the core knows it by any name it is given.
#include "link/port_map.h"

namespace kr29 {

std::string PortDirectory() { return {}; }

// The browser lists its ports only in its own chooser.
std::vector<PortEntry> ListSerialPorts() { return {}; }

std::vector<std::string> PortSources() { return {"the browser's port chooser (Connect)"}; }

std::string ResolvePortName(std::string_view name) { return std::string(name); }

// The browser tells nothing that would pin a unit behind its port.
std::string PortIdentity(std::string_view) { return {}; }

bool OpenPortIsUnit(const SerialPort&, const std::string&) { return true; }

bool PortMatches(std::string_view, const std::string&) { return false; }

}  // namespace kr29
