// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware update against the emulator over a real pseudo-terminal: what
// the device holds afterwards is compared byte for byte with the file.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "device/connection.h"
#include "firmware_test_support.h"
#include "link/port_links_linux.h"
#include "link/port_map.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

using test::Kr29;

using test::Bytes;
using test::FirmwareImage;
using test::Lines;

const std::string kProgrammed = "Firmware programmed successfully.";

// The message of a proven update: the device came back running version.
std::string ProvenMessage(const std::string& version) { return kProgrammed + " The device runs " + version + "."; }
// The message of a forced image without a label: the device is back, which proves nothing.
std::string UnlabelledMessage(const std::string& version)
{
    return "Firmware sent, but the update could not be confirmed: the image has no version label. The device runs " +
           version + ".";
}

bool Contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class FirmwareUpdate : public test::FirmwareUpdateFixture {};

TEST_F(FirmwareUpdate, BootLoaderAlreadyRunningTakesTheImage)
{
    struct Case {
        const char* name;
        std::size_t length;
        std::string label;
        std::string shown;
    };
    const Case cases[] = {
        {"one byte", 1, "", "Ver:???"},  // no label: sent only as forced
        {"the largest image", 131072, "V2.1B1234X", "V2.1B1234X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions o;
        o.bootloader = true;
        o.restartMs = 200;
        Emulator& dev = StartDevice(o);
        const std::string before = dev.Identity().version;
        const Bytes image = FirmwareImage(c.length, c.label);
        ui.Clear();
        labels.clear();

        FirmwareUpdateRequest request = Request(WriteFile("fw.bin", image));
        request.force = c.label.empty();
        EXPECT_EQ(UpdateFirmware(session, request), FirmwareUpdateResult::Programmed);
        EXPECT_EQ(dev.FirmwareBytes(), image);
        EXPECT_EQ(labels, Lines{c.shown});
        EXPECT_EQ(ui.messages, Lines{c.label.empty() ? UnlabelledMessage(before) : ProvenMessage(c.label)});
        ASSERT_GE(ui.progress.size(), 2u);
        EXPECT_EQ(ui.progress.front(), c.label.empty()
                                           ? request.fileName + " has no KR29 firmware version label. Sent as forced."
                                           : "Detecting device BootLoader...");
        EXPECT_TRUE(Contains(ui.progress, "Detecting device BootLoader...")) << "no restart when the boot loader answers";
        EXPECT_FALSE(Contains(ui.progress, "Reboot device for firmware update..."));
        EXPECT_TRUE(Contains(ui.progress, "BootLoader Found"));
        EXPECT_EQ(ui.firmware.progress, 100);
        EXPECT_EQ(ui.cursor, Cursor::Arrow);
        EXPECT_EQ(session.link.activePort, nullptr);

        // The "3"s let the device run the new firmware, named by the image's label.
        ASSERT_TRUE(dev.WaitForPortGeneration(2, 3000));
        EXPECT_EQ(dev.Identity().version, c.label.empty() ? before : c.label);
        device.reset();
    }
}

TEST_F(FirmwareUpdate, RestartPathWithAConnectionHandedOver)
{
    EmulatorOptions o;
    o.restartMs = 300;
    o.eotNak = true;
    Emulator& dev = StartDevice(o);
    ConnectRequest connect;
    connect.portNumber = dev.ComNumber();
    ASSERT_EQ(Connect(session, connect), ConnectResult::Connected);
    ui.Clear();
    const Bytes image = FirmwareImage(5000, "V1.1G0001B");

    FirmwareUpdateRequest request = Request(WriteFile("fw.bin", image));
    request.timings = QuickWaits();
    EXPECT_EQ(UpdateFirmware(session, request), FirmwareUpdateResult::Programmed);
    EXPECT_EQ(dev.FirmwareBytes(), image);
    EXPECT_EQ(ui.messages, Lines{ProvenMessage("V1.1G0001B")});
    const Lines restart = {"Reboot device for firmware update...", "Device reboot OK...", "Disconnect device...",
                           "Detecting device BootLoader..."};
    ASSERT_GE(ui.progress.size(), restart.size());
    EXPECT_EQ(Lines(ui.progress.begin(), ui.progress.begin() + 4), restart);
    EXPECT_EQ(dev.FrameCount(msg::kSync), 3u) << "the connection's sync, the probe, the new firmware's";
    EXPECT_EQ(dev.FrameCount(msg::kRestartToUpdate), 1u);
    // The connection's port went with the update: the session is not connected any more.
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.link.activePort, nullptr);
    ASSERT_TRUE(dev.WaitForPortGeneration(3, 3000));
    EXPECT_EQ(dev.Identity().version, "V1.1G0001B");
}

