// SPDX-License-Identifier: GPL-3.0-or-later
// The host with unasked text on the line, as a KR29 sends it once "Enable NMEA"
// or its debug flag is on: NMEA sentences and debug lines once a second between
// its frames. Every procedure still works, and no text ends up as data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "device/built_in_test.h"
#include "device/connection.h"
#include "device/device_commands.h"
#include "firmware_test_support.h"
#include "transfer/block_download.h"

namespace kr29 {
namespace {

using test::Bytes;
using test::FirmwareImage;


// Unpaced, and paced as a UART at 460800 baud.
class LineTraffic : public test::FirmwareUpdateFixture, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(LineTraffic, ConnectionDownloadBuiltInTestAndUpdateWork)
{
    EmulatorOptions o = OptionsOfUnit(UsualUnit());  // its serial number is checked
    o.nmea = true;
    o.debugText = true;
    o.points = 3000;
    o.bitMs = 1200;  // a second of traffic while the result is awaited
    o.restartMs = 300;
    o.lineRate = GetParam();
    Emulator& dev = StartDevice(o);

    ConnectRequest request;
    request.portNumber = dev.ComNumber();
    ASSERT_EQ(Connect(session, request), ConnectResult::Connected);
    EXPECT_EQ(session.deviceInfo.logPoints, 3000);
    EXPECT_EQ(session.deviceInfo.serialNumber, 12345u);
    const std::string log = dir / "log.sbp";
    ASSERT_EQ(BlockDownload(session, DownloadKind::Log, log, nullptr), DownloadResult::Complete);
    EXPECT_TRUE(test::ReadFileBytes(log) == dev.LogBytes()) << "text from the line stored as log data";
    Disconnect(session);

    request.operation = Operation::Test;
    ASSERT_EQ(Connect(session, request), ConnectResult::Connected);
    EXPECT_EQ(RunBuiltInTest(session, DefaultTestMask()).status, TestStatus::Passed);
    Disconnect(session);

    const Bytes image = FirmwareImage(6000, "V4.4B0404T");
    FirmwareUpdateRequest update = Request(WriteFile("fw.bin", image));
    update.timings = QuickWaits();
    EXPECT_EQ(UpdateFirmware(session, update), FirmwareUpdateResult::Programmed);
    EXPECT_EQ(dev.FirmwareBytes(), image);

    const ServiceState service = dev.Service();
    EXPECT_GE(service.nmeaSentences, 6u) << "the line carried NMEA text";
    EXPECT_GE(service.debugLines, 3u) << "the line carried debug text";
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTraffic, ::testing::Values(0u, 46080u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& rate) {
                             return rate.param == 0 ? std::string("unpaced") : "paced" + std::to_string(rate.param);
                         });

// What the device sends is NMEA a reader takes: whole sentences with their checksums.
TEST_F(LineTraffic, SentencesAreWholeAndCarryTheirChecksums)
{
    EmulatorOptions o;
    Emulator& dev = StartDevice(o);
    test::HostPort host(dev.LinkPath());
    ASSERT_TRUE(host.IsOpen());
    host.Send(0x15);  // Enable NMEA
    ASSERT_EQ(host.ReadFrame(2000), Bytes{0x02});
    // About two and a half seconds of the line (it is never quiet for a whole second).
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < end) {
        const Bytes got = host.ReadUntilQuiet(300);
        text.append(got.begin(), got.end());
    }
    std::size_t sentences = 0;
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
        const std::size_t star = text.find('*', at);
        ASSERT_NE(star, std::string::npos) << text;
        unsigned sum = 0;
        for (std::size_t i = at + 1; i < star; ++i) sum ^= static_cast<unsigned char>(text[i]);
        char expected[8];
        std::snprintf(expected, sizeof expected, "%02X\r\n", sum);
        EXPECT_EQ(text.substr(star + 1, 4), expected) << text.substr(at, star - at);
        ++sentences;
    }
    EXPECT_GE(sentences, 2u) << text;
    EXPECT_NE(text.find("$GPRMC,"), std::string::npos) << text;
    EXPECT_NE(text.find("$GPGGA,"), std::string::npos) << text;

    host.Send(0x16);  // and off again: the line goes quiet
    host.ReadFrame(2000);
    host.ReadUntilQuiet(200);
    EXPECT_TRUE(host.ReadUntilQuiet(1500).empty());
}

}  // namespace
}  // namespace kr29
