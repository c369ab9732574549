// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "link/port_links_linux.h"
#include "link/port_map.h"
#include "support/pty_pair.h"

namespace kr29 {
namespace {
namespace fs = std::filesystem;

// The system's places with by-id and sysfs where a test built them, the rest nowhere.
SystemPlaces Places(const std::string& byId, const std::string& sysTty)
{
    SystemPlaces places = SystemPlaces::Under((fs::temp_directory_path() / "kr29-no-such-root").string());
    places.byIdDir = byId;
    places.sysTtyDir = sysTty;
    return places;
}

class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kr29-portmap-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ::setenv("KR29_PORT_DIR", dir.c_str(), 1);
        device = dir + "/fake-tty";
        std::ofstream(device) << "";
    }
    void TearDown() override
    {
        ::unsetenv("KR29_PORT_DIR");
        fs::remove_all(dir);
    }
    std::string dir, device;
};

TEST_F(PortMapTest, ListsOnlyLinksWhoseDeviceExistsInNumberOrder)
{
    fs::create_symlink(device, dir + "/COM12");
    fs::create_symlink(device, dir + "/COM4");
    fs::create_symlink(dir + "/gone", dir + "/COM5");  // unplugged: not listed
    std::ofstream(dir + "/COMX") << "";                   // not a port name
    auto ports = ListSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 4);
    EXPECT_EQ(ports[1].number, 12);
    EXPECT_EQ(ports[0].devicePath, device);
    EXPECT_EQ(PortDirectory(), dir);
}

TEST_F(PortMapTest, ResolvesNamesAndPaths)
{
    fs::create_symlink(device, dir + "/COM7");
    EXPECT_EQ(ResolvePortName("COM7"), device);
    EXPECT_EQ(ResolvePortName("com 07"), device);
    EXPECT_EQ(ResolvePortName("COM8"), "");
    EXPECT_EQ(ResolvePortName("COM"), "");
    EXPECT_EQ(ResolvePortName("/dev/ttyS0"), "/dev/ttyS0");
}

// A logger that comes back as another ttyACM keeps its number when the system
// names it under /dev/serial/by-id; one without such a name is linked directly.
TEST_F(PortMapTest, NewDevicesAreLinkedByTheirStableNameAndKeepTheirNumber)
{
    fs::create_directories(dir + "/dev/serial/by-id");
    const std::string byId = dir + "/dev/serial/by-id";
    const std::string ports = dir + "/ports";
    std::ofstream(dir + "/dev/ttyACM0") << "";
    std::ofstream(dir + "/dev/ttyUSB0") << "";
    fs::create_symlink("../../ttyACM0", byId + "/usb-KR29_Logger_123-if00");

    LinkNewDevices(ports, {dir + "/dev/ttyACM0", dir + "/dev/ttyUSB0"}, Places(byId, dir + "/sys"));
    EXPECT_EQ(fs::read_symlink(ports + "/COM3"), byId + "/usb-KR29_Logger_123-if00");
    EXPECT_EQ(fs::read_symlink(ports + "/COM4"), dir + "/dev/ttyUSB0");

    // Plugged in again: now ttyACM1, the same by-id name.
    fs::remove(dir + "/dev/ttyACM0");
    std::ofstream(dir + "/dev/ttyACM1") << "";
    fs::remove(byId + "/usb-KR29_Logger_123-if00");
    fs::create_symlink("../../ttyACM1", byId + "/usb-KR29_Logger_123-if00");
    LinkNewDevices(ports, {dir + "/dev/ttyACM1", dir + "/dev/ttyUSB0"}, Places(byId, dir + "/sys"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports + "/COM5")));
    ::setenv("KR29_PORT_DIR", ports.c_str(), 1);
    EXPECT_EQ(fs::canonical(ResolvePortName("COM3")), fs::canonical(dir + "/dev/ttyACM1"));

    EXPECT_EQ(StablePathOf(dir + "/dev/ttyUSB0", byId), "");
    EXPECT_EQ(StablePathOf(dir + "/dev/ttyACM1", dir + "/no-such-folder"), "");
}

