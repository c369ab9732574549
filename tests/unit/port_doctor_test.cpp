// SPDX-License-Identifier: GPL-3.0-or-later
// Each reason a port cannot be reached, built in a temporary directory: a port
// directory, a /dev, a /proc with fd links and process names, a group file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/port_doctor_linux.h"

namespace kr29 {
namespace {
namespace fs = std::filesystem;

// Builds a scratch tree in the temporary directory, with a port directory, a dev and a proc, so
// each check reads only what a test creates there.
class PortDoctorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer; the
        // assertion stops the test when no directory could be made.
        std::string pattern = (fs::temp_directory_path() / "kr29-doctor-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ports = root + "/ports";
        dev = root + "/dev";
        proc = root + "/proc";
        for (const std::string& d : {ports, dev, proc}) fs::create_directories(d);
    }
    // Removes the whole tree, including links and per-process directories made by the test.
    void TearDown() override { fs::remove_all(root); }

    // Creates an empty regular file under dev and gives it the requested mode, which the access
    // checks read back.
    std::string AddDevice(const std::string& name, mode_t mode = 0660)
    {
        const std::string path = dev + "/" + name;
        // The temporary stream closes at the end of the statement, so the file exists before chmod
        // runs.
        std::ofstream(path) << "";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // The link's target need not exist, which the cases with a link that leads nowhere rely on.
    void AddLink(const std::string& com, const std::string& target) { fs::create_symlink(target, ports + "/" + com); }
    // A process with the given name and, as fd 3, the file held open.
    void AddProcess(int pid, const std::string& name, const std::string& held = "")
    {
        // Lays out proc as the process checks read it: a comm file holding the name and a newline,
        // and an fd directory whose entry 3 links to the held file.
        const std::string dir = proc + "/" + std::to_string(pid);
        fs::create_directories(dir + "/fd");
        std::ofstream(dir + "/comm") << name << "\n";
        if (!held.empty()) fs::create_symlink(held, dir + "/fd/3");
    }

    std::string root, ports, dev, proc;
};

// Joins explanation and remedy of each finding, so a fragment may be found in either, and the
// whole text also serves as the failure message.
std::string AllText(const std::vector<PortFinding>& findings)
{
    std::string text;
    for (const PortFinding& f : findings) text += f.explanation + " | " + f.remedy + "\n";
    return text;
}

TEST_F(PortDoctorTest, MissingPortsAndLinksThatLeadNowhere)
{
    struct Case {
        const char* what;
        bool plugged;          // dev/ttyACM0 exists
        const char* link;      // COM3 -> dev/ttyACM0, when given
        const char* name;      // asked for; empty: no port at all
        bool found;            // a NoPort finding
        std::vector<std::string> says;
    } const cases[] = {
        {"nothing at all", false, "", "", true, {"No serial port found", "has no ttyACM or ttyUSB", "data cable"}},
        {"a stale link only", false, "COM3", "", true, {"COM3 leads to " + dev + "/ttyACM0, which is not there"}},
        {"a device the directory has no link for", true, "", "", true,
         {dev + "/ttyACM0 is there, but no link in " + ports, "KR29_PORT_DIR"}},
        {"a device with its link", true, "COM3", "", false, {}},
        {"the link leads nowhere", false, "COM3", "COM3", true,
         {"COM3 leads to " + dev + "/ttyACM0, which is not there", "rm " + ports + "/COM3"}},
        {"no such link", true, "COM3", "COM9", true, {"There is no COM9: " + ports + " has no link"}},
        {"a good link", true, "COM3", "COM3", false, {}},
        {"a device path that is not there", false, "", "/dev/ttyACM7", true, {"There is no device /dev/ttyACM7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ports and dev are emptied and made again for each case so a device or link from an
        // earlier case cannot change the findings.
        fs::remove_all(ports);
        fs::remove_all(dev);
        fs::create_directories(ports);
        fs::create_directories(dev);
        if (c.plugged) AddDevice("ttyACM0");
        // The link always leads to dev/ttyACM0, so when the case is not plugged it leads to a file
        // that is not there.
        if (*c.link != '\0') AddLink(c.link, dev + "/ttyACM0");
        // An empty name asks why there is no port at all, looking at both directories; a given
        // name is looked up through the port directory, and the last case gives a device path
        // instead, reported as a missing device.
        const std::vector<PortFinding> findings =
            *c.name == '\0' ? CheckNoPort(ports, dev) : CheckPortName(ports, c.name);
        // Each case yields exactly one finding or none, and on failure the message prints what was
        // found.
        ASSERT_EQ(findings.size(), c.found ? 1u : 0u) << AllText(findings);
        if (!c.found) continue;
        EXPECT_EQ(findings[0].trouble, PortTrouble::NoPort);
        // Every expected fragment must occur somewhere in the findings' text.
        for (const std::string& part : c.says) EXPECT_NE(AllText(findings).find(part), std::string::npos) << part;
    }
}

TEST_F(PortDoctorTest, DeviceGroupAgainstTheUsersGroups)
{
    const std::string device = AddDevice("ttyACM0");
    // The device file belongs to whoever runs the test, so its group id is that user's group and
    // the test needs no special rights.
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    const unsigned gid = st.st_gid;
    // A uid 1000 above the owner's, so the owner permission bits never apply to this user.
    const unsigned stranger = st.st_uid + 1000;  // owns nothing here
    const std::string groupFile = root + "/group";
    // The group file names the device's gid dialout, with two users listed as members, and puts
    // gid + 1 and gid + 2 under other names; the findings take the group name from here.
    std::ofstream(groupFile) << "users:x:" << gid + 2 << ":anna\nplugdev:x:" << gid + 1 << ":bob\ndialout:x:" << gid << ":anna,carl\n";

    struct Case {
        const char* what;
        mode_t mode;
        // The cases fill it as uid, login name and the group ids the current login holds.
        UserIdentity user;
        std::vector<std::string> says;  // empty: no finding
    } const cases[] = {
        {"not in the group", 0660, {stranger, "bob", {gid + 1}},
         {"belongs to the group dialout, which bob is not in", "sudo usermod -aG dialout bob", "log out and in again"}},
        {"added, but this login is older", 0660, {stranger, "anna", {gid + 1}},
         {"anna is a member of it, but this login began before that", "newgrp dialout"}},
        {"in the group", 0660, {stranger, "anna", {gid + 1, gid}}, {}},
        {"open to all", 0666, {stranger, "bob", {gid + 1}}, {}},
        {"root", 0600, {0, "root", {0}}, {}},
        {"owner only", 0600, {stranger, "bob", {gid}}, {"bob may not read and write", "mode 0600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(device.c_str(), c.mode);
        // The cases separate a user missing from the group file (usermod advice), one listed there
        // whose current groups lack the gid (newgrp advice), one whose groups hold it, and a
        // non-owner under 0600.
        const std::vector<PortFinding> findings = CheckDeviceAccess(device, c.user, groupFile);
        ASSERT_EQ(findings.size(), c.says.empty() ? 0u : 1u) << AllText(findings);
        if (c.says.empty()) continue;
        EXPECT_EQ(findings[0].trouble, PortTrouble::NotPermitted);
        for (const std::string& part : c.says) EXPECT_NE(AllText(findings).find(part), std::string::npos) << part;
    }
}

TEST_F(PortDoctorTest, NamesTheProgramsThatHoldTheDevice)
{
    const std::string device = AddDevice("ttyACM0");
    const std::string other = AddDevice("ttyUSB0");
    AddProcess(4242, "minicom", device);
    AddProcess(77, "bash", other);
    AddProcess(500, "kr29", device);  // ourselves: never named
    // A non-numeric entry in proc, which the scan passes over without a finding.
    fs::create_directories(proc + "/self");

    // Pid 500 is passed as the checking process itself, so its own hold on the device is not
    // reported and only pid 4242 is named.
    const std::vector<PortFinding> findings = CheckPortHolders(device, proc, 500);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].trouble, PortTrouble::Busy);
    EXPECT_EQ(findings[0].explanation, device + " is open in another program: minicom (process 4242).");
    EXPECT_NE(findings[0].remedy.find("kill 4242"), std::string::npos);

    // The only holder of the other device is the pid passed as its own, so no finding remains.
    EXPECT_TRUE(CheckPortHolders(other, proc, 77).empty());
    // A device path that does not exist gives no finding here.
    EXPECT_TRUE(CheckPortHolders(dev + "/gone", proc, 500).empty());
}

TEST_F(PortDoctorTest, ModemManagerAndBrlttyWhereTheyGetInTheWay)
{
    AddProcess(1, "systemd");
    AddProcess(812, "ModemManager");
    AddProcess(900, "brltty");
    // ListProcesses reads each numbered directory's comm; the test expects three entries with
    // ModemManager, pid 812, second.
    const std::vector<ProcessEntry> both = ListProcesses(proc);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[1].name, "ModemManager");
    // A process list without either service, for the cases where no advice is expected.
    const std::vector<ProcessEntry> neither = {{1, "systemd"}};
    // sysfs for ttyACM0 only: the USB device above its interface holds the ids.
    const std::string sysTty = root + "/sys/class/tty";
    // The tty's device link leads to the interface 1-2:1.0, and the vendor and product ids sit one
    // level up in 1-2.
    const std::string usb = root + "/sys/devices/usb1/1-2";
    fs::create_directories(usb + "/1-2:1.0");
    fs::create_directories(sysTty + "/ttyACM0");
    fs::create_symlink(usb + "/1-2:1.0", sysTty + "/ttyACM0/device");
    std::ofstream(usb + "/idVendor") << "0483\n";
    std::ofstream(usb + "/idProduct") << "5740\n";
    // Under udev a COMn link leads through the device's by-id name.
    const std::string byId = root + "/dev/serial/by-id";
    fs::create_directories(byId);
    std::ofstream(root + "/dev/ttyACM0") << "";
    std::ofstream(root + "/dev/ttyUSB0") << "";
    // Relative targets resolve from the by-id directory, so ../../ttyACM0 is root/dev/ttyACM0, the
    // same file the ACM case names directly.
    fs::create_symlink("../../ttyACM0", byId + "/usb-Torvale_KR29_GPS_Logger_0001-if00");
    fs::create_symlink("../../ttyUSB0", byId + "/usb-FTDI_FT232R_A1B2-if00-port0");

    struct Case {
        const char* what;
        // Held by reference to one of the two lists above, which outlive the loop.
        const std::vector<ProcessEntry>& processes;
        std::string device;
        std::string modemManagerSays;  // empty: no finding
        std::string brlttySays;
    } const cases[] = {
        {"ACM device with its USB ids", both, "/dev/ttyACM0",
         "ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5740\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"", ""},
        {"ACM device sysfs tells nothing of", both, "/dev/ttyACM1", "udevadm info -a -n /dev/ttyACM1", ""},
        {"USB adapter", both, "/dev/ttyUSB0", "", "sudo systemctl mask brltty-udev.service"},
        {"ACM device by its by-id name", both, byId + "/usb-Torvale_KR29_GPS_Logger_0001-if00",
         "ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5740\"", ""},
        {"USB adapter by its by-id name", both, byId + "/usb-FTDI_FT232R_A1B2-if00-port0", "",
         "sudo systemctl mask brltty-udev.service"},
        {"no device at all", both, "", "", "their ttyUSB device vanishes again"},
        {"a pseudo-terminal", both, "/dev/pts/3", "", ""},
        {"neither runs", neither, "/dev/ttyACM0", "", ""},
        {"neither runs, USB", neither, "/dev/ttyUSB0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CheckModemManager gets the tty class root so it can read the ids behind an ACM device;
        // CheckBrltty needs only the processes and the device.
        const std::vector<PortFinding> mm = CheckModemManager(c.processes, c.device, sysTty);
        const std::vector<PortFinding> brl = CheckBrltty(c.processes, c.device);
        // ttyACM devices get ModemManager advice, with their ids when sysfs has them and a udevadm
        // hint when not; ttyUSB devices and an empty device get brltty advice; a pts device or a
        // list without the services gets nothing.
        ASSERT_EQ(mm.size(), c.modemManagerSays.empty() ? 0u : 1u);
        ASSERT_EQ(brl.size(), c.brlttySays.empty() ? 0u : 1u);
        if (!mm.empty()) {
            EXPECT_NE(AllText(mm).find(c.modemManagerSays), std::string::npos) << AllText(mm);
            // The suggested udev rule must name the device's ids rather than match every ttyACM
            // device.
            EXPECT_EQ(AllText(mm).find("KERNEL==\"ttyACM*\""), std::string::npos) << "a rule for every modem too";
        }
        if (!brl.empty()) {
            EXPECT_NE(AllText(brl).find(c.brlttySays), std::string::npos) << AllText(brl);
        }
        // All these findings are advice, never a trouble of their own.
        for (const PortFinding& f : mm) EXPECT_EQ(f.trouble, PortTrouble::Advice);
        for (const PortFinding& f : brl) EXPECT_EQ(f.trouble, PortTrouble::Advice);
    }
}

TEST(PortDoctor, MainTroubleIsTheFirstThatIsNoAdvice)
{
    // An empty list gives Advice.
    EXPECT_EQ(MainTrouble({}), PortTrouble::Advice);
    // Advice entries are skipped and Busy wins over NoPort only because it comes first.
    EXPECT_EQ(MainTrouble({{PortTrouble::Advice, "", ""}, {PortTrouble::Busy, "", ""}, {PortTrouble::NoPort, "", ""}}),
              PortTrouble::Busy);
}

}  // namespace
}  // namespace kr29
