// SPDX-License-Identifier: GPL-3.0-or-later
// The connection procedure against the emulator over a real pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "device/connection.h"
#include "emulator.h"
#include "support/recording_frontend.h"
#include "sim_host.h"
#include "support/run_command.h"

namespace kr29 {
namespace {

using test::Kr29;

using Lines = std::vector<std::string>;

// The four progress lines a failed port open or mode switch prints, in order; the failure cases
// and the missing-port test splice them between their own lines with Join.
const Lines kErrorLines = {"Open COM port error!", "Check if the GPS device is in KRLink mode..",
                           "Check if the proper com port is selected...", "Unplug and plug the GPS USB cable again..."};
// The one message-box text expected when a connection fails before or at sync, as opposed to the
// query failure's "Failed to query configuration".
const char* kNotDetected = "Device not detected, check COM port and try again!";

// Concatenates the parts in order, so Join({{"A"}, {"B", "C"}}) gives A, B, C; an empty part adds
// nothing.
Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class ConnectionTest : public ::testing::Test {
protected:
    // Points KR29_PORT_DIR at the same directory that StartDevice gives the emulator, so the COM
    // name the emulator makes is the one the code under test and the kr29 program are sent to.
    void SetUp() override { ::setenv("KR29_PORT_DIR", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("KR29_PORT_DIR"); }

    // Any portDir in the options is overwritten, and a previous emulator is destroyed when the new
    // one is assigned; a failed Start is only an EXPECT, so the test goes on and reports later
    // mismatches too.
    Emulator& StartDevice(EmulatorOptions options = {})
    {
        options.portDir = dir.path();
        device = std::make_unique<Emulator>(options);
        EXPECT_TRUE(device->Start()) << device->LastError();
        return *device;
    }
    // Without a started device the port is 200, which is why the missing-port tests expect
    // "COM200: no such port"; baud index 7 comes back as lastConnectedBaudIndex.
    ConnectRequest Request(Operation op) const
    {
        ConnectRequest r;
        r.portNumber = device ? device->ComNumber() : 200;
        r.baudIndex = 7;
        r.operation = op;
        return r;
    }

    // dir is declared before device, so the emulator is destroyed before its directory is.
    test::TempDir dir;
    std::unique_ptr<Emulator> device;
    // ui is declared before session, so it is built before it is handed to session's constructor
    // and destroyed after session.
    RecordingFrontend ui;
    Session session{ui};
};

TEST_F(ConnectionTest, DataLinkConnectsReadsTheDeviceAndDisconnects)
{
    // The texts name the usual unit's identity.
    Emulator& dev = StartDevice(OptionsOfUnit(UsualUnit()));
    EXPECT_EQ(Connect(session, Request(Operation::DataLink)), ConnectResult::Connected);
    // DataLink reports the MTN switch first, then detection, sync, the firmware line, the counters
    // line, and finally the connected line with its trailing space.
    EXPECT_EQ(ui.progress, (Lines{"Device in MTN mode", "Detecting device...", "Device sync OK... ", "FW:V1.0G0907A ",
                                  "Log points:1000,Max points:65536,Dev sno:12345,User:Anna", "Device connected "}));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.statusTexts, Lines{"Connecting device..."});
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
    EXPECT_TRUE(session.connected);
    ASSERT_NE(session.link.activePort, nullptr);
    EXPECT_EQ(session.firmwareVersionText, "V1.0G0907A");
    EXPECT_EQ(session.deviceInfo.logPoints, 1000);
    // The expected capacity matches the "Max points:65536" line times 32 (65536 × 32 = 2097152).
    EXPECT_EQ(session.deviceInfo.logCapacity, 2097152u);
    EXPECT_EQ(session.deviceInfo.serialNumber, 12345);
    EXPECT_EQ(session.deviceInfo.username, "Anna");
    EXPECT_EQ(session.lastConnectedPort, dev.ComNumber());
    EXPECT_EQ(session.lastConnectedBaudIndex, 7);
    // The caption pads the serial number to nine digits (12345 becomes 000012345) and joins it to
    // the user name with "::".
    EXPECT_EQ(DeviceCaption(session.deviceInfo), "KR29 Link V1.0B0907A (000012345::Anna)");
    const std::string file = std::filesystem::path(session.proposedLogFile).filename().string();
    // rfind with start position 0 can only match at the front, so this is a starts-with check on
    // the proposed log file name.
    EXPECT_EQ(file.rfind("000012345_Anna_", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".sbp");
    EXPECT_TRUE(dev.MtnMode());

    // Cleared so the disconnect output is checked on its own.
    ui.Clear();
    EXPECT_EQ(Disconnect(session), ConnectResult::Disconnected);
    EXPECT_EQ(ui.progress, Lines{"Device disconnected."});
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.link.activePort, nullptr);
    // Disconnecting a DataLink connection must send the leave-MTN frame; the test waits up to 2000
    // for one such frame.
    EXPECT_TRUE(dev.WaitForFrame(msg::kLeaveMtn, 1, 2000));
    // What the last connection read stays.
    EXPECT_EQ(session.deviceInfo.username, "Anna");
}

// The Test operation skips the MTN switch, so its first line is the detection line and
// disconnecting sends no leave-MTN frame.
TEST_F(ConnectionTest, TestOperationHoldsAConnectionWithoutLeavingMtnAtTheEnd)
{
    Emulator& dev = StartDevice();
    EXPECT_EQ(Connect(session, Request(Operation::Test)), ConnectResult::Connected);
    EXPECT_EQ(ui.progress.front(), "Detecting device...");
    EXPECT_EQ(ui.progress.back(), "Device connected ");
    EXPECT_EQ(Disconnect(session), ConnectResult::Disconnected);
    // The short 300 wait is enough here because the frame is expected never to come.
    EXPECT_FALSE(dev.WaitForFrame(msg::kLeaveMtn, 1, 300));
}

// One failure scenario: ignore lists the request codes the emulator leaves unanswered,
// leaveMtnSent says whether the failure path still sends leave-MTN, and synchronised says whether
// sync succeeded before the failure, which decides lastConnectedPort.
struct FailureCase {
    const char* name;
    Operation operation;
    std::vector<std::uint8_t> ignore;  // requests the device leaves unanswered
    Lines lines;
    Lines messages;
    bool leaveMtnSent;
    bool synchronised;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ConnectionFailure : public ConnectionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectionFailure, EndsIdleWithTheLinesAndMessages)
{
    const FailureCase& c = GetParam();
    EmulatorOptions options;
    options.ignore = c.ignore;
    Emulator& dev = StartDevice(options);
    const ConnectResult result = Connect(session, Request(c.operation));
    // Only "not Connected" is required, since a failure may end with more than one result value.
    EXPECT_NE(result, ConnectResult::Connected);
    EXPECT_EQ(ui.progress, c.lines);
    EXPECT_EQ(ui.messages, c.messages);
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.link.activePort, nullptr);
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
    // A long wait when the frame is expected, a short one when its absence is expected.
    EXPECT_EQ(dev.WaitForFrame(msg::kLeaveMtn, 1, c.leaveMtnSent ? 2000 : 200), c.leaveMtnSent);
    // lastConnectedPort is set only once sync has succeeded; otherwise it stays 0.
    EXPECT_EQ(session.lastConnectedPort, c.synchronised ? dev.ComNumber() : 0);
}

// Test names come from each case's name. The Test case ignores both MTN and sync requests: it
// prints no MTN line, moves on to sync without an MTN answer, fails there, and sends no leave-MTN.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConnectionFailure,
    ::testing::Values(
        FailureCase{"DataLinkNoAckToMtn", Operation::DataLink, {msg::kMtnMode},
                    Join({{"USB-MTN Failed !"}, kErrorLines, {"Device disconnected."}}), {kNotDetected}, true, false},
        FailureCase{"FirmwareUpdateNoAck", Operation::FirmwareUpdate, {msg::kRestartToUpdate},
                    Join({{"USB-FW switch failed  !"}, kErrorLines, {"Device disconnected."}}), {kNotDetected}, false,
                    false},
        FailureCase{"SyncFails", Operation::DataLink, {msg::kSync},
                    {"Device in MTN mode", "Detecting device...", "Device sync failed!", "Device disconnected."},
                    {kNotDetected}, true, false},
        FailureCase{"TestGoesOnToSyncWithoutMtnAck", Operation::Test, {msg::kMtnMode, msg::kSync},
                    {"Detecting device...", "Device sync failed!", "Device disconnected."}, {kNotDetected}, false,
                    false},
        FailureCase{"QueryFails", Operation::DataLink, {msg::kQuerySet},
                    {"Device in MTN mode", "Detecting device...", "Device sync OK... ", "FW Query Error:Time Out!",
                     "Device disconnected."},
                    {"Failed to query configuration"}, true, true}),
    [](const auto& param) { return std::string(param.param.name); });

