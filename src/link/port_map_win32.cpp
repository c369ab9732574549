// COMn names on Windows: the registry's serial-port map, which lists every
// present port, and SetupAPI for what each port's device is called.
#include <windows.h>
// SetupAPI after windows.h.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "link/port_map.h"
#include "base/win32_text.h"

namespace kr29 {
namespace {

constexpr int kPortNameTableSize = 256;  // names kept from one enumeration
constexpr int kNameBufferSize = 64;      // value name and data, each
constexpr int kLastPortNumber = 255;

// "Port name" -> friendly name of every present device of the ports class.
std::map<std::string, std::string> PortDescriptions()
{
    std::map<std::string, std::string> found;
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
            found[Utf8FromWide(portName)] = Utf8FromWide(text);
        }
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
    const std::map<std::string, std::string> descriptions = PortDescriptions();
    std::vector<PortEntry> ports;
    for (const std::string& name : SerialCommNames()) {
        const int n = PortNumberOfName(name);
        if (n < 1 || n > kLastPortNumber) continue;
        if (std::any_of(ports.begin(), ports.end(), [n](const PortEntry& p) { return p.number == n; })) continue;
        PortEntry entry{n, DevicePathOf(n), {}};
        if (auto it = descriptions.find(name); it != descriptions.end()) entry.description = it->second;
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

std::string ResolvePortName(std::string_view name)
{
    // \\.\COMn reaches every port, COM10 and above too; a full device path
    // given by the user is taken as it stands.
    if (name.find('\\') != std::string_view::npos) return std::string(name);
    const int n = PortNumberOfName(name);
    if (n < 1 || n > kLastPortNumber) return {};
    return DevicePathOf(n);
}

}  // namespace kr29
