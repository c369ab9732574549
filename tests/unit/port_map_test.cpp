// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "link/port_links_posix.h"
#include "link/port_map.h"

namespace kr29 {
namespace {
namespace fs = std::filesystem;

// Points the port directory setting at a temporary directory and creates an empty file there for
// the links to lead to.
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
    // The link exists but its target does not, so the port is left out.
    fs::create_symlink(dir + "/gone", dir + "/COM5");  // unplugged: not listed
    // A regular file whose name has no number is not taken as a port.
    std::ofstream(dir + "/COMX") << "";                   // not a port name
    auto ports = ListSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    // Numeric order puts COM4 before COM12, which plain name order would reverse.
    EXPECT_EQ(ports[0].number, 4);
    EXPECT_EQ(ports[1].number, 12);
    EXPECT_EQ(ports[0].devicePath, device);
    EXPECT_EQ(PortDirectory(), dir);
}

TEST_F(PortMapTest, ResolvesNamesAndPaths)
{
    fs::create_symlink(device, dir + "/COM7");
    // Names are read case-insensitively with an optional space and leading zeros, so com 07 finds
    // COM7.
    EXPECT_EQ(ResolvePortName("COM7"), device);
    EXPECT_EQ(ResolvePortName("com 07"), device);
    // A number without a link, and COM with no number, both resolve to the empty string.
    EXPECT_EQ(ResolvePortName("COM8"), "");
    EXPECT_EQ(ResolvePortName("COM"), "");
    // A path is returned as given, without looking for a link.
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

    // ttyACM0 has a by-id name, so COM3 leads to that name; ttyUSB0 has none and COM4 leads to the
    // device itself; numbering starts at 3.
    LinkNewDevices(ports, {dir + "/dev/ttyACM0", dir + "/dev/ttyUSB0"}, byId, dir + "/sys");
    EXPECT_EQ(fs::read_symlink(ports + "/COM3"), byId + "/usb-KR29_Logger_123-if00");
    EXPECT_EQ(fs::read_symlink(ports + "/COM4"), dir + "/dev/ttyUSB0");

    // Plugged in again: now ttyACM1, the same by-id name.
    fs::remove(dir + "/dev/ttyACM0");
    std::ofstream(dir + "/dev/ttyACM1") << "";
    fs::remove(byId + "/usb-KR29_Logger_123-if00");
    fs::create_symlink("../../ttyACM1", byId + "/usb-KR29_Logger_123-if00");
    // The by-id name now resolves to ttyACM1, so COM3 already reaches the new device and no COM5
    // is made for it.
    LinkNewDevices(ports, {dir + "/dev/ttyACM1", dir + "/dev/ttyUSB0"}, byId, dir + "/sys");
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports + "/COM5")));
    ::setenv("KR29_PORT_DIR", ports.c_str(), 1);
    // Both sides are canonicalized because COM3 leads through the by-id link.
    EXPECT_EQ(fs::canonical(ResolvePortName("COM3")), fs::canonical(dir + "/dev/ttyACM1"));

    // No by-id link resolves to ttyUSB0, and a missing by-id directory also gives an empty string.
    EXPECT_EQ(StablePathOf(dir + "/dev/ttyUSB0", byId), "");
    EXPECT_EQ(StablePathOf(dir + "/dev/ttyACM1", dir + "/no-such-folder"), "");
}

