// SPDX-License-Identifier: GPL-3.0-or-later
// Every device procedure's main path on a line paced as a UART at 460800 baud
// (46080 bytes/s), and on an unpaced one: on a paced line a reply spreads over
// many waits, which the unpaced emulator would never show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "device/connection.h"
#include "device/device_commands.h"
#include "device/identity.h"
#include "device/log_clear.h"
#include "device/raw_console.h"
#include "emulator.h"
#include "support/recording_frontend.h"
#include "sim_host.h"
#include "transfer/block_download.h"
#include "transfer/track_upload.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;


class PacedLine : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { ::setenv("KR29_PORT_DIR", (dir / "ports").c_str(), 1); }
    void TearDown() override
    {
        if (session.connected) Disconnect(session);
        ::unsetenv("KR29_PORT_DIR");
    }

    test::TempDir dir;
    std::unique_ptr<Emulator> device;
    RecordingFrontend ui;
    Session session{ui};
};

TEST_P(PacedLine, EveryProcedureReachesTheDevice)
{
    EmulatorOptions o;
    o.portDir = dir / "ports";
    o.lineRate = GetParam();
    o.points = 1500;
    o.clearMs = 300;
    device = std::make_unique<Emulator>(o);
    ASSERT_TRUE(device->Start()) << device->LastError();
    Emulator& dev = *device;

    ConnectRequest request;
    request.portNumber = dev.ComNumber();
    ASSERT_EQ(Connect(session, request), ConnectResult::Connected);
    EXPECT_EQ(session.firmwareVersionText, "V1.0G0907A");

    std::string serial = "424242";
    EXPECT_EQ(UpdateSerialNumber(session, serial), IdentityResult::Updated);
    std::string name = "Pace";
    EXPECT_EQ(UpdateUsername(session, name), IdentityResult::Updated);
    EXPECT_EQ(dev.Identity().serial, 424242u);
    EXPECT_EQ(dev.Identity().username, "Pace");

    EXPECT_EQ(RunDeviceCommand(session, kGpsPowerOff), CommandResult::Acknowledged);
    EXPECT_FALSE(dev.Service().gpsPower);
    ui.Clear();
    EXPECT_EQ(SendRawCommand(session, "a0a2 0100 0101 00b0 b3"), RawResult::Sent);
    EXPECT_NE(ui.trace.find("A0 A2 01 00 02 02 00 B0 B3"), std::string::npos) << ui.trace;

    const std::string image = dir / "track.bin";
    ASSERT_EQ(BlockDownload(session, DownloadKind::Track, image, nullptr), DownloadResult::Complete);
    EXPECT_TRUE(test::ReadFileBytes(image) == dev.TrackBytes());

    Bytes upload(kTrackMemorySize);
    for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
    const std::string uploadFile = dir / kTrackUploadImageName;
    std::ofstream(uploadFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(upload.data()), static_cast<std::streamsize>(upload.size()));
    ui.answers = {true, true, true, true};
    EXPECT_EQ(UploadTrackImage(session, uploadFile), UploadResult::Ok);
    EXPECT_TRUE(dev.TrackBytes() == upload);

    ui.answers = {true, true, true, true};
    const auto erased = EraseTrackMemory(session);
    EXPECT_EQ(erased[3], EraseOutcome::Erased);
    const Bytes blank = dev.TrackBytes();
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](std::uint8_t b) { return b == 0xFF; }));

    ui.answers = {true};
    EXPECT_EQ(ClearDeviceLog(session, true), ClearResult::Cleared);
    EXPECT_TRUE(dev.LogBytes().empty());
    EXPECT_TRUE(ui.messages.empty() || ui.messages.back() == "Log data cleared successfully")
        << (ui.messages.empty() ? "" : ui.messages.back());
}

INSTANTIATE_TEST_SUITE_P(Lines, PacedLine, ::testing::Values(0u, 46080u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& rate) {
                             return rate.param == 0 ? std::string("unpaced") : "paced" + std::to_string(rate.param);
                         });

}  // namespace
}  // namespace kr29
