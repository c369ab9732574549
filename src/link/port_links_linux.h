// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the Linux port map that read the system (/dev, /sys), with the
// places they read passed in, so tests can build each situation in a folder.
#pragma once

#include <string>
#include <vector>

namespace kr29 {

// Where the system tells of its serial devices.
struct SystemPlaces {
    std::string devDir = "/dev";  // the ttyACM* and ttyUSB* devices
    std::string byIdDir = "/dev/serial/by-id";
    std::string byPathDir = "/dev/serial/by-path";
    std::string sysTtyDir = "/sys/class/tty";
    std::string sysDevCharDir = "/sys/dev/char";  // "major:minor" of each device

    // The same folders below root: a folder that stands in for the system.
    static SystemPlaces Under(const std::string& root);
};

// The system's own places; below $KR29_SYSTEM_ROOT where that is set, so that
// tests can show the programs the devices of a folder they built.
SystemPlaces SystemPlacesNow();

// Where a link points, made absolute against the link's own folder; empty when
// it is no link.
std::string LinkTarget(const std::string& link);

// The path under dir (/dev/serial/by-id or by-path) that leads to device, which
// stays the same when the device comes back under another ttyACM number; empty
// when the system gives none.
std::string StablePathOf(const std::string& device, const std::string& dir);

// Gives each of devices without a link in portDir the lowest free number from 3.
// The link goes through the device's by-id name, which follows the unit to
// any USB socket; else through its by-path name, which follows the socket; a
// link straight to the device (whose ttyACM name the next device may get) only
// where the system gives neither. A number stays taken while its link exists,
// also while its device is unplugged; once every number is taken, the number
// whose device has been away longest is given to the new device. A link's own
// time says when its device was last seen: every call marks the present ones.
// Units that share one by-id name (one USB serial string, told apart in sysfs)
// are linked by their by-path names, so that no number moves from one present
// unit to another. The folder is locked while its links are read and written,
// and a link is replaced in one step (a new one under another name, renamed),
// so that programs listing ports at once never take one number twice.
void LinkNewDevices(const std::string& portDir, const std::vector<std::string>& devices, const SystemPlaces& places);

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
// INTERFACE-PATH" from sysfs, else the by-id or by-path name the link goes
// through, else empty.
std::string PortIdentityOf(const std::string& link, const SystemPlaces& places);

// Whether the open file fd is the unit identity names, told by the device the
// file is (its device number), not by a name looked up before or after opening.
// True when identity is empty.
bool OpenFileIsUnit(int fd, const std::string& identity, const SystemPlaces& places);

// Whether device fits a --match pattern: "vvvv:pppp" against the USB ids in
// sysfs, else a wildcard pattern against its by-id name.
bool DeviceMatches(const std::string& device, const std::string& pattern, const SystemPlaces& places);

// What the system tells of the USB device behind a tty device, from sysTtyDir
// (/sys/class/tty): "USB 0483:5740, serial 1234, maker product"; empty when
// it is not a USB device.
std::string UsbDescriptionOf(const std::string& device, const std::string& sysTtyDir);

}  // namespace kr29
