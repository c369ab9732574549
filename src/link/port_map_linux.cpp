// SPDX-License-Identifier: GPL-3.0-or-later
// COMn names on Linux: a directory of links COMn -> tty device.
#include <fcntl.h>
#include <sys/file.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "link/port_links_linux.h"
#include "link/port_map.h"
#include "link/serial_port.h"

namespace kr29 {
namespace fs = std::filesystem;

namespace {

constexpr int kFirstAutoNumber = 3;
constexpr const char* kDeviceNames[] = {"ttyACM*", "ttyUSB*"};
constexpr int kLastPortNumber = ComPort::kLast;

std::string LinkPath(const std::string& dir, int number) { return dir + "/" + ComPort(number).Name(); }

bool DeviceExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // follows the link
}


std::string Canonical(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

std::vector<std::string> PluggedDevices(const std::string& devDir)
{
    std::vector<std::string> found;
    for (const char* name : kDeviceNames) {
        const std::string pattern = devDir + "/" + name;
        glob_t g{};
        if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
            for (std::size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
        }
        ::globfree(&g);
    }
    return found;
}

// The first line of a sysfs attribute file; empty when there is none.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) line.pop_back();
    return line;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

SystemPlaces SystemPlaces::Under(const std::string& root)
{
    const SystemPlaces system;
    return {root + system.devDir, root + system.byIdDir, root + system.byPathDir, root + system.sysTtyDir,
            root + system.sysDevCharDir};
}

SystemPlaces SystemPlacesNow()
{
    const char* root = std::getenv("KR29_SYSTEM_ROOT");
    return root != nullptr && *root != '\0' ? SystemPlaces::Under(root) : SystemPlaces{};
}

std::string LinkTarget(const std::string& link)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    if (target.is_relative()) target = fs::path(link).parent_path() / target;
    return target.lexically_normal().string();
}

std::string StablePathOf(const std::string& device, const std::string& dir)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    const std::string target = Canonical(device);
    std::vector<std::string> matches;
    for (const fs::directory_entry& entry : it) {
        if (entry.is_symlink(ec) && Canonical(entry.path().string()) == target) matches.push_back(entry.path().string());
    }
    // Several names for one device (rare): the same one every time.
    std::sort(matches.begin(), matches.end());
    return matches.empty() ? std::string() : matches.front();
}