// No emulator is started, so the request names COM200; the error lines come first, then the
// reason, with no message box.
TEST_F(ConnectionTest, PortThatDoesNotExistGivesTheErrorLinesAndWhy)
{
    EXPECT_EQ(Connect(session, Request(Operation::DataLink)), ConnectResult::Disconnected);
    EXPECT_EQ(ui.progress, Join({kErrorLines, {"COM200: no such port"}}));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.link.activePort, nullptr);
}

// A firmware-update request ends with RestartedForUpdate and a message naming the port; no sync
// takes place, so lastConnectedPort stays 0.
TEST_F(ConnectionTest, FirmwareUpdateOperationRestartsTheDeviceAndHandsItOver)
{
    Emulator& dev = StartDevice();
    EXPECT_EQ(Connect(session, Request(Operation::FirmwareUpdate)), ConnectResult::RestartedForUpdate);
    EXPECT_EQ(ui.progress, (Lines{"USB-FW UPdate on,run hypterminal now...", "Device disconnected"}));
    EXPECT_EQ(ui.messages, Lines{"Start HT now, port=" + dev.ComName()});
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.link.activePort, nullptr);
    EXPECT_EQ(session.lastConnectedPort, 0);
}

TEST_F(ConnectionTest, SecondOperationWhileOneRunsIsRefused)
{
    StartDevice();
    // While this lock exists on the session, Connect returns Refused before printing anything or
    // opening a port.
    OperationLock running(session);
    EXPECT_EQ(Connect(session, Request(Operation::DataLink)), ConnectResult::Refused);
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_EQ(session.link.activePort, nullptr);
}

