// SPDX-License-Identifier: GPL-3.0-or-later
// What the portable serial code needs from the operating system. One file per OS
// implements it (serial_posix.cpp, serial_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace kr29 {

// Opens a device path for reading and writing, exclusively, and sets raw 8N1 at
// baud without flow control. saved receives the settings found. kNoHandle on
// failure, with error saying why in a few words ("in use by another program",
// "not a serial port": a path that names no serial device is never written)
// and failure its class.
PortHandle OsOpenPort(const std::string& path, long baud, std::vector<unsigned char>& saved, std::string& error,
                      PortOpenFailure& failure);
// Drops pending reads, puts the saved settings back and closes.
void OsClosePort(PortHandle handle, const std::vector<unsigned char>& saved);
// Writes all bytes within about length + 10 ms. Returns the count written;
// gone turns true when the failure means the device is no longer there.
std::size_t OsWritePort(PortHandle handle, const std::uint8_t* bytes, std::size_t length, bool& gone);
// Reads up to max bytes, returning within about 1 ms when the line is quiet. Blocks in
// the kernel rather than spinning. Returns the count read (0 on silence or error);
// gone as for writes.
std::size_t OsReadPort(PortHandle handle, std::uint8_t* buffer, std::size_t max, bool& gone);

}  // namespace kr29