TEST_F(FirmwareUpdate, FileProblemsStopBeforeThePort)
{
    Emulator& dev = StartDevice();
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"missing", dir / "nothing.bin"},
        {"empty", WriteFile("empty.bin", {})},
        {"one byte too large", WriteFile("big.bin", Bytes(131073, 0x11))},
        {"the field's initial blank", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        labels.clear();
        EXPECT_EQ(UpdateFirmware(session, Request(c.file)), FirmwareUpdateResult::FileError);
        EXPECT_EQ(ui.messages, Lines{c.file + " open error!!"});
        EXPECT_TRUE(labels.empty());
        EXPECT_TRUE(ui.progress.empty());
        EXPECT_EQ(ui.cursor, Cursor::Arrow);
    }
    EXPECT_EQ(dev.BytesReceived(), 0u) << "nothing is sent to the port";
}

TEST_F(FirmwareUpdate, FailuresEndWithTheirMessageAndNoPortOpen)
{
    struct Case {
        const char* name;
        bool device;
        EmulatorOptions options;
        FirmwareUpdateResult result;
        Lines messages;
        bool saysNoSuchPort;  // a progress line names the port and why it did not open
    };
    EmulatorOptions gone;
    gone.restartMs = 60000;
    EmulatorOptions silent;
    silent.bootloader = true;
    silent.drop = 1.0;  // every answer lost: its "C"s never arrive
    const Case cases[] = {
        {"no such port", false, {}, FirmwareUpdateResult::PortOpenFailed, {"Port open failed!!"}, true},
        {"a port that does not come back", true, gone, FirmwareUpdateResult::PortReopenFailed,
         {"Port reopen failed!!"}, true},
        {"a boot loader that never says C", true, silent, FirmwareUpdateResult::BootLoaderNotFound,
         {"Boot loader not detected!", "Boot loader not detected!", "Device syn failed!!"}, false},
    };
    const Bytes image = FirmwareImage(3000, "V9.9B9999Q");
    const std::string file = WriteFile("fw.bin", image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device) StartDevice(c.options);
        ui.Clear();
        FirmwareUpdateRequest request = Request(file);
        request.timings = QuickWaits();
        EXPECT_EQ(UpdateFirmware(session, request), c.result);
        EXPECT_EQ(ui.messages, c.messages);
        const bool named = std::any_of(ui.progress.begin(), ui.progress.end(), [](const std::string& line) {
            return line.rfind("COM", 0) == 0 && line.find(": no such port") != std::string::npos;
        });
        EXPECT_EQ(named, c.saysNoSuchPort);
        EXPECT_EQ(session.link.activePort, nullptr);
        EXPECT_EQ(ui.cursor, Cursor::Arrow);
        if (device) {
            EXPECT_NE(device->FirmwareBytes(), image);
        }
        device.reset();
    }
}

