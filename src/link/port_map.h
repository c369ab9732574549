// SPDX-License-Identifier: GPL-3.0-or-later
// The COMn model of serial port names. On POSIX a port directory holds links
// COMn -> tty device; on Windows the names come from the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/com_port.h"

namespace kr29 {

struct PortEntry {
    int number = 0;          // n of COMn, 1 to 255
    std::string devicePath;  // what the name opens
    std::string description; // what the system calls the device, where it tells (Windows)
};

// The port directory: $KR29_PORT_DIR, else ~/.config/kr29/ports. Empty on
// Windows, where the system names the ports.
std::string PortDirectory();

// Every present port, sorted by number. On POSIX each present /dev/ttyACM* and
// /dev/ttyUSB* without a link first gets one at the lowest free number from 3.
// On Windows the names come from the registry's serial-port map.
std::vector<PortEntry> ListSerialPorts();

// Where ports are found, for a user who sees none: one line per source.
std::vector<std::string> PortSources();

// "COM5", "COM 05" or a device path to the path to open; empty when unknown.
std::string ResolvePortName(std::string_view name);

// What tells the unit behind a port from another one plugged in at the same
// name: on Linux the USB serial and bus path from sysfs, else the port's name
// under /dev/serial/by-id; on Windows the device instance. Empty when the
// system tells nothing (a pseudo-terminal) or the port is not present.
std::string PortIdentity(std::string_view name);

struct SerialPort;

// Whether the open port is the unit identity (a PortIdentity) names. On Linux
// the device the open file is decides, not a name looked up before or after
// opening: a port reopened by its name may have reached another unit. True
// when identity is empty (the system told nothing to pin).
bool OpenPortIsUnit(const SerialPort& port, const std::string& identity);

// Whether the port's device fits pattern: "vvvv:pppp" (USB vendor and product
// id, hexadecimal), else a wildcard pattern (* and ?) for the port's name
// under /dev/serial/by-id (Windows: its device instance).
bool PortMatches(std::string_view name, const std::string& pattern);

// "vvvv:pppp": the USB ids in it, lower case; false when it is no such pair.
bool ParseUsbIds(const std::string& pattern, std::string& vendor, std::string& product);

// Wildcard match, * and ? (no character classes), case-sensitive.
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace kr29
