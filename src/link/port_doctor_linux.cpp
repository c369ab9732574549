// SPDX-License-Identifier: GPL-3.0-or-later
// Why a port cannot be reached on Linux: missing and stale links, the device
// node's group, programs holding the device, ModemManager and brltty.
#include "link/port_doctor_linux.h"
#include "link/port_links_linux.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <system_error>

#include "link/port_map.h"

namespace kr29 {
namespace fs = std::filesystem;

namespace {

// Kernel name prefixes of USB serial devices, used to find devices that have no COMn link.
constexpr const char* kDeviceNamePrefixes[] = {"ttyACM", "ttyUSB"};

bool AllDigits(const std::string& text)
{
    // An empty string does not count as a number.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// rfind anchored at position 0 can match only at the start.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The kernel's name of the device path leads to: a by-id name such as
// usb-KR29-if00 says nothing of whether it is a ttyACM or a ttyUSB device.
std::string DeviceNameOf(const std::string& path)
{
    // canonical follows every link; when it fails, the last part of the path is used as given:
    // /dev/serial/by-id/usb-KR29-if00 gives ttyACM0 when it resolves and usb-KR29-if00 when it
    // does not.
    std::error_code ec;
    const fs::path device = fs::canonical(path, ec);
    return (ec ? fs::path(path) : device).filename().string();
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFirstLine(const std::string& path)
{
    // A file that cannot be read yields an empty line.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "COM3 leads to /dev/ttyACM0, which is not there" for each link of portDir
// whose device is gone.
std::vector<std::string> StaleLinks(const std::string& portDir)
{
    std::vector<std::string> stale;
    // Checks COM1 through COM255; a link is stale when LinkTarget can read it but stat cannot
    // reach its target.
    for (int n = 1; n <= 255; ++n) {
        const std::string name = ComPort(n).Name();
        const std::string link = portDir + "/" + name;
        const std::string target = LinkTarget(link);
        if (!target.empty() && !Exists(link)) stale.push_back(name + " leads to " + target);
    }
    return stale;
}

struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

// The entry of gid in an /etc/group-like file; the name is the number when absent.
GroupEntry FindGroup(const std::string& groupFile, unsigned gid)
{
    std::ifstream in(groupFile);
    std::string line;
    // Lines have the form name:password:gid:members; for gid 20, the line dialout:x:20:u1,u2 gives
    // the name dialout and the members u1 and u2.
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ':')) fields.push_back(field);
        // The digit check runs before stoul, so a malformed gid field is skipped rather than
        // parsed.
        if (fields.size() < 3 || !AllDigits(fields[2]) || std::stoul(fields[2]) != gid) continue;
        GroupEntry entry{fields[0], {}};
        if (fields.size() > 3) {
            std::stringstream names(fields[3]);
            std::string member;
            while (std::getline(names, member, ',')) entry.members.push_back(member);
        }
        return entry;
    }
    // For an unknown gid, its number serves as the name and there are no members.
    return {std::to_string(gid), {}};
}

std::string ModeText(mode_t mode)
{
    char text[8];
    // The permission bits are written as four octal digits, such as 0660; eight bytes hold them
    // and the terminator.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses(const std::string& procRoot)
{
    std::vector<ProcessEntry> processes;
    std::error_code ec;
    // The error_code form yields no entries when the directory cannot be read.
    for (const fs::directory_entry& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string pid = entry.path().filename().string();
        // Only numeric entries are processes.
        if (!AllDigits(pid)) continue;
        processes.push_back({std::stoi(pid), ReadFirstLine(entry.path().string() + "/comm")});
    }
    // Sorting by pid keeps holder lists in a stable order.
    std::sort(processes.begin(), processes.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return processes;
}

std::vector<PortFinding> CheckNoPort(const std::string& portDir, const std::string& devRoot)
{
    // Any COMn link that leads to a live device means a port exists, so there is nothing to
    // report.
    for (int n = 1; n <= 255; ++n) {
        if (Exists(portDir + "/" + ComPort(n).Name())) return {};
    }
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(devRoot, ec)) {
        const std::string name = entry.path().filename().string();
        for (const char* prefix : kDeviceNamePrefixes) {
            // The first ttyACM or ttyUSB device found is reported on its own.
            if (!StartsWith(name, prefix)) continue;
            // Listing the ports links every such device; this one has none.
            return {{PortTrouble::NoPort,
                     entry.path().string() + " is there, but no link in " + portDir +
                         " leads to it: that directory cannot be written.",
                     "Make " + portDir + " writable, or set KR29_PORT_DIR to a directory that is; or name the "
                     "device itself: kr29 --port " + entry.path().string() + " ..."}};
        }
    }
    std::string explanation = "No serial port found: " + devRoot + " has no ttyACM or ttyUSB device, and no link in " +
                              portDir + " leads to a device.";
    // Each stale link is named, so the user sees which device went away.
    for (const std::string& stale : StaleLinks(portDir)) explanation += " " + stale + ", which is not there.";
    return {{PortTrouble::NoPort, explanation,
             "Plug the logger in with a data cable (a cable that only charges shows no port) and switch it on; "
             "then \"kr29 ports\" lists its port."}};
}

std::vector<PortFinding> CheckPortName(const std::string& portDir, const std::string& name)
{
    // A name that contains a slash is taken as a device path, not as a COM name.
    if (name.find('/') != std::string::npos) {
        if (Exists(name)) return {};
        return {{PortTrouble::NoPort, "There is no device " + name + ".",
                 "Plug the logger in, and run \"kr29 ports\" to see the ports there are."}};
    }
    const std::optional<ComPort> port = ComPort::Parse(name);
    // A name that ComPort::Parse accepts is looked up in its COMn form; any other name is looked
    // up as given.
    const std::string link = portDir + "/" + (port ? port->Name() : name);
    if (Exists(link)) return {};
    const std::string target = LinkTarget(link);
    // No readable link means the name was never given out, which differs from a link whose device
    // vanished.
    if (target.empty()) {
        return {{PortTrouble::NoPort, "There is no " + name + ": " + portDir + " has no link of that name.",
                 "Run \"kr29 ports\" to see the ports there are; plug the logger in if none is listed."}};
    }
    return {{PortTrouble::NoPort,
             name + " leads to " + target + ", which is not there: the logger is unplugged, or came back under "
                    "another device name.",
             "Plug the logger in and run \"kr29 ports\": a device that came back under another name has its own "
             "COMn there. To hand " + name + " to the next device plugged in, remove the link: rm " + link}};
}

std::vector<PortFinding> CheckDeviceAccess(const std::string& devicePath, const UserIdentity& user,
                                           const std::string& groupFile)
{
    struct stat st {};
    // Root passes any permission check, and a device that cannot be stat'ed is left to the other
    // checks.
    if (user.uid == 0 || ::stat(devicePath.c_str(), &st) != 0) return {};
    const bool inGroup = std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end();
    // Exactly one class of bits applies: owner if the uid matches, else group if the user has the
    // group, else other. For mode 0660 and a user in neither class, the other bits give 0.
    const unsigned bits = st.st_uid == user.uid ? (st.st_mode >> 6) & 7u : inGroup ? (st.st_mode >> 3) & 7u : st.st_mode & 7u;
    // Both read and write are needed, and 6 is read plus write.
    if ((bits & 6u) == 6u) return {};

    const GroupEntry group = FindGroup(groupFile, st.st_gid);
    // The group class itself grants read and write, so membership in the group would be enough.
    const bool groupMayUse = ((st.st_mode >> 3) & 6u) == 6u;
    if (groupMayUse && !inGroup && st.st_uid != user.uid) {
        const bool listed = std::find(group.members.begin(), group.members.end(), user.userName) != group.members.end();
        // The user is listed in the group file but the group is missing from this process's
        // groups, so the membership was added after the login began.
        if (listed) {
            return {{PortTrouble::NotPermitted,
                     devicePath + " belongs to the group " + group.name + ". " + user.userName +
                         " is a member of it, but this login began before that: its programs do not have the group yet.",
                     "Log out and in again (a new login takes the group), or run \"newgrp " + group.name +
                         "\" in this shell."}};
        }
        return {{PortTrouble::NotPermitted,
                 devicePath + " belongs to the group " + group.name + ", which " + user.userName +
                     " is not in: only its members may open it.",
                 "Join the group: sudo usermod -aG " + group.name + " " + user.userName +
                     ", then log out and in again (a new login takes the group)."}};
    }
    // Joining the group would not help here: either the group lacks read and write, or the user
    // already owns the device or is in its group.
    return {{PortTrouble::NotPermitted,
             user.userName + " may not read and write " + devicePath + " (group " + group.name + ", mode " +
                 ModeText(st.st_mode) + ").",
             "Ask the administrator for access, for example a udev rule that gives the device to a group you are in."}};
}

std::vector<PortFinding> CheckPortHolders(const std::string& devicePath, const std::string& procRoot, int ownPid)
{
    struct stat device {};
    // The device and inode numbers identify the device whatever name or link a process opened it
    // by.
    if (::stat(devicePath.c_str(), &device) != 0) return {};
    std::string holders;
    std::string pids;
    for (const ProcessEntry& process : ListProcesses(procRoot)) {
        // This process's own descriptors are skipped, since it may hold the port itself.
        if (process.pid == ownPid) continue;
        std::error_code ec;
        // Descriptor directories that cannot be read yield nothing through the error_code form, so
        // those processes go unlisted.
        for (const fs::directory_entry& fd : fs::directory_iterator(procRoot + "/" + std::to_string(process.pid) + "/fd", ec)) {
            struct stat held {};
            // stat follows the fd link to the opened file, so its numbers compare with those of
            // the device.
            if (::stat(fd.path().c_str(), &held) != 0 || held.st_dev != device.st_dev || held.st_ino != device.st_ino)
                continue;
            holders += (holders.empty() ? "" : ", ") + process.name + " (process " + std::to_string(process.pid) + ")";
            // Each pid carries its own leading space, so the remedy reads kill 812 905.
            pids += " " + std::to_string(process.pid);
            // One match is enough, so each process is listed once.
            break;
        }
    }
    if (holders.empty()) return {};
    return {{PortTrouble::Busy, devicePath + " is open in another program: " + holders + ".",
             "Close that program, or end it (kill" + pids + "), and try again."}};
}

std::vector<PortFinding> CheckModemManager(const std::vector<ProcessEntry>& processes, const std::string& devicePath,
                                           const std::string& sysTtyDir)
{
    // Only ttyACM devices get this advice; the resolved kernel name decides, so a by-id path works
    // too.
    if (!StartsWith(DeviceNameOf(devicePath), "ttyACM")) return {};
    if (std::none_of(processes.begin(), processes.end(), [](const ProcessEntry& p) { return p.name == "ModemManager"; }))
        return {};
    const std::string why =
        "ModemManager is running: for some seconds after a ttyACM device appears it holds the port and sends it "
        "modem commands, which the logger does not answer.";
    const std::string after = "into /etc/udev/rules.d/99-kr29.rules, run \"sudo udevadm control --reload-rules\" and "
                              "plug the logger in again. With no modem to manage: sudo systemctl disable --now "
                              "ModemManager";
    // When the USB vendor and product ids can be found, they go straight into the udev rule;
    // otherwise the user is shown how to look them up.
    const UsbPlace place = UsbPlaceOf(devicePath, sysTtyDir);
    const std::string& vendor = place.vendor;
    const std::string& product = place.product;
    if (vendor.empty() || product.empty())
        return {{PortTrouble::Advice, why,
                 "Tell it to leave the logger alone: \"udevadm info -a -n " + devicePath +
                     "\" shows its idVendor and idProduct; put them in the line\n"
                     "  ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"VVVV\", "
                     "ATTRS{idProduct}==\"PPPP\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n" + after}};
    return {{PortTrouble::Advice, why,
             "Tell it to leave this device (USB " + vendor + ":" + product + ") alone: put the line\n"
             "  ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + vendor +
                 "\", ATTRS{idProduct}==\"" + product + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n" + after}};
}

std::vector<PortFinding> CheckBrltty(const std::vector<ProcessEntry>& processes, const std::string& devicePath)
{
    // An empty devicePath, the no-port case, always gets this check; otherwise only ttyUSB devices
    // do.
    if (!devicePath.empty() && !StartsWith(DeviceNameOf(devicePath), "ttyUSB")) return {};
    if (std::none_of(processes.begin(), processes.end(), [](const ProcessEntry& p) { return p.name == "brltty"; }))
        return {};
    return {{PortTrouble::Advice,
             "brltty (the Braille display service) is running: it claims many USB serial adapters as soon as they are "
             "plugged in, and their ttyUSB device vanishes again.",
             "With no Braille display here: sudo systemctl mask brltty-udev.service brltty.path (or sudo apt remove "
             "brltty), then plug the logger in again."}};
}

namespace {

UserIdentity CurrentUser()
{
    UserIdentity user;
    // The effective ids are the ones the kernel checks when a device is opened.
    user.uid = ::geteuid();
    if (const passwd* pw = ::getpwuid(user.uid); pw != nullptr) user.userName = pw->pw_name;
    else user.userName = std::to_string(user.uid);
    // getgroups with a size of 0 only returns the count; the second call fills the list.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count) user.groups.assign(groups.begin(), groups.end());
    // The effective gid is added because the supplementary list may not include it.
    user.groups.push_back(::getegid());
    return user;
}

void Append(std::vector<PortFinding>& findings, std::vector<PortFinding> more)
{
    // Copies the findings to the end, keeping the order in which the checks ran, which MainTrouble
    // relies on.
    findings.insert(findings.end(), more.begin(), more.end());
}

}  // namespace

std::vector<PortFinding> ExplainPort(const PortQuestion& question)
{
    const std::string procRoot = "/proc";
    const SystemPlaces places = SystemPlacesNow();
    const std::vector<ProcessEntry> processes = ListProcesses(procRoot);
    std::vector<PortFinding> findings;
    // With no port at all, only the no-port check and the brltty check apply.
    if (question.name.empty()) {
        Append(findings, CheckNoPort(PortDirectory(), places.devDir));
        Append(findings, CheckBrltty(processes, ""));
        return findings;
    }
    // When there is no device behind the name, or the open found none, the name itself is
    // examined, using the resolved path when there is one.
    if (question.devicePath.empty() || question.openFailure == PortOpenFailure::NoSuchPort) {
        Append(findings, CheckPortName(PortDirectory(), question.devicePath.empty() ? question.name : question.devicePath));
        Append(findings, CheckBrltty(processes, question.devicePath));
        return findings;
    }
    if (question.openFailure == PortOpenFailure::NotPermitted) {
        Append(findings, CheckDeviceAccess(question.devicePath, CurrentUser(), "/etc/group"));
        // When the detailed check finds nothing, a plain finding still reports the refusal.
        if (findings.empty()) {
            findings.push_back({PortTrouble::NotPermitted, "The system refuses " + question.devicePath + " to this user.",
                                "Ask the administrator for access to the device."});
        }
    }
    // A program that holds the port can keep it from opening, or take the answers.
    if (question.openFailure == PortOpenFailure::Busy || question.openFailure == PortOpenFailure::None) {
        Append(findings, CheckPortHolders(question.devicePath, procRoot, static_cast<int>(::getpid())));
        // A port that opened but gave no answer gets its holders listed if there are any, with no
        // fallback; a Busy open always gets a finding.
        if (findings.empty() && question.openFailure == PortOpenFailure::Busy) {
            findings.push_back({PortTrouble::Busy,
                                question.devicePath + " is in use by a program this user cannot look into.",
                                "\"sudo fuser -v " + question.devicePath + "\" names it; close it and try again."});
        }
    }
    // Service advice comes after any blocking finding, for every port that reaches this point.
    Append(findings, CheckModemManager(processes, question.devicePath, places.sysTtyDir));
    Append(findings, CheckBrltty(processes, question.devicePath));
    return findings;
}

}  // namespace kr29
