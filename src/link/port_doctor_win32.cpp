// SPDX-License-Identifier: GPL-3.0-or-later
// Why a port cannot be reached on Windows: not listed, in use, or no driver.
#include <windows.h>
// SetupAPI and the configuration manager after windows.h.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>

#include "link/port_doctor_win32.h"
#include "base/win32_text.h"

namespace kr29 {

// Returns nothing when any listed entry has the number parsed from name; a name that does not
// parse gets number 0, which matches only an entry numbered 0. Otherwise it returns one NoPort
// finding that names every listed port.
std::vector<PortFinding> CheckPortListed(const std::string& name, const std::vector<PortEntry>& ports)
{
    const std::optional<ComPort> port = ComPort::Parse(name);
    const int number = port ? port->Number() : 0;
    if (std::any_of(ports.begin(), ports.end(), [number](const PortEntry& p) { return p.number == number; })) return {};
    std::string listed;
    // Joins the listed names with ", ", so two entries give "A, B"; no entries leave listed empty,
    // and the message then says "no COM port".
    for (const PortEntry& entry : ports) listed += (listed.empty() ? "" : ", ") + ComPort(entry.number).Name();
    return {{PortTrouble::NoPort,
             "There is no " + name + ": Windows lists " + (listed.empty() ? std::string("no COM port") : listed) + ".",
             "Plug the logger in (a cable that only charges shows no port) and run \"kr29 ports\"; the device "
             "manager shows which COM port it got."}};
}

std::vector<PortFinding> CheckPortInUse(const std::string& name, PortOpenFailure failure)
{
    // Only a Busy failure produces a finding here; any other failure returns nothing from this
    // check.
    if (failure != PortOpenFailure::Busy) return {};
    return {{PortTrouble::Busy,
             name + " is in use by another program, or this user may not open it (Windows says \"access denied\" "
                    "to both).",
             "Close the program that has " + name + " open (a terminal program, the KR29 Updater window, another "
             "kr29), or unplug the logger and plug it in again."}};
}

// Gives one finding per device whose problem code is one of the two below, in input order; any
// other code, and an empty list, add nothing.
std::vector<PortFinding> CheckUsbDrivers(const std::vector<UsbDeviceRecord>& devices)
{
    std::vector<PortFinding> findings;
    for (const UsbDeviceRecord& device : devices) {
        // 28: its drivers are not installed; 1: not configured, which is how a
        // device without a driver shows on some systems.
        if (device.problem != CM_PROB_FAILED_INSTALL && device.problem != CM_PROB_NOT_CONFIGURED) continue;
        findings.push_back({PortTrouble::NoPort,
                            "The USB device \"" + device.name + "\" has no driver (device manager problem code " +
                                std::to_string(device.problem) + "), so no COM port appears for it.",
                            "Install its USB serial driver (Windows 10 and later bring one for the logger's kind of "
                            "port: let Windows Update look for it in the device manager), then plug the logger in "
                            "again."});
    }
    return findings;
}

namespace {

// Every present USB device that the device manager marks with a problem.
std::vector<UsbDeviceRecord> UsbDevicesWithProblems()
{
    std::vector<UsbDeviceRecord> found;
    // Present devices of every class under the USB enumerator.
    HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // The loop ends at the first index that SetupDiEnumDeviceInfo rejects, which is past the last
    // device.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        ULONG status = 0;
        ULONG problem = 0;
        // A device whose status cannot be read is skipped rather than reported.
        if (::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS) continue;
        if ((status & DN_HAS_PROBLEM) == 0) continue;
        wchar_t text[256] = {};
        // The size passed is one character short of the buffer, so the zeroed last character keeps
        // text terminated. Without a friendly name it falls back to the description; if both fail,
        // the name stays empty.
        if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(text),
                                                 sizeof text - sizeof(wchar_t), nullptr)) {
            ::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(text),
                                                sizeof text - sizeof(wchar_t), nullptr);
        }
        // Every device with a problem is kept, whatever its code; CheckUsbDrivers picks out the
        // driver ones.
        found.push_back({Utf8FromWide(text), problem});
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

}  // namespace

std::vector<PortFinding> ExplainPort(const PortQuestion& question)
{
    std::vector<PortFinding> findings;
    // No name, or a name the system does not have: explain the missing port, then any USB driver
    // problems. Every other failure goes only to the in-use check.
    if (question.name.empty() || question.openFailure == PortOpenFailure::NoSuchPort) {
        if (question.name.empty()) {
            findings.push_back({PortTrouble::NoPort, "No COM port found: Windows lists none.",
                                "Plug the logger in with a data cable (a cable that only charges shows no port) and "
                                "switch it on; then \"kr29 ports\" lists its port."});
        } else {
            // The port list is read fresh at the moment of the question.
            findings = CheckPortListed(question.name, ListSerialPorts());
        }
        // Driver findings are added after the port findings in both branches, so they can appear
        // even when the port check finds nothing.
        const std::vector<PortFinding> drivers = CheckUsbDrivers(UsbDevicesWithProblems());
        findings.insert(findings.end(), drivers.begin(), drivers.end());
        return findings;
    }
    return CheckPortInUse(question.name, question.openFailure);
}

}  // namespace kr29