// Two units with one USB serial string share one by-id name, which udev points
// at the one plugged in last: the number the first had stays with the first.
TEST_F(PortMapTest, UnitsSharingAByIdNameKeepTheirNumbers)
{
    const std::string byId = dir + "/by-id", sys = dir + "/sys", ports = dir + "/ports", name = byId + "/usb-KR29_0001-if00";
    fs::create_directories(byId);
    // Builds sysfs for one unit, with the tty's device link at the interface busPath:1.0 and ids
    // and serial in the USB device above, then repoints the shared by-id name at the new tty; sys
    // serves directly as the tty class root.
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
    };
    plug("ttyACM0", "1-1");
    LinkNewDevices(ports, {dir + "/ttyACM0"}, byId, sys);
    // The identity of the first unit, taken while the by-id name still leads to it.
    const std::string first = PortIdentityOf(ports + "/COM3", byId, sys);
    plug("ttyACM1", "1-2");
    // The by-id name now leads to ttyACM1, yet COM3 stays with ttyACM0 and the new unit gets COM4.
    LinkNewDevices(ports, {dir + "/ttyACM0", dir + "/ttyACM1"}, byId, sys);
    EXPECT_EQ(fs::canonical(ports + "/COM3"), fs::canonical(dir + "/ttyACM0"));
    EXPECT_EQ(fs::canonical(ports + "/COM4"), fs::canonical(dir + "/ttyACM1"));
    // Both units report serial 0001, so their identities differ only by interface path, 1-1:1.0
    // against 1-2:1.0.
    EXPECT_EQ(PortIdentityOf(ports + "/COM3", byId, sys), first);
    EXPECT_NE(PortIdentityOf(ports + "/COM4", byId, sys), first);
    // Nothing moves on the next look.
    LinkNewDevices(ports, {dir + "/ttyACM0", dir + "/ttyACM1"}, byId, sys);
    EXPECT_EQ(fs::canonical(ports + "/COM3"), fs::canonical(dir + "/ttyACM0"));
    EXPECT_EQ(fs::canonical(ports + "/COM4"), fs::canonical(dir + "/ttyACM1"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports + "/COM5")));
    // The second pulled out: the name goes back to the first, and the second's
    // number does not follow it.
    fs::remove(dir + "/ttyACM1");
    fs::remove(name);
    fs::create_symlink(dir + "/ttyACM0", name);
    // With ttyACM1 gone the name leads to ttyACM0 again, and COM3 still reaches it.
    LinkNewDevices(ports, {dir + "/ttyACM0"}, byId, sys);
    EXPECT_EQ(fs::canonical(ports + "/COM3"), fs::canonical(dir + "/ttyACM0"));
    // fs::exists follows the link, so this holds whether COM4 was removed or still leads to the
    // missing ttyACM1.
    EXPECT_FALSE(fs::exists(ports + "/COM4"));  // its unit is away
}

// sysfs as the kernel lays it out: the tty's "device" link leads to the USB
// interface, one level below the USB device (ACM) or two above the tty (USB serial).
TEST_F(PortMapTest, DescribesTheUsbDeviceBehindATty)
{
    const std::string sys = dir + "/sys";
    const std::string usb = sys + "/devices/usb1/1-1";
    // The USB serial tty sits inside the interface directory, so its device link is two levels
    // below the USB device while the ACM link is one.
    fs::create_directories(usb + "/1-1:1.0/ttyUSB0");
    fs::create_directories(sys + "/class/tty/ttyACM0");
    fs::create_directories(sys + "/class/tty/ttyUSB0");
    fs::create_directories(sys + "/class/tty/ttyS0");
    fs::create_symlink(usb + "/1-1:1.0", sys + "/class/tty/ttyACM0/device");
    fs::create_symlink(usb + "/1-1:1.0/ttyUSB0", sys + "/class/tty/ttyUSB0/device");
    fs::create_directories(sys + "/devices/platform/serial8250");
    // A platform device has no USB id files, which gives ttyS0 an empty description.
    fs::create_symlink(sys + "/devices/platform/serial8250", sys + "/class/tty/ttyS0/device");
    std::ofstream(usb + "/idVendor") << "0483\n";
    std::ofstream(usb + "/idProduct") << "5740\n";
    std::ofstream(usb + "/serial") << "KR29-000123\n";
    std::ofstream(usb + "/manufacturer") << "Torvale\n";
    std::ofstream(usb + "/product") << "KR29 GPS Logger\n";
    for (const char* name : {"ttyACM0", "ttyUSB0"}) {
        std::ofstream(dir + "/" + name) << "";
        // Both kinds of tty reach the same USB device, so both give the same text: ids, serial,
        // then manufacturer and product.
        EXPECT_EQ(UsbDescriptionOf(dir + "/" + name, sys + "/class/tty"),
                  "USB 0483:5740, serial KR29-000123, Torvale KR29 GPS Logger")
            << name;
    }
    std::ofstream(dir + "/ttyS0") << "";
    EXPECT_EQ(UsbDescriptionOf(dir + "/ttyS0", sys + "/class/tty"), "");
    // A tty with no sysfs entry gives an empty description.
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
    // A USB unit's identity is its serial and the canonical path of its interface, not its by-id
    // name.
    EXPECT_EQ(PortIdentityOf(dir + "/COM3", byId, tty), "usb KR29-000123 at " + fs::canonical(usb + "/1-1:1.0").string());
    // Without USB data behind it, a port reached through a by-id name is identified by that name.
    EXPECT_EQ(PortIdentityOf(dir + "/COM4", byId, tty), byId + "/pci-serial");
    // A direct link with no by-id name, and a link to a missing file, give no identity.
    EXPECT_EQ(PortIdentityOf(dir + "/COM5", byId, tty), "");
    EXPECT_EQ(PortIdentityOf(dir + "/COM6", byId, tty), "");
    // A vendor:product pattern is compared with the USB ids, which ttyACM0 and ttyUSB0 share;
    // other patterns are wildcards, so ttyUSB0, without a by-id name, fails the usb- name pattern,
    // and ttyS0, with no USB ids, fails the id pattern yet matches *.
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
        EXPECT_EQ(DeviceMatches(dir + "/" + m.device, m.pattern, byId, tty), m.matches) << m.device << " " << m.pattern;

    // Without the serial and manufacturer files those parts drop out, leaving ids and product.
    fs::remove(usb + "/serial");
    fs::remove(usb + "/manufacturer");
    EXPECT_EQ(UsbDescriptionOf(dir + "/ttyACM0", sys + "/class/tty"), "USB 0483:5740, KR29 GPS Logger");
}