// Two units with one USB serial string share one by-id name, which udev points
// at the one plugged in last: the number the first had stays with the first.
TEST_F(PortMapTest, UnitsSharingAByIdNameKeepTheirNumbers)
{
    const std::string byId = dir + "/by-id", sys = dir + "/sys", ports = dir + "/ports", name = byId + "/usb-KR29_0001-if00";
    const std::string byPath = dir + "/by-path";
    fs::create_directories(byId);
    fs::create_directories(byPath);
    SystemPlaces places = Places(byId, sys);
    places.byPathDir = byPath;
    auto plug = [&](const std::string& tty, const std::string& busPath) {
        const std::string usb = sys + "/devices/usb1/" + busPath;
        fs::create_directories(usb + "/" + busPath + ":1.0");
        fs::create_directories(sys + "/" + tty);
        fs::create_symlink(usb + "/" + busPath + ":1.0", sys + "/" + tty + "/device");
        std::ofstream(usb + "/idVendor") << "0483\n";
        std::ofstream(usb + "/idProduct") << "5740\n";
        std::ofstream(usb + "/serial") << "0001\n";
        std::ofstream(dir + "/" + tty) << "";
        fs::remove(name);
        fs::create_symlink(dir + "/" + tty, name);
        fs::create_symlink(dir + "/" + tty, byPath + "/pci-0000:00:14.0-usb-0:" + busPath.substr(2) + ":1.0");
    };
    plug("ttyACM0", "1-1");
    LinkNewDevices(ports, {dir + "/ttyACM0"}, places);
    const std::string first = PortIdentityOf(ports + "/COM3", places);
    plug("ttyACM1", "1-2");
    LinkNewDevices(ports, {dir + "/ttyACM0", dir + "/ttyACM1"}, places);
    EXPECT_EQ(fs::canonical(ports + "/COM3"), fs::canonical(dir + "/ttyACM0"));
    EXPECT_EQ(fs::canonical(ports + "/COM4"), fs::canonical(dir + "/ttyACM1"));
    EXPECT_EQ(PortIdentityOf(ports + "/COM3", places), first);
    EXPECT_NE(PortIdentityOf(ports + "/COM4", places), first);
    // Nothing moves on the next look.
    LinkNewDevices(ports, {dir + "/ttyACM0", dir + "/ttyACM1"}, places);
    EXPECT_EQ(fs::canonical(ports + "/COM3"), fs::canonical(dir + "/ttyACM0"));
    EXPECT_EQ(fs::canonical(ports + "/COM4"), fs::canonical(dir + "/ttyACM1"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports + "/COM5")));
    // Each through the name of its own USB socket, not its ttyACM name.
    EXPECT_EQ(fs::read_symlink(ports + "/COM3").parent_path(), byPath);
    EXPECT_EQ(fs::read_symlink(ports + "/COM4").parent_path(), byPath);
    // The second pulled out: the name goes back to the first, and the second's
    // number does not follow it.
    fs::remove(dir + "/ttyACM1");
    fs::remove(name);
    fs::create_symlink(dir + "/ttyACM0", name);
    LinkNewDevices(ports, {dir + "/ttyACM0"}, places);
    EXPECT_EQ(fs::canonical(ports + "/COM3"), fs::canonical(dir + "/ttyACM0"));
    EXPECT_FALSE(fs::exists(ports + "/COM4"));  // its unit is away
}