// A noisy line moves the counters; a connection then either reads the device right or
// fails with the usual messages, never with wrong values.
TEST_F(ConnectionTest, NoisyLineNeverGivesWrongDeviceInfo)
{
    int connected = 0;
    unsigned countersMoved = 0;
    // Six seeds give six different noise patterns from the same settings.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EmulatorOptions options = OptionsOfUnit(UsualUnit());
        options.corrupt = 0.01;
        options.stray = 0.5;
        options.seed = seed;
        // Reset first so the old emulator is gone before the new one is constructed; make_unique
        // alone would build the new one while the old still ran.
        device.reset();
        StartDevice(options);
        RecordingFrontend noisyUi;
        // A fresh session per seed, with its own frontend declared before it, so no state carries
        // over from an earlier seed.
        Session s(noisyUi);
        Connect(s, Request(Operation::DataLink));
        const LinkStats& st = s.link.parser.stats;
        // Summed over all seeds; the final check needs these parser error counters to have moved
        // at least once, which proves the noise reached the parser.
        countersMoved += st.ecks + st.ea0 + st.elen;
        if (s.connected) {
            ++connected;
            EXPECT_EQ(s.firmwareVersionText, "V1.0G0907A");
            EXPECT_EQ(s.deviceInfo.logPoints, 1000);
            EXPECT_EQ(s.deviceInfo.logCapacity, 2097152u);
            EXPECT_EQ(s.deviceInfo.serialNumber, 12345);
            EXPECT_EQ(s.deviceInfo.username, "Anna");
            Disconnect(s);
        } else {
            // Asserted so back() is never called on an empty list.
            ASSERT_FALSE(noisyUi.messages.empty());
            const std::string& m = noisyUi.messages.back();
            EXPECT_TRUE(m == kNotDetected || m == "Failed to query configuration") << m;
        }
    }
    EXPECT_GT(countersMoved, 0u);
    EXPECT_GT(connected, 0);
}

TEST_F(ConnectionTest, CommandLinePortsInfoAndFwMode)
{
    Emulator& dev = StartDevice(OptionsOfUnit(UsualUnit()));
    int status = -1;
    // Kr29 runs the command-line program with these arguments and stores its exit status in
    // status.
    std::string out = Kr29("ports", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(dev.ComName()), std::string::npos) << out;
    EXPECT_NE(out.find(dev.DevicePath()), std::string::npos) << out;

    out = Kr29("--port " + dev.ComName() + " info", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Device connected \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Log points:1000,Max points:65536,Dev sno:12345,User:Anna"), std::string::npos) << out;
    EXPECT_NE(out.find("Device disconnected."), std::string::npos) << out;

    out = Kr29("--port COM200 info --op test", status);
    // Exit status 3 for a port that does not exist, and 2 for an unknown --op value below.
    EXPECT_EQ(status, 3) << out;  // no such port
    EXPECT_NE(out.find("Open COM port error!"), std::string::npos) << out;
    EXPECT_NE(out.find("COM200: no such port"), std::string::npos) << out;

    out = Kr29("info --op bogus", status);
    EXPECT_EQ(status, 2) << out;

    out = Kr29("--port " + dev.ComName() + " fw-mode", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Start HT now, port=" + dev.ComName()), std::string::npos) << out;
}

}  // namespace
}  // namespace kr29