// Where each link of ports leads -> its COMn number.
std::map<std::string, int> NumbersByDevice(const std::string& ports)
{
    std::map<std::string, int> numbers;
    // Scans COM1 to COM255 and reads each link without following it; a missing link sets ec and is
    // skipped.
    for (int n = 1; n <= 255; ++n) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(ports + "/COM" + std::to_string(n), ec);
        // Keyed by the link's target text, so a unit is found only when its link names the unit's
        // path exactly as written.
        if (!ec) numbers[target.string()] = n;
    }
    return numbers;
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
        // Once a 41st unit is plugged the oldest is pulled; its number is read before its file
        // goes and before this step's LinkNewDevices, so it is the number it last had.
        if (present.size() > 40) {
            // Keyed by step, so awayNumbers.begin() is always the unit unplugged earliest.
            awayNumbers[step] = NumbersByDevice(ports)[present.front()];
            fs::remove(present.front());
            present.pop_front();
        }
        // The by-id and sys directories are never made, so every unit is linked directly to its
        // file.
        LinkNewDevices(ports, {present.begin(), present.end()}, dir + "/by-id", dir + "/sys");

        std::map<std::string, int> numbers = NumbersByDevice(ports);
        // operator[] gives 0 for a unit without a link, which the next assertion catches.
        const int number = numbers[unit];
        ASSERT_GE(number, 3) << "unit " << step << " got no number";
        // Numbers 3 to 255 are 253 in all and steps 0 to 252 plug 253 units, so from step 253 no
        // unused number remains and the new unit must take the number of the unit away longest.
        if (step >= 253) {
            ASSERT_FALSE(awayNumbers.empty());
            EXPECT_EQ(number, awayNumbers.begin()->second) << "unit " << step;
            // Erasing it makes the next reuse expect the next-oldest away unit.
            awayNumbers.erase(awayNumbers.begin());
        }
        std::set<int> presentNumbers;
        for (const std::string& unitDevice : present) presentNumbers.insert(numbers[unitDevice]);
        // All 40 present units need distinct numbers, and a 0 would mean operator[] found no link
        // for one of them.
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
    // * matches any run including none and ? exactly one character, so usb-? fails on usb-, and
    // a*b*c must try the later b to match aXbYbc.
    for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
    std::string vendor, product;
    // Both ids must be four hex digits around a colon; the result is lowercased, 57aB becoming
    // 57ab.
    EXPECT_TRUE(ParseUsbIds("0483:57aB", vendor, product));
    EXPECT_EQ(vendor + ":" + product, "0483:57ab");
    // Rejected: three digits, a dash for the colon, a non-hex digit, and a wildcard pattern.
    for (const char* bad : {"0483:574", "0483-5740", "048g:5740", "usb-*"}) EXPECT_FALSE(ParseUsbIds(bad, vendor, product)) << bad;
}

TEST(PortNames, NumberOfName)
{
    struct Case {
        const char* name;
        int number;
    } cases[] = {{"COM5", 5}, {"COM 05", 5}, {"com12", 12}, {"COM", 0}, {"COMx", 0}, {"COM5a", 0}, {"LPT1", 0}};
    // Accepted: COM in any case, an optional space, and digits with leading zeros; a missing
    // number, trailing text or another prefix gives 0.
    for (const Case& c : cases) EXPECT_EQ(PortNumberOfName(c.name), c.number) << c.name;
}

}  // namespace
}  // namespace kr29