// sysfs as the kernel lays it out: the tty's "device" link leads to the USB
// interface, one level below the USB device (ACM) or two above the tty (USB serial).
TEST_F(PortMapTest, DescribesTheUsbDeviceBehindATty)
{
    const std::string sys = dir + "/sys";
    const std::string usb = sys + "/devices/usb1/1-1";
    fs::create_directories(usb + "/1-1:1.0/ttyUSB0");
    fs::create_directories(sys + "/class/tty/ttyACM0");
    fs::create_directories(sys + "/class/tty/ttyUSB0");
    fs::create_directories(sys + "/class/tty/ttyS0");
    fs::create_symlink(usb + "/1-1:1.0", sys + "/class/tty/ttyACM0/device");
    fs::create_symlink(usb + "/1-1:1.0/ttyUSB0", sys + "/class/tty/ttyUSB0/device");
    fs::create_directories(sys + "/devices/platform/serial8250");
    fs::create_symlink(sys + "/devices/platform/serial8250", sys + "/class/tty/ttyS0/device");
    std::ofstream(usb + "/idVendor") << "0483\n";
    std::ofstream(usb + "/idProduct") << "5740\n";
    std::ofstream(usb + "/serial") << "KR29-000123\n";
    std::ofstream(usb + "/manufacturer") << "Torvale\n";
    std::ofstream(usb + "/product") << "KR29 GPS Logger\n";
    for (const char* name : {"ttyACM0", "ttyUSB0"}) {
        std::ofstream(dir + "/" + name) << "";
        EXPECT_EQ(UsbDescriptionOf(dir + "/" + name, sys + "/class/tty"),
                  "USB 0483:5740, serial KR29-000123, Torvale KR29 GPS Logger")
            << name;
    }
    std::ofstream(dir + "/ttyS0") << "";
    EXPECT_EQ(UsbDescriptionOf(dir + "/ttyS0", sys + "/class/tty"), "");
    EXPECT_EQ(UsbDescriptionOf(dir + "/ttyACM9", sys + "/class/tty"), "");

    // What pins a unit, and what --match compares, through the same tree.
    const std::string byId = dir + "/by-id";
    fs::create_directories(byId);
    fs::create_symlink(dir + "/ttyACM0", byId + "/usb-Torvale_KR29_GPS_Logger_KR29-000123-if00");
    fs::create_symlink(dir + "/ttyS0", byId + "/pci-serial");
    fs::create_symlink(byId + "/usb-Torvale_KR29_GPS_Logger_KR29-000123-if00", dir + "/COM3");
    fs::create_symlink(byId + "/pci-serial", dir + "/COM4");
    fs::create_symlink(dir + "/ttyS0", dir + "/COM5");
    fs::create_symlink(dir + "/gone", dir + "/COM6");
    const std::string tty = sys + "/class/tty";
    EXPECT_EQ(PortIdentityOf(dir + "/COM3", Places(byId, tty)), "usb KR29-000123 at " + fs::canonical(usb + "/1-1:1.0").string());
    EXPECT_EQ(PortIdentityOf(dir + "/COM4", Places(byId, tty)), byId + "/pci-serial");
    EXPECT_EQ(PortIdentityOf(dir + "/COM5", Places(byId, tty)), "");
    EXPECT_EQ(PortIdentityOf(dir + "/COM6", Places(byId, tty)), "");
    struct Match {
        const char* device;
        const char* pattern;
        bool matches;
    } matches[] = {
        {"ttyACM0", "0483:5740", true},      {"ttyACM0", "0483:574F", false},  {"ttyUSB0", "0483:5740", true},
        {"ttyACM0", "usb-Torvale_*", true}, {"ttyACM0", "usb-*-if01", false}, {"ttyUSB0", "usb-Torvale_*", false},
        {"ttyS0", "0483:5740", false},      {"ttyS0", "*", true},
    };
    for (const Match& m : matches)
        EXPECT_EQ(DeviceMatches(dir + "/" + m.device, m.pattern, Places(byId, tty)), m.matches) << m.device << " " << m.pattern;

    fs::remove(usb + "/serial");
    fs::remove(usb + "/manufacturer");
    EXPECT_EQ(UsbDescriptionOf(dir + "/ttyACM0", sys + "/class/tty"), "USB 0483:5740, KR29 GPS Logger");
}

// Where each link of ports leads -> its COMn number.
std::map<std::string, int> NumbersByDevice(const std::string& ports)
{
    std::map<std::string, int> numbers;
    for (int n = 1; n <= 255; ++n) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(ports + "/COM" + std::to_string(n), ec);
        if (!ec) numbers[target.string()] = n;
    }
    return numbers;
}

// A unit with no by-id name is linked through the name of its USB socket: when
// it leaves, the device that next gets its ttyACM name in another socket does
// not take its COMn.
TEST_F(PortMapTest, UnitWithoutByIdNameKeepsItsNumberFromTheNextOnItsTtyName)
{
    const std::string devices = dir + "/dev", byPath = dir + "/by-path", ports = dir + "/ports";
    fs::create_directories(devices);
    fs::create_directories(byPath);
    SystemPlaces places = Places(dir + "/by-id", dir + "/sys");
    places.byPathDir = byPath;
    const std::string socket1 = byPath + "/pci-0000:00:14.0-usb-0:1:1.0", socket2 = byPath + "/pci-0000:00:14.0-usb-0:2:1.0";
    std::ofstream(devices + "/ttyACM0") << "";
    fs::create_symlink("../dev/ttyACM0", socket1);
    LinkNewDevices(ports, {devices + "/ttyACM0"}, places);
    EXPECT_EQ(fs::read_symlink(ports + "/COM3"), socket1);

    // Pulled out; another device in the second socket gets ttyACM0.
    fs::remove(socket1);
    fs::create_symlink("../dev/ttyACM0", socket2);
    LinkNewDevices(ports, {devices + "/ttyACM0"}, places);
    ::setenv("KR29_PORT_DIR", ports.c_str(), 1);
    EXPECT_EQ(ResolvePortName("COM3"), "");  // its unit is away
    EXPECT_EQ(fs::read_symlink(ports + "/COM4"), socket2);

    // The first comes back in its socket, as ttyACM1: COM3 again.
    std::ofstream(devices + "/ttyACM1") << "";
    fs::create_symlink("../dev/ttyACM1", socket1);
    LinkNewDevices(ports, {devices + "/ttyACM0", devices + "/ttyACM1"}, places);
    EXPECT_EQ(fs::canonical(ResolvePortName("COM3")), fs::canonical(devices + "/ttyACM1"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports + "/COM5")));
}

