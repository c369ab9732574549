// COMn names on POSIX: a directory of links COMn -> tty device.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "link/port_map.h"

namespace kr29 {
namespace fs = std::filesystem;

namespace {

constexpr int kFirstAutoNumber = 3;
constexpr const char* kDevicePatterns[] = {"/dev/ttyACM*", "/dev/ttyUSB*"};
constexpr int kLastPortNumber = 255;

std::string LinkPath(const std::string& dir, int number) { return dir + "/COM" + std::to_string(number); }

bool DeviceExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // follows the link
}

std::string LinkTarget(const std::string& link)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    if (target.is_relative()) target = fs::path(link).parent_path() / target;
    return target.lexically_normal().string();
}

std::string Canonical(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

std::vector<std::string> PluggedDevices()
{
    std::vector<std::string> found;
    for (const char* pattern : kDevicePatterns) {
        glob_t g{};
        if (::glob(pattern, 0, nullptr, &g) == 0) {
            for (std::size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
        }
        ::globfree(&g);
    }
    return found;
}

// Gives each plugged USB serial device without a link the lowest free number from 3.
// A number stays taken while its link exists, also while its device is unplugged.
void LinkNewDevices(const std::string& dir)
{
    std::vector<std::string> devices = PluggedDevices();
    if (devices.empty()) return;
    std::set<std::string> linked;
    std::set<int> taken;
    for (int n = 1; n <= kLastPortNumber; ++n) {
        std::string link = LinkPath(dir, n);
        struct stat st {};
        if (::lstat(link.c_str(), &st) != 0) continue;
        taken.insert(n);
        linked.insert(Canonical(LinkTarget(link)));
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const std::string& dev : devices) {
        if (linked.count(Canonical(dev)) != 0) continue;
        for (int n = kFirstAutoNumber; n <= kLastPortNumber; ++n) {
            if (taken.count(n) != 0) continue;
            if (::symlink(dev.c_str(), LinkPath(dir, n).c_str()) == 0) {
                taken.insert(n);
                linked.insert(Canonical(dev));
            }
            break;
        }
    }
}

}  // namespace

std::string PortDirectory()
{
    if (const char* dir = std::getenv("KR29_PORT_DIR"); dir != nullptr && *dir != '\0') return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/kr29/ports";
}

std::vector<PortEntry> ListSerialPorts()
{
    const std::string dir = PortDirectory();
    LinkNewDevices(dir);
    std::vector<PortEntry> ports;
    for (int n = 1; n <= kLastPortNumber; ++n) {
        std::string link = LinkPath(dir, n);
        if (!DeviceExists(link)) continue;
        std::string target = LinkTarget(link);
        ports.push_back({n, target.empty() ? link : target, {}});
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
                    std::to_string(kFirstAutoNumber));
    return lines;
}

std::string ResolvePortName(std::string_view name)
{
    if (name.find('/') != std::string_view::npos) return std::string(name);
    int n = PortNumberOfName(name);
    if (n < 1 || n > kLastPortNumber) return {};
    std::string link = LinkPath(PortDirectory(), n);
    if (!DeviceExists(link)) return {};
    std::string target = LinkTarget(link);
    return target.empty() ? link : target;
}

}  // namespace kr29
