// SPDX-License-Identifier: GPL-3.0-or-later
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
// exists, also while its device is unplugged; once every number is taken, the
// number whose device has been away longest is given to the new device. A
// link's own time says when its device was last seen: every call marks the
// present ones. Units that share one by-id name (one USB serial string, told
// apart in sysfs under sysTtyDir) are linked straight to their devices, so that
// no number moves from one present unit to another.
void LinkNewDevices(const std::string& portDir, const std::vector<std::string>& devices, const std::string& byIdDir,
                    const std::string& sysTtyDir);

// Where sysfs keeps the USB device behind a tty device (the folder with
// idVendor) and the tty's interface, and the device's ids as it gives them;
// empty when it is no USB device.
struct UsbPlace {
    std::string deviceDir;
    std::string ttyDir;
    std::string vendor;   // "0483"
    std::string product;  // "5740"
};
UsbPlace UsbPlaceOf(const std::string& device, const std::string& sysTtyDir);

// The identity of the unit a COMn link reaches (see PortIdentity): "usb SERIAL at
// INTERFACE-PATH" from sysfs, else the by-id path the link goes through, else empty.
std::string PortIdentityOf(const std::string& link, const std::string& byIdDir, const std::string& sysTtyDir);

// Whether device fits a --match pattern: "vvvv:pppp" against the USB ids in
// sysfs, else a wildcard pattern against its name in byIdDir.
bool DeviceMatches(const std::string& device, const std::string& pattern, const std::string& byIdDir,
                   const std::string& sysTtyDir);

// What the system tells of the USB device behind a tty device, from sysTtyDir
// (/sys/class/tty): "USB 0483:5740, serial 1234, maker product"; empty when
// it is not a USB device.
std::string UsbDescriptionOf(const std::string& device, const std::string& sysTtyDir);

}  // namespace kr29