// Two programs listing ports at once (the window and a station) while every
// number is held by an absent unit: each new unit gets a number of its own,
// and neither program removes a link the other just made.
TEST_F(PortMapTest, ProgramsLinkingAtOnceNeverTakeOneNumberTwice)
{
    const std::string devices = dir + "/dev", ports = dir + "/ports";
    fs::create_directories(devices);
    fs::create_directories(ports);
    for (int n = 3; n <= 255; ++n) fs::create_symlink(devices + "/away" + std::to_string(n), ports + "/COM" + std::to_string(n));
    const SystemPlaces places = Places(dir + "/by-id", dir + "/sys");
    auto plugIn = [&](const std::string& side) {
        for (int i = 0; i < 30; ++i) {
            const std::string unit = devices + "/tty" + side + std::to_string(i);
            std::ofstream(unit) << "";
            LinkNewDevices(ports, {unit}, places);
        }
    };
    std::thread window(plugIn, "A"), station(plugIn, "B");
    window.join();
    station.join();
    const std::map<std::string, int> numbers = NumbersByDevice(ports);
    for (const char* side : {"A", "B"}) {
        for (int i = 0; i < 30; ++i) {
            const std::string unit = devices + "/tty" + side + std::to_string(i);
            EXPECT_EQ(numbers.count(unit), 1u) << unit << " lost its link";
        }
    }
}