// After the "3"s the device restarts; only the version it then reports proves
// the update: the image's, another one, or none within the restart time.
TEST_F(FirmwareUpdate, TheVersionTheDeviceComesBackWithDecides)
{
    EmulatorOptions proven;
    proven.bootloader = true;
    proven.restartMs = 200;
    EmulatorOptions oldKept = proven;
    oldKept.keepOldFirmware = true;  // takes the image, keeps running the old one
    EmulatorOptions away = proven;
    away.restartMs = 60000;
    EmulatorOptions refused = proven;
    refused.refuseImage = true;  // takes the image, then starts its boot loader again
    struct Case {
        const char* name;
        EmulatorOptions options;
        FirmwareUpdateResult result;
        std::string message;
        std::string running;  // session.firmwareVersionText afterwards
    };
    const Case cases[] = {
        {"the new version", proven, FirmwareUpdateResult::Programmed, ProvenMessage("V1.1G0001B"), "V1.1G0001B"},
        {"the old version", oldKept, FirmwareUpdateResult::OtherVersion,
         "Firmware programmed unsuccessfully!! The device runs V1.0G0907A, not V1.1G0001B.", "V1.0G0907A"},
        {"not back in time", away, FirmwareUpdateResult::Unconfirmed,
         "Firmware sent, but the update could not be confirmed: the device did not come back within 2 s.", ""},
        {"back in its boot loader", refused, FirmwareUpdateResult::StayedInBootLoader,
         "Firmware programmed unsuccessfully!! The device is in its boot loader: it did not take the image.", ""},
    };
    const Bytes image = FirmwareImage(3000, "V1.1G0001B");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(c.options);
        ui.Clear();
        FirmwareUpdateRequest request = Request(WriteFile("fw.bin", image));
        request.timings = QuickWaits();
        request.timings.returnMs = 1500;
        EXPECT_EQ(UpdateFirmware(session, request), c.result);
        EXPECT_EQ(ui.messages, Lines{c.message});
        EXPECT_EQ(session.firmwareVersionText, c.running);
        EXPECT_EQ(session.link.activePort, nullptr);
        EXPECT_EQ(ui.cursor, Cursor::Arrow);
        device.reset();
        std::filesystem::remove_all(dir / "state");  // the next device starts with its own firmware
    }
}

// An image without a KR29 firmware label is no image to prove: it goes only
// when forced or after a Yes, and nothing reaches the port before.
TEST_F(FirmwareUpdate, ImageWithoutFirmwareLabelGoesOnlyWhenForcedOrAnsweredYes)
{
    EmulatorOptions o;
    o.bootloader = true;
    o.restartMs = 200;
    struct Case {
        const char* name;
        std::string label;
        bool force;
        bool ask;
        bool answer;
        FirmwareUpdateResult result;
    };
    const Case cases[] = {
        {"no label", "", false, false, false, FirmwareUpdateResult::LabelRefused},
        {"this program's own version", "V1.0B0907A", false, false, false, FirmwareUpdateResult::LabelRefused},
        {"no label, the window's No", "", false, true, false, FirmwareUpdateResult::LabelRefused},
        {"no label, the window's Yes", "", false, true, true, FirmwareUpdateResult::Programmed},
        {"no label, forced", "", true, false, false, FirmwareUpdateResult::Programmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator& dev = StartDevice(o);
        const Bytes before = dev.FirmwareBytes();
        const Bytes image = FirmwareImage(2000, c.label);
        ui.Clear();
        ui.answers = {c.answer};
        FirmwareUpdateRequest request = Request(WriteFile("fw.bin", image));
        request.timings = QuickWaits();
        request.force = c.force;
        request.askAboutLabel = c.ask;
        EXPECT_EQ(UpdateFirmware(session, request), c.result);
        EXPECT_EQ(ui.questions.size(), c.ask ? 1u : 0u);
        if (c.result == FirmwareUpdateResult::LabelRefused) {
            // Refused with a message, or after the window's No with a progress line.
            const Lines& said = c.ask ? ui.progress : ui.messages;
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find("Not programmed."), std::string::npos) << said[0];
            if (c.ask) {
                EXPECT_TRUE(ui.messages.empty());
            }
            EXPECT_EQ(dev.BytesReceived(), 0u);
            EXPECT_EQ(dev.FirmwareBytes(), before);
        } else {
            EXPECT_EQ(ui.messages, Lines{UnlabelledMessage("V1.0G0907A")}) << "nothing to compare: what it runs is shown";
            EXPECT_EQ(dev.FirmwareBytes(), image);
        }
        EXPECT_EQ(ui.cursor, Cursor::Arrow);
        device.reset();
        std::filesystem::remove_all(dir / "state");  // the next device starts with its own firmware
    }
}

