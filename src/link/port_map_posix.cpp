// COMn names on POSIX: a directory of links COMn -> tty device.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "link/port_links_posix.h"
#include "link/port_map.h"

namespace kr29 {
namespace fs = std::filesystem;

namespace {

// Automatic links start at this number, so no device is ever given COM1 or COM2 here, though links
// made there by other means are still counted as taken, listed and resolved.
constexpr int kFirstAutoNumber = 3;
constexpr const char* kDevicePatterns[] = {"/dev/ttyACM*", "/dev/ttyUSB*"};
// The upper bound of every scan, so a link named COM256 or higher is neither listed, counted as
// taken nor resolved.
constexpr int kLastPortNumber = 255;
constexpr const char* kByIdDir = "/dev/serial/by-id";
constexpr const char* kSysTtyDir = "/sys/class/tty";

// For example, LinkPath("/p", 3) gives "/p/COM3".
std::string LinkPath(const std::string& dir, int number) { return dir + "/COM" + std::to_string(number); }

bool DeviceExists(const std::string& path)
{
    struct stat st {};
    // A link whose device is unplugged therefore counts as absent here, while the lstat scan in
    // LinkNewDevices still sees it and keeps its number taken.
    return ::stat(path.c_str(), &st) == 0;  // follows the link
}


std::string Canonical(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    // A path that cannot be resolved, such as a missing device, comes back unchanged, so
    // comparisons still work on the raw string.
    return ec ? path : p.string();
}

std::vector<std::string> PluggedDevices()
{
    std::vector<std::string> found;
    // Devices are gathered pattern by pattern, so every ttyACM device comes before any ttyUSB
    // device and is offered the lower numbers.
    for (const char* pattern : kDevicePatterns) {
        glob_t g{};
        // A pattern with no match returns nonzero and adds nothing, but globfree is still called
        // on the structure.
        if (::glob(pattern, 0, nullptr, &g) == 0) {
            for (std::size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
        }
        ::globfree(&g);
    }
    return found;
}

// The first line of a sysfs attribute file; empty when there is none.
std::string Attribute(const fs::path& file)
{
    // A missing or unreadable file leaves the line empty, and the trailing newline of a sysfs
    // value is trimmed off below.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) line.pop_back();
    return line;
}

}  // namespace

std::string LinkTarget(const std::string& link)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    // A relative target is taken from the link's own directory, so a target of "../x" in
    // "/d/ports" becomes "/d/x" after normalising.
    if (target.is_relative()) target = fs::path(link).parent_path() / target;
    return target.lexically_normal().string();
}

std::string StablePathOf(const std::string& device, const std::string& byIdDir)
{
    std::error_code ec;
    // A missing by-id directory gives an empty result, and the caller then links the raw device
    // path instead.
    fs::directory_iterator it(byIdDir, ec);
    if (ec) return {};
    const std::string target = Canonical(device);
    std::vector<std::string> matches;
    for (const fs::directory_entry& entry : it) {
        // An entry whose type cannot be read counts as no symlink, because is_symlink gives false
        // with ec set.
        if (entry.is_symlink(ec) && Canonical(entry.path().string()) == target) matches.push_back(entry.path().string());
    }
    // Several names for one device (rare): the same one every time.
    std::sort(matches.begin(), matches.end());
    return matches.empty() ? std::string() : matches.front();
}

void LinkNewDevices(const std::string& portDir, const std::vector<std::string>& devices, const std::string& byIdDir)
{
    if (devices.empty()) return;
    // lstat does not follow the link, so a link whose device is unplugged still holds its number
    // and its recorded target.
    std::set<std::string> linked;
    std::set<int> taken;
    for (int n = 1; n <= kLastPortNumber; ++n) {
        std::string link = LinkPath(portDir, n);
        struct stat st {};
        if (::lstat(link.c_str(), &st) != 0) continue;
        taken.insert(n);
        linked.insert(Canonical(LinkTarget(link)));
    }
    std::error_code ec;
    // Any error is ignored here; if the directory could not be made, the symlink call below fails
    // and the device stays unlinked.
    fs::create_directories(portDir, ec);
    for (const std::string& dev : devices) {
        // This skips a device already reachable from any COMn link. A replugged device whose old
        // link points at its by-id name resolves to the same node again and keeps its number.
        if (linked.count(Canonical(dev)) != 0) continue;
        std::string stable = StablePathOf(dev, byIdDir);
        const std::string& target = stable.empty() ? dev : stable;
        // Only the lowest free number from kFirstAutoNumber is tried. With COM1 and COM3 taken, a
        // new device gets COM4, and if that symlink fails the device waits for the next call.
        for (int n = kFirstAutoNumber; n <= kLastPortNumber; ++n) {
            if (taken.count(n) != 0) continue;
            if (::symlink(target.c_str(), LinkPath(portDir, n).c_str()) == 0) {
                taken.insert(n);
                // Recording the device also stops a second name for the same node in the devices
                // list from getting a link of its own.
                linked.insert(Canonical(dev));
            }
            break;
        }
    }
}

std::string UsbDescriptionOf(const std::string& device, const std::string& sysTtyDir)
{
    // The link is followed through any by-id name to the node, for example "ttyACM0", which names
    // the sysfs directory.
    const std::string name = fs::path(Canonical(device)).filename().string();
    if (name.empty()) return {};
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(sysTtyDir) / name / "device", ec);
    if (ec) return {};
    // From the tty's interface up to the USB device that holds the ids: one
    // level for ACM devices, two for USB serial adapters.
    for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        std::string vendor = Attribute(dir / "idVendor");
        if (vendor.empty()) continue;
        // With idVendor "1234" and idProduct "abcd", the text starts "USB 1234:abcd".
        std::string text = "USB " + vendor + ":" + Attribute(dir / "idProduct");
        if (std::string serial = Attribute(dir / "serial"); !serial.empty()) text += ", serial " + serial;
        std::string maker = Attribute(dir / "manufacturer");
        std::string product = Attribute(dir / "product");
        // A space is put between maker and product only when both are present.
        std::string names = maker + (maker.empty() || product.empty() ? "" : " ") + product;
        if (!names.empty()) text += ", " + names;
        return text;
    }
    return {};
}