// What the update checks after reopening a port by its name: the device the
// open file is, through its device number in sysfs, not a name.
TEST_F(PortMapTest, OpenFileIsTheUnitItsDeviceNumberLeadsTo)
{
    test::PtyPair pinned, other;
    const std::string sys = dir + "/sys", usb = sys + "/devices/usb1/1-1";
    SystemPlaces places = Places(dir + "/by-id", sys + "/class/tty");
    places.sysDevCharDir = sys + "/dev/char";
    fs::create_directories(usb + "/1-1:1.0");
    fs::create_directories(sys + "/class/tty/ttyACM0");
    fs::create_directories(places.sysDevCharDir);
    fs::create_symlink(usb + "/1-1:1.0", sys + "/class/tty/ttyACM0/device");
    std::ofstream(usb + "/idVendor") << "0483\n";
    std::ofstream(usb + "/serial") << "0001\n";
    struct stat st {};
    ASSERT_EQ(::stat(pinned.slavePath().c_str(), &st), 0);
    fs::create_symlink(sys + "/class/tty/ttyACM0",
                       places.sysDevCharDir + "/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    fs::create_directories(places.byIdDir);
    fs::create_symlink(other.slavePath(), places.byIdDir + "/pci-serial");
    const std::string unit = "usb 0001 at " + fs::canonical(usb + "/1-1:1.0").string();

    const int pinnedFd = ::open(pinned.slavePath().c_str(), O_RDWR | O_NOCTTY);
    const int otherFd = ::open(other.slavePath().c_str(), O_RDWR | O_NOCTTY);
    const int fileFd = ::open(device.c_str(), O_RDONLY);
    struct Case {
        const char* what;
        int fd;
        std::string identity;
        bool is;
    } const cases[] = {
        {"the pinned unit", pinnedFd, unit, true},
        {"another USB unit", pinnedFd, "usb 0002 at " + fs::canonical(usb + "/1-1:1.0").string(), false},
        {"a device sysfs tells nothing of", otherFd, unit, false},
        {"the device a by-id name leads to", otherFd, places.byIdDir + "/pci-serial", true},
        {"another than a by-id name leads to", pinnedFd, places.byIdDir + "/pci-serial", false},
        {"nothing pinned", otherFd, "", true},
        {"a plain file", fileFd, unit, false},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenFileIsUnit(c.fd, c.identity, places), c.is) << c.what;
    ::close(pinnedFd);
    ::close(otherFd);
    ::close(fileFd);
}

// Far more units plugged and pulled than there are numbers, forty present at a
// time: every present unit has a number of its own, and once every number is
// taken a new unit gets the number of the unit that has been away longest.
TEST_F(PortMapTest, NumbersOfUnitsAwayLongestAreReused)
{
    const std::string devices = dir + "/dev", ports = dir + "/ports";
    fs::create_directories(devices);
    std::deque<std::string> present;  // in the order plugged
    std::map<int, int> awayNumbers;   // unplugged at step -> its number, while its link stays
    for (int step = 0; step < 600; ++step) {
        const std::string unit = devices + "/ttyACM" + std::to_string(step);
        std::ofstream(unit) << "";
        present.push_back(unit);
        if (present.size() > 40) {
            awayNumbers[step] = NumbersByDevice(ports)[present.front()];
            fs::remove(present.front());
            present.pop_front();
        }
        LinkNewDevices(ports, {present.begin(), present.end()}, Places(dir + "/by-id", dir + "/sys"));

        std::map<std::string, int> numbers = NumbersByDevice(ports);
        const int number = numbers[unit];
        ASSERT_GE(number, 3) << "unit " << step << " got no number";
        if (step >= 253) {
            ASSERT_FALSE(awayNumbers.empty());
            EXPECT_EQ(number, awayNumbers.begin()->second) << "unit " << step;
            awayNumbers.erase(awayNumbers.begin());
        }
        std::set<int> presentNumbers;
        for (const std::string& unitDevice : present) presentNumbers.insert(numbers[unitDevice]);
        ASSERT_EQ(presentNumbers.size(), present.size()) << "two present units share a number at step " << step;
        ASSERT_EQ(presentNumbers.count(0), 0u) << "a present unit lost its number at step " << step;
    }
}

TEST(PortNames, WildcardsAndUsbIds)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"usb-*", "usb-KR29-if00", true}, {"*-if00", "usb-KR29-if00", true}, {"usb-*-if0?", "usb-KR29-if01", true},
        {"*KR29*", "usb-KR29-if00", true}, {"usb-*", "pci-0000", false},    {"usb-?", "usb-", false},
        {"a*b*c", "aXbYbc", true},         {"a*b*c", "aXbYbd", false},      {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
    std::string vendor, product;
    EXPECT_TRUE(ParseUsbIds("0483:57aB", vendor, product));
    EXPECT_EQ(vendor + ":" + product, "0483:57ab");
    for (const char* bad : {"0483:574", "0483-5740", "048g:5740", "usb-*"}) EXPECT_FALSE(ParseUsbIds(bad, vendor, product)) << bad;
}

TEST(ComPortName, ReadsOnlyComAndANumberFrom1To255)
{
    struct Case {
        const char* name;
        int number;  // 0: no port name
    } cases[] = {{"COM1", 1},      {"com3", 3},      {"Com 05", 5},   {"COM  3", 3},        {"COM255", 255},
                 {"COM256", 0},    {"COM0", 0},      {"COM", 0},      {"COM ", 0},          {"COM3x", 0},
                 {" COM3", 0},     {"COM-3", 0},     {"LPT1", 0},     {"/dev/ttyACM0", 0},  {"./COM3", 0},
                 {"COM99999999999", 0}};
    for (const Case& c : cases) {
        const std::optional<ComPort> port = ComPort::Parse(c.name);
        EXPECT_EQ(port ? port->Number() : 0, c.number) << c.name;
        if (port) {
            EXPECT_EQ(ComPort::Parse(port->Name()), port) << c.name;
            EXPECT_EQ(ComPort::Parse(port->DisplayText()), port) << c.name;
        }
    }
    EXPECT_EQ(ComPort(3).DisplayText(), "COM  3");
    EXPECT_EQ(ComPort(123).DisplayText(), "COM123");
    EXPECT_EQ(ComPort(259).Name(), "COM3");  // the low 8 bits, as the window opens a selection
    EXPECT_FALSE(ComPort(256).Valid());
}

}  // namespace
}  // namespace kr29
