// SPDX-License-Identifier: GPL-3.0-or-later
// COMn names on Windows: the registry's serial-port map, which lists every
// present port, and SetupAPI for what each port's device is called.
#include <windows.h>
// SetupAPI after windows.h.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "link/port_map.h"
#include "link/serial_port.h"
#include "base/win32_text.h"

namespace kr29 {
namespace {

constexpr int kPortNameTableSize = 256;  // names kept from one enumeration
constexpr int kNameBufferSize = 64;      // value name and data, each

// What SetupAPI tells of the device behind one port.
struct PortDevice {
    std::string description;  // friendly name, else device description
    std::string instance;     // device instance id: USB\VID_0483&PID_5740\SERIAL
};

std::string InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    wchar_t id[512] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, id, 511, nullptr)) return {};
    return Utf8FromWide(id);
}

// "Port name" -> every present device of the ports class.
std::map<std::string, PortDevice> PortDevices()
{
    std::map<std::string, PortDevice> found;
    HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t portName[kNameBufferSize] = {};
        DWORD size = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName),
                                              &size) == ERROR_SUCCESS && type == REG_SZ;
        ::RegCloseKey(key);
        if (!named) continue;
        wchar_t text[256] = {};
        if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t),
                                                nullptr) ||
            ::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr,
                                                reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t),
                                                nullptr)) {
            found[Utf8FromWide(portName)].description = Utf8FromWide(text);
        }
        found[Utf8FromWide(portName)].instance = InstanceIdOf(set, device);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The data of each value of HARDWARE\DEVICEMAP\SERIALCOMM ("COM3"), at most
// 256 of them; the enumeration stops at the first value that does not fit the
// 64-character buffers. The value names (device paths) are not used.
std::vector<std::string> SerialCommNames()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0; static_cast<int>(names.size()) < kPortNameTableSize; ++i) {
        char valueName[kNameBufferSize];
        char data[kNameBufferSize + 1] = {};
        DWORD nameSize = kNameBufferSize;
        DWORD dataSize = kNameBufferSize;
        DWORD type = 0;
        if (::RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                            &dataSize) != ERROR_SUCCESS)
            break;
        names.emplace_back(data, strnlen(data, kNameBufferSize));
    }
    ::RegCloseKey(key);
    return names;
}

std::string DevicePathOf(int number) { return "\\\\.\\COM" + std::to_string(number); }

}  // namespace

std::string PortDirectory() { return {}; }

std::vector<PortEntry> ListSerialPorts()
{
    const std::map<std::string, PortDevice> devices = PortDevices();
    std::vector<PortEntry> ports;
    for (const std::string& name : SerialCommNames()) {
        const std::optional<ComPort> port = ComPort::Parse(name);
        if (!port) continue;
        const int n = port->Number();
        if (std::any_of(ports.begin(), ports.end(), [n](const PortEntry& p) { return p.number == n; })) continue;
        PortEntry entry{n, DevicePathOf(n), {}};
        if (auto it = devices.find(name); it != devices.end()) entry.description = it->second.description;
        ports.push_back(entry);
    }
    std::sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return ports;
}

std::vector<std::string> PortSources()
{
    return {"the serial-port map HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM, "
            "which lists the ports whose drivers are loaded (is the logger plugged in, and its driver installed?)"};
}

std::string PortIdentity(std::string_view name)
{
    const std::optional<ComPort> port = ComPort::Parse(name);
    if (!port) return {};
    const std::map<std::string, PortDevice> devices = PortDevices();
    const auto it = devices.find(port->Name());
    return it == devices.end() ? std::string() : it->second.instance;
}

bool OpenPortIsUnit(const SerialPort& port, const std::string& identity)
{
    // An open handle tells no device instance of its own; the port is held
    // exclusively, so the instance its name has now is the one opened.
    return identity.empty() || PortIdentity(port.name) == identity;
}

bool PortMatches(std::string_view name, const std::string& pattern)
{
    const std::string instance = PortIdentity(name);
    if (instance.empty()) return false;
    std::string vendor, product;
    if (!ParseUsbIds(pattern, vendor, product)) return WildcardMatch(pattern, instance);
    std::string upper = instance;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : vendor) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : product) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("VID_" + vendor + "&PID_" + product) != std::string::npos;
}

std::string ResolvePortName(std::string_view name)
{
    // \\.\COMn reaches every port, COM10 and above too; a path given by the
    // user, with either kind of slash, is taken as it stands (a file there is
    // then refused as no serial port, not as a port that does not exist).
    if (name.find_first_of("\\/") != std::string_view::npos) return std::string(name);
    const std::optional<ComPort> port = ComPort::Parse(name);
    return port ? DevicePathOf(port->Number()) : std::string();
}

}  // namespace kr29