TEST_F(FirmwareUpdate, SecondOperationWhileOneRunsIsRefused)
{
    Emulator& dev = StartDevice();
    OperationLock running(session);
    EXPECT_EQ(UpdateFirmware(session, Request(WriteFile("fw.bin", FirmwareImage(100)))),
              FirmwareUpdateResult::Refused);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(dev.BytesReceived(), 0u);
}

// A noisy line: 2% of the device's answers lost, 0.1% of the bytes it receives
// flipped. A run may fail, but never reports success with a different image.
class FirmwareUpdateOnNoisyLine : public test::FirmwareUpdateFixture, public ::testing::WithParamInterface<int> {};

TEST_P(FirmwareUpdateOnNoisyLine, SucceedsOnlyWithTheWholeImage)
{
    EmulatorOptions o;
    o.bootloader = true;
    o.restartMs = 200;
    o.drop = 0.02;
    o.corruptRx = 0.001;
    o.seed = static_cast<std::uint32_t>(GetParam());
    Emulator& dev = StartDevice(o);
    const Bytes before = dev.FirmwareBytes();
    const Bytes image = FirmwareImage(32768, "V5.0B0505N");

    FirmwareUpdateRequest request = Request(WriteFile("fw.bin", image));
    request.timings = QuickWaits();  // should a detection fail, the restart path is not what is tested here
    const FirmwareUpdateResult result = UpdateFirmware(session, request);
    ASSERT_FALSE(ui.messages.empty());
    const std::string& last = ui.messages.back();
    if (result == FirmwareUpdateResult::Programmed) {
        EXPECT_EQ(last, ProvenMessage("V5.0B0505N"));
        EXPECT_EQ(dev.FirmwareBytes(), image);
    } else {
        EXPECT_EQ(last.rfind(kProgrammed, 0), std::string::npos) << last;
        EXPECT_TRUE(last == "Firmware programmed unsuccessfully!!" || last == "Device syn failed!!") << last;
        const Bytes now = dev.FirmwareBytes();
        EXPECT_TRUE(now == before || now == image) << "a failed run keeps the old image or the whole new one";
    }
    const FaultCounters faults = dev.Faults();
    std::printf("seed %d: %s; %llu answers dropped, %llu bytes flipped on the way in\n", GetParam(),
                last.c_str(), static_cast<unsigned long long>(faults.answersDropped),
                static_cast<unsigned long long>(faults.bytesCorruptedRx));
    EXPECT_GT(faults.bytesCorruptedRx, 0u) << "the line was noisy";
}

INSTANTIATE_TEST_SUITE_P(Seeds, FirmwareUpdateOnNoisyLine, ::testing::Values(1, 2, 3));

// A boot loader slow to acknowledge block 0 (it erases flash) and each data
// block (it programs it), below and just above the sender's half-second wait.
struct AckLatency {
    const char* name;
    int block0Ms;
    int blockMs;
};

class SlowBootLoader : public test::FirmwareUpdateFixture, public ::testing::WithParamInterface<AckLatency> {};