namespace {

// One COMn link of the port folder.
struct PortLink {
    std::string device;  // canonical, where the link leads now
    bool present = false;
    bool byId = false;        // through a name in the by-id folder
    std::int64_t seenNs = 0;  // the link's own time: when its device was last seen
};

std::int64_t LinkTimeNs(const struct stat& st) { return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec; }

// Stamps the link itself (not its device) with the time now, to the
// nanosecond: the clock the kernel stamps files with is much coarser.
void MarkSeen(const std::string& link)
{
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[0] = times[1];
    ::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Every link of the folder by number; the present ones marked as seen now.
std::map<int, PortLink> ReadLinks(const std::string& portDir, const std::string& byIdDir)
{
    std::map<int, PortLink> links;
    for (int n = 1; n <= kLastPortNumber; ++n) {
        const std::string link = LinkPath(portDir, n);
        struct stat st {};
        if (::lstat(link.c_str(), &st) != 0) continue;
        PortLink& entry = links[n];
        entry.device = Canonical(LinkTarget(link));
        entry.present = DeviceExists(link);
        entry.byId = fs::path(LinkTarget(link)).parent_path() == fs::path(byIdDir);
        if (entry.present) MarkSeen(link);
        entry.seenNs = entry.present ? std::numeric_limits<std::int64_t>::max() : LinkTimeNs(st);
    }
    return links;
}

// The lowest free number from 3; when all are taken, the number of the link
// whose device has been away longest. 0 when every number's device is present.
int NumberForNewDevice(const std::map<int, PortLink>& links)
{
    for (int n = kFirstAutoNumber; n <= kLastPortNumber; ++n) {
        if (links.count(n) == 0) return n;
    }
    int oldest = 0;
    for (const auto& [n, link] : links) {
        if (n < kFirstAutoNumber || link.present) continue;
        if (oldest == 0 || link.seenNs < links.at(oldest).seenNs) oldest = n;
    }
    return oldest;
}

// What udev builds a by-id name from: the USB ids, serial and interface
// (without the bus path). Empty for a device that is not USB.
std::string UsbNameOf(const std::string& device, const std::string& sysTtyDir)
{
    const UsbPlace place = UsbPlaceOf(device, sysTtyDir);
    if (place.deviceDir.empty()) return {};
    const std::string interface = fs::path(place.ttyDir).filename().string();
    return place.vendor + ":" + place.product + " " + Attribute(fs::path(place.deviceDir) / "serial") + " " +
           interface.substr(interface.find(':') + 1);
}

// Puts a link COMn -> target in one step: made under a name no one reads,
// then renamed over whatever path held, so no reader ever finds no link there.
bool PlaceLink(const std::string& target, const std::string& path)
{
    const fs::path p(path);
    const std::string fresh = (p.parent_path() / ("." + p.filename().string() + ".new")).string();
    ::unlink(fresh.c_str());  // left by a program that ended halfway
    if (::symlink(target.c_str(), fresh.c_str()) != 0) return false;
    if (::rename(fresh.c_str(), path.c_str()) == 0) return true;
    ::unlink(fresh.c_str());
    return false;
}

// Where a link to device leads that does not go through a shared by-id name:
// the by-path name of its USB socket, else the device itself.
std::string UnsharedTarget(const std::string& device, const SystemPlaces& places)
{
    const std::string byPath = StablePathOf(device, places.byPathDir);
    return byPath.empty() ? device : byPath;
}

// The port folder locked against the other programs that link in it (the
// window, a station, another kr29) while one reads and writes its links.
class PortFolderLock {
public:
    explicit PortFolderLock(const std::string& portDir)
        : fd_(::open((portDir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        // Without a lock (a folder that cannot be written) nothing is linked either.
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~PortFolderLock()
    {
        if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
    }
    PortFolderLock(const PortFolderLock&) = delete;
    PortFolderLock& operator=(const PortFolderLock&) = delete;

private:
    int fd_;
};

// Units that share a USB serial string share one by-id name, which udev points
// at the last one plugged in: a link through it would silently reach another
// unit. A present device without a link whose twin is reached through such a
// name had that link: it gets it back, through its own by-path name, and the
// twin is linked as a new device, by path too (returned), so that no link
// leads through the shared name to the other unit once one of them is pulled out.
std::set<std::string> TakeBackSharedNames(const std::string& portDir, const std::vector<std::string>& devices,
                                          const SystemPlaces& places, std::map<int, PortLink>& links)
{
    const std::string& sysTtyDir = places.sysTtyDir;
    std::set<std::string> twins;
    for (const std::string& dev : devices) {
        const std::string device = Canonical(dev);
        auto linked = [&device](const auto& entry) { return entry.second.device == device; };
        if (std::any_of(links.begin(), links.end(), linked)) continue;
        const std::string name = UsbNameOf(device, sysTtyDir);
        for (auto& [n, link] : links) {
            if (name.empty() || !link.present || !link.byId || UsbNameOf(link.device, sysTtyDir) != name) continue;
            if (!PlaceLink(UnsharedTarget(device, places), LinkPath(portDir, n))) continue;
            twins.insert(link.device);
            link.device = device;
            link.byId = false;
            break;
        }
    }
    return twins;
}

}  // namespace

void LinkNewDevices(const std::string& portDir, const std::vector<std::string>& devices, const SystemPlaces& places)
{
    if (devices.empty()) return;
    std::error_code ec;
    fs::create_directories(portDir, ec);
    const PortFolderLock lock(portDir);
    std::map<int, PortLink> links = ReadLinks(portDir, places.byIdDir);
    const std::set<std::string> twins = TakeBackSharedNames(portDir, devices, places, links);
    std::set<std::string> linked;
    for (const auto& [n, link] : links) linked.insert(link.device);
    for (const std::string& dev : devices) {
        if (linked.count(Canonical(dev)) != 0) continue;
        const int n = NumberForNewDevice(links);
        if (n == 0) return;
        const std::string stable = twins.count(Canonical(dev)) != 0 ? std::string() : StablePathOf(dev, places.byIdDir);
        const std::string target = stable.empty() ? UnsharedTarget(dev, places) : stable;
        const std::string path = LinkPath(portDir, n);
        // A free number, or an absent device's number reused: replaced in one step.
        if (!PlaceLink(target, path)) continue;
        MarkSeen(path);
        links[n] = {Canonical(dev), true, !stable.empty(), std::numeric_limits<std::int64_t>::max()};
        linked.insert(Canonical(dev));
    }
}

namespace {

// The USB device behind a tty's sysfs entry (/sys/class/tty/ttyACM0, or where
// /sys/dev/char/166:0 leads).
UsbPlace UsbPlaceOfEntry(const fs::path& ttyEntry)
{
    std::error_code ec;
    const fs::path tty = fs::canonical(ttyEntry / "device", ec);
    if (ec) return {};
    // From the tty's interface up to the USB device that holds the ids: one
    // level for ACM devices, two for USB serial adapters.
    fs::path dir = tty;
    for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        if (std::string vendor = Attribute(dir / "idVendor"); !vendor.empty())
            return {dir.string(), tty.string(), vendor, Attribute(dir / "idProduct")};
    }
    return {};
}

// "usb SERIAL at INTERFACE-PATH": the interface's sysfs path names the bus
// path, so two units on one by-id name (one USB serial string) still differ.
std::string UsbIdentity(const UsbPlace& place)
{
    return "usb " + Attribute(fs::path(place.deviceDir) / "serial") + " at " + place.ttyDir;
}

bool IsStableName(const std::string& target, const SystemPlaces& places)
{
    const fs::path folder = fs::path(target).parent_path();
    return folder == fs::path(places.byIdDir) || folder == fs::path(places.byPathDir);
}

}  // namespace

UsbPlace UsbPlaceOf(const std::string& device, const std::string& sysTtyDir)
{
    const std::string name = fs::path(Canonical(device)).filename().string();
    if (name.empty()) return {};
    return UsbPlaceOfEntry(fs::path(sysTtyDir) / name);
}

std::string UsbDescriptionOf(const std::string& device, const std::string& sysTtyDir)
{
    const UsbPlace place = UsbPlaceOf(device, sysTtyDir);
    if (place.deviceDir.empty()) return {};
    const fs::path dir = place.deviceDir;
    std::string text = "USB " + place.vendor + ":" + place.product;
    if (std::string serial = Attribute(dir / "serial"); !serial.empty()) text += ", serial " + serial;
    std::string maker = Attribute(dir / "manufacturer");
    std::string product = Attribute(dir / "product");
    std::string names = maker + (maker.empty() || product.empty() ? "" : " ") + product;
    if (!names.empty()) text += ", " + names;
    return text;
}

std::string PortIdentityOf(const std::string& link, const SystemPlaces& places)
{
    if (!DeviceExists(link)) return {};
    const UsbPlace place = UsbPlaceOf(link, places.sysTtyDir);
    if (!place.deviceDir.empty()) return UsbIdentity(place);
    const std::string target = LinkTarget(link);
    return IsStableName(target, places) ? target : std::string();
}

bool OpenFileIsUnit(int fd, const std::string& identity, const SystemPlaces& places)
{
    if (identity.empty()) return true;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)) return false;
    const std::string number = std::to_string(major(opened.st_rdev)) + ":" + std::to_string(minor(opened.st_rdev));
    const UsbPlace place = UsbPlaceOfEntry(fs::path(places.sysDevCharDir) / number);
    if (!place.deviceDir.empty()) return UsbIdentity(place) == identity;
    // Pinned by a by-id or by-path name: that name must lead to this very device.
    struct stat named {};
    return identity.rfind("usb ", 0) != 0 && ::stat(identity.c_str(), &named) == 0 && S_ISCHR(named.st_mode) &&
           named.st_rdev == opened.st_rdev;
}

bool DeviceMatches(const std::string& device, const std::string& pattern, const SystemPlaces& places)
{
    std::string vendor, product;
    if (ParseUsbIds(pattern, vendor, product)) {
        const UsbPlace place = UsbPlaceOf(device, places.sysTtyDir);
        return !place.deviceDir.empty() && Lower(place.vendor) == vendor && Lower(place.product) == product;
    }
    const std::string byId = StablePathOf(device, places.byIdDir);
    return !byId.empty() && WildcardMatch(pattern, fs::path(byId).filename().string());
}

std::string PortDirectory()
{
    if (const char* dir = std::getenv("KR29_PORT_DIR"); dir != nullptr && *dir != '\0') return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/kr29/ports";
}

std::vector<PortEntry> ListSerialPorts()
{
    const std::string dir = PortDirectory();
    const SystemPlaces places = SystemPlacesNow();
    LinkNewDevices(dir, PluggedDevices(places.devDir), places);
    std::vector<PortEntry> ports;
    for (int n = 1; n <= kLastPortNumber; ++n) {
        std::string link = LinkPath(dir, n);
        if (!DeviceExists(link)) continue;
        std::string target = LinkTarget(link);
        ports.push_back({n, target.empty() ? link : target, UsbDescriptionOf(link, places.sysTtyDir)});
    }
    return ports;
}

std::vector<std::string> PortSources()
{
    const SystemPlaces places = SystemPlacesNow();
    std::vector<std::string> lines = {"links COMn -> device in " + PortDirectory() +
                                      " (set KR29_PORT_DIR for another directory)"};
    std::string patterns;
    for (const char* name : kDeviceNames) patterns += (patterns.empty() ? "" : " and ") + places.devDir + "/" + name;
    lines.push_back("each " + patterns + " device present, linked there at the lowest free number from " +
                    std::to_string(kFirstAutoNumber) + ", through its name in " + places.byIdDir +
                    " where it has one, so that it keeps its number when plugged in again; else through its name in " +
                    places.byPathDir + ", so that its number stays with its USB socket");
    return lines;
}

std::string PortIdentity(std::string_view name)
{
    const std::optional<ComPort> port = ComPort::Parse(name);
    if (!port) return {};
    return PortIdentityOf(LinkPath(PortDirectory(), port->Number()), SystemPlacesNow());
}

bool OpenPortIsUnit(const SerialPort& port, const std::string& identity)
{
    return OpenFileIsUnit(static_cast<int>(port.handle), identity, SystemPlacesNow());
}

bool PortMatches(std::string_view name, const std::string& pattern)
{
    const std::string device = ResolvePortName(name);
    return !device.empty() && DeviceMatches(device, pattern, SystemPlacesNow());
}

std::string ResolvePortName(std::string_view name)
{
    if (name.find('/') != std::string_view::npos) return std::string(name);
    const std::optional<ComPort> port = ComPort::Parse(name);
    if (!port) return {};
    std::string link = LinkPath(PortDirectory(), port->Number());
    if (!DeviceExists(link)) return {};
    std::string target = LinkTarget(link);
    return target.empty() ? link : target;
}

}  // namespace kr29
