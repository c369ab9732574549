// The pieces of the POSIX port map that read the system (/dev, /sys), with the
// places they read passed in, so tests can build each situation in a folder.
#pragma once

#include <string>
#include <vector>

namespace kr29 {

// Where a link points, made absolute against the link's own folder; empty when
// it is no link.
std::string LinkTarget(const std::string& link);

// The path under byIdDir (/dev/serial/by-id) that leads to device, which stays
// the same when the device comes back under another ttyACM number; empty when
// the system gives none.
std::string StablePathOf(const std::string& device, const std::string& byIdDir);

// Gives each of devices without a link in portDir the lowest free number from 3,
// linked to its stable path when it has one. A number stays taken while its link
// exists, also while its device is unplugged.
void LinkNewDevices(const std::string& portDir, const std::vector<std::string>& devices,
                    const std::string& byIdDir);

// What the system tells of the USB device behind a tty device, from sysTtyDir
// (/sys/class/tty): "USB 0483:5740, serial 1234, maker product"; empty when
// it is not a USB device.
std::string UsbDescriptionOf(const std::string& device, const std::string& sysTtyDir);

}  // namespace kr29
