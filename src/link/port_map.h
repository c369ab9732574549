// The COMn model of serial port names. On POSIX a port directory holds links
// COMn -> tty device; on Windows the names come from the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The number in a "COMn" name (as the port selector reads it); 0 when none.
int PortNumberOfName(std::string_view name);

}  // namespace kr29