TEST_P(SlowBootLoader, SucceedsOnlyWithTheWholeImage)
{
    EmulatorOptions o;
    o.bootloader = true;
    o.restartMs = 200;
    o.block0AckMs = GetParam().block0Ms;
    o.blockAckMs = GetParam().blockMs;
    Emulator& dev = StartDevice(o);
    const Bytes before = dev.FirmwareBytes();
    const Bytes image = FirmwareImage(3000, "V5.1B0505S");

    FirmwareUpdateRequest request = Request(WriteFile("fw.bin", image));
    request.timings = QuickWaits();
    const FirmwareUpdateResult result = UpdateFirmware(session, request);
    ASSERT_FALSE(ui.messages.empty());
    const std::string& last = ui.messages.back();
    std::printf("%s: %s\n", GetParam().name, last.c_str());
    if (GetParam().block0Ms < 400 && GetParam().blockMs < 400) {
        EXPECT_EQ(result, FirmwareUpdateResult::Programmed) << "latencies within the wait must work";
    }
    if (result == FirmwareUpdateResult::Programmed) {
        EXPECT_EQ(last, ProvenMessage("V5.1B0505S"));
        EXPECT_EQ(dev.FirmwareBytes(), image);
    } else {
        EXPECT_EQ(last.rfind(kProgrammed, 0), std::string::npos) << last;
        EXPECT_EQ(dev.FirmwareBytes(), before) << "a failed run keeps the old image";
    }
}

INSTANTIATE_TEST_SUITE_P(Latencies, SlowBootLoader,
                         ::testing::Values(AckLatency{"below", 300, 300}, AckLatency{"block0Above", 700, 0},
                                           AckLatency{"blocksAbove", 0, 700}, AckLatency{"bothAbove", 700, 700}),
                         [](const ::testing::TestParamInfo<AckLatency>& latency) { return latency.param.name; });