std::string PortDirectory()
{
    // A non-empty KR29_PORT_DIR wins. Otherwise the directory is under HOME, or under the current
    // directory when HOME is unset.
    if (const char* dir = std::getenv("KR29_PORT_DIR"); dir != nullptr && *dir != '\0') return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/kr29/ports";
}

std::vector<PortEntry> ListSerialPorts()
{
    const std::string dir = PortDirectory();
    // Each listing first links newly plugged devices, so listing can add links to the directory.
    LinkNewDevices(dir, PluggedDevices(), kByIdDir);
    std::vector<PortEntry> ports;
    for (int n = 1; n <= kLastPortNumber; ++n) {
        std::string link = LinkPath(dir, n);
        // Links to unplugged devices are left out of the list, though they keep their numbers.
        if (!DeviceExists(link)) continue;
        std::string target = LinkTarget(link);
        ports.push_back({n, target.empty() ? link : target, UsbDescriptionOf(link, kSysTtyDir)});
    }
    return ports;
}

std::vector<std::string> PortSources()
{
    std::vector<std::string> lines = {"links COMn -> device in " + PortDirectory() +
                                      " (set KR29_PORT_DIR for another directory)"};
    std::string patterns;
    for (const char* pattern : kDevicePatterns) patterns += (patterns.empty() ? "" : " and ") + std::string(pattern);
    lines.push_back("each " + patterns + " device present, linked there at the lowest free number from " +
                    std::to_string(kFirstAutoNumber) + ", through its name in " + kByIdDir +
                    " where it has one, so that it keeps its number when plugged in again");
    return lines;
}

std::string ResolvePortName(std::string_view name)
{
    // Any slash makes the name a path, returned as given without checking that it exists.
    if (name.find('/') != std::string_view::npos) return std::string(name);
    int n = PortNumberOfName(name);
    if (n < 1 || n > kLastPortNumber) return {};
    std::string link = LinkPath(PortDirectory(), n);
    // A link whose device is unplugged resolves to nothing, as an unknown name does.
    if (!DeviceExists(link)) return {};
    std::string target = LinkTarget(link);
    return target.empty() ? link : target;
}

}  // namespace kr29
