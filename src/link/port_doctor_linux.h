// SPDX-License-Identifier: GPL-3.0-or-later
// The port checks on Linux and other POSIX systems. Each takes what it looks at
// (the port directory, a /dev, a /proc, a group file, the user's groups), so the
// real call passes the system's own and a test a directory it built.
#pragma once

#include <string>
#include <vector>

#include "link/port_doctor.h"

namespace kr29 {

struct ProcessEntry {
    int pid = 0;
    std::string name;  // /proc/<pid>/comm
};

struct UserIdentity {
    unsigned uid = 0;
    std::string userName;
    std::vector<unsigned> groups;  // the process's groups, the primary one too
};

// Every process under procRoot with its name.
std::vector<ProcessEntry> ListProcesses(const std::string& procRoot);

// No port at all: no link in portDir leads to a device. Tells whether devRoot
// has no ttyACM* or ttyUSB* (and names the links that lead nowhere), or has
// one that portDir lacks a link for.
std::vector<PortFinding> CheckNoPort(const std::string& portDir, const std::string& devRoot);

// A name that resolved to no device: "COMn" without a link in portDir, a link
// that leads nowhere, or a device path that is not there.
std::vector<PortFinding> CheckPortName(const std::string& portDir, const std::string& name);

// The device node's owner, group and mode against the user: whether to join
// its group (groupFile: /etc/group) or only to log in again.
std::vector<PortFinding> CheckDeviceAccess(const std::string& devicePath, const UserIdentity& user,
                                           const std::string& groupFile);

// Processes under procRoot (apart from ownPid) with the device open, by name.
std::vector<PortFinding> CheckPortHolders(const std::string& devicePath, const std::string& procRoot, int ownPid);

// ModemManager probes each new ttyACM device with modem commands. The udev
// rule it suggests names this device's own USB ids (from sysTtyDir,
// /sys/class/tty), so real modems stay ModemManager's.
std::vector<PortFinding> CheckModemManager(const std::vector<ProcessEntry>& processes, const std::string& devicePath,
                                           const std::string& sysTtyDir);

// brltty takes USB serial adapters (ttyUSB) for Braille displays; devicePath
// empty: no device was found at all, which brltty may be the cause of.
std::vector<PortFinding> CheckBrltty(const std::vector<ProcessEntry>& processes, const std::string& devicePath);

}  // namespace kr29