TEST_F(FirmwareUpdate, CommandLineUpdate)
{
    EmulatorOptions o;
    o.bootloader = true;
    Emulator& dev = StartDevice(o);
    const Bytes image = FirmwareImage(4000, "V1.2B0034C");
    const std::string file = WriteFile("fw.bin", image);
    int status = -1;

    std::string out = Kr29("--port " + dev.ComName() + " update " + test::ShellWord(file), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Version label: V1.2B0034C\n"), std::string::npos) << out;
    EXPECT_NE(out.find("BootLoader Found\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Firmware programmed successfully. The device runs V1.2B0034C.\n"), std::string::npos) << out;
    EXPECT_EQ(dev.FirmwareBytes(), image);

    out = Kr29("--port " + dev.ComName() + " update " + test::ShellWord(dir / "missing.bin"), status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(dir / "missing.bin" + " open error!!"), std::string::npos) << out;

    out = Kr29("update", status);
    EXPECT_EQ(status, 2) << out;
}

// kr29 update says what the device runs afterwards, and its exit status tells.
TEST_F(FirmwareUpdate, CommandLineUpdateIsProvenOrFails)
{
    struct Case {
        const char* name;
        bool keepOld;
        std::string label;
        std::string force;
        int status;
        std::string says;
        bool refuse = false;
    };
    const Case cases[] = {
        {"proven", false, "V3.0G0001A", "", 0, "Firmware programmed successfully. The device runs V3.0G0001A."},
        {"the old version runs", true, "V3.0G0001A", "", 1, "The device runs V1.0G0907A, not V3.0G0001A."},
        {"no label", false, "", "", 1, "has no KR29 firmware version label. Not programmed.\n--force programs it anyway."},
        // Nothing to compare: the device is back, which proves nothing.
        {"no label, forced", false, "", "--force ", 0,
         "Firmware sent, but the update could not be confirmed: the image has no version label. The device runs "
         "V1.0G0907A."},
        {"image refused", false, "V3.0G0001A", "", 1, "The device is in its boot loader: it did not take the image.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions o;
        o.bootloader = true;
        o.restartMs = 200;
        o.keepOldFirmware = c.keepOld;
        o.refuseImage = c.refuse;
        Emulator& dev = StartDevice(o);
        const std::string file = WriteFile("fw.bin", FirmwareImage(4000, c.label));
        int status = -1;
        const std::string out = Kr29("--port " + dev.ComName() + " update " + c.force + test::ShellWord(file), status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        device.reset();
        std::filesystem::remove_all(dir / "state");
    }
}

}  // namespace
}  // namespace kr29

namespace kr29 {
namespace {

// The station pins its unit by what sysfs tells of it. While the unit restarts
// into its boot loader, another unit in its boot loader comes up on the same
// COMn: the update opens it by name, sees it is not the pinned unit, and sends
// it nothing, not even the keys that look for the boot loader.
TEST_F(FirmwareUpdate, AnotherUnitOnThePortDuringTheRestartGetsNothing)
{
    namespace fs = std::filesystem;
    EmulatorOptions o;
    o.restartMs = 10000;  // stays away: the other unit takes its place
    Emulator& first = StartDevice(o);
    const std::string root = dir / "system root";
    ::setenv("KR29_SYSTEM_ROOT", root.c_str(), 1);
    const SystemPlaces places = SystemPlaces::Under(root);
    const fs::path tty = fs::canonical(first.DevicePath());
    const std::string usb = root + "/sys/devices/pci0000:00/usb1/1-1";
    // What the kernel shows of a plugged unit: its tty's entry leads to its USB
    // device, and its major:minor to its tty's entry.
    const auto plug = [&](const fs::path& ttyPath, const std::string& usbDevice, const std::string& serial) {
        fs::create_directories(usbDevice + "/1-1:1.0");
        std::ofstream(usbDevice + "/idVendor") << "0483\n";
        std::ofstream(usbDevice + "/serial") << serial << "\n";
        const std::string entry = places.sysTtyDir + "/" + ttyPath.filename().string();
        fs::create_directories(entry);
        fs::create_symlink(usbDevice + "/1-1:1.0", entry + "/device");
        struct stat st {};
        EXPECT_EQ(::stat(ttyPath.c_str(), &st), 0);
        const std::string number = places.sysDevCharDir + "/" + std::to_string(major(st.st_rdev)) + ":" +
                                   std::to_string(minor(st.st_rdev));
        fs::create_directories(places.sysDevCharDir);
        fs::create_symlink(entry, number);
        return number;
    };
    const std::string firstNumber = plug(tty, usb, "0001");

    FirmwareUpdateRequest request = Request(WriteFile("fw.bin", FirmwareImage(4096, "V1.1G0001B")));
    request.timings = QuickWaits();
    request.unitIdentity = PortIdentity(first.ComName());
    ASSERT_EQ(request.unitIdentity, "usb 0001 at " + fs::canonical(usb + "/1-1:1.0").string());

    std::unique_ptr<Emulator> other;
    std::thread swap([&] {
        for (int i = 0; i < 1000 && first.PortPresent(); ++i) ::usleep(5000);
        EmulatorOptions b;
        b.bootloader = true;
        b.com = first.ComNumber();
        b.portDir = dir / "ports";
        first.Stop();
        // Unplugged: its entries go. The other unit may come up on the freed
        // pty, with the same name and major:minor; they lead to it then.
        fs::remove(firstNumber);
        fs::remove_all(places.sysTtyDir + "/" + tty.filename().string());
        other = std::make_unique<Emulator>(b);
        if (!other->Start()) {
            ADD_FAILURE() << other->LastError();
            return;
        }
        plug(fs::canonical(other->DevicePath()), root + "/sys/devices/pci0000:00/usb1/1-2", "0002");
    });
    const FirmwareUpdateResult result = UpdateFirmware(session, request);
    swap.join();
    ::unsetenv("KR29_SYSTEM_ROOT");
    EXPECT_EQ(result, FirmwareUpdateResult::UnitChanged);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->BytesReceived(), 0u);
    const std::string said = first.ComName() + " leads to another unit now: nothing is sent to it";
    EXPECT_NE(std::find(ui.progress.begin(), ui.progress.end(), said), ui.progress.end());
    EXPECT_EQ(session.link.activePort, nullptr);
}

}  // namespace
}  // namespace kr29
