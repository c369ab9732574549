// SPDX-License-Identifier: GPL-3.0-or-later
// The update of a device running its normal firmware, with the waits the
// device needs: restart, about 13 s with the port closed, reopen, boot loader.
#include <chrono>

#include "firmware_test_support.h"

namespace kr29 {
namespace {

using test::Bytes;
using test::Lines;

// Notes when each progress line came.
class TimedFrontend : public RecordingFrontend {
public:
    void AddProgressLine(std::string_view line) override
    {
        RecordingFrontend::AddProgressLine(line);
        at.push_back(MonotonicMs());
    }
    std::int64_t When(const std::string& line) const
    {
        for (std::size_t i = 0; i < progress.size(); ++i)
            if (progress[i] == line) return at[i];
        return -1;
    }
    std::vector<std::int64_t> at;
};

class FirmwareRestart : public test::FirmwareUpdateFixture {};

TEST_F(FirmwareRestart, NormalFirmwareIsRestartedIntoItsBootLoaderAndUpdated)
{
    Emulator& dev = StartDevice();  // the port is gone for the default 3 s
    const Bytes image = test::FirmwareImage(20000, "V1.3G0420R");
    TimedFrontend timed;
    Session fresh(timed);

    EXPECT_EQ(UpdateFirmware(fresh, Request(WriteFile("fw.bin", image))), FirmwareUpdateResult::Programmed);
    EXPECT_EQ(dev.FirmwareBytes(), image);
    EXPECT_EQ(timed.messages, Lines{"Firmware programmed successfully. The device runs V1.3G0420R."});
    EXPECT_EQ(labels, Lines{"V1.3G0420R"});
    EXPECT_EQ(dev.FrameCount(msg::kRestartToUpdate), 1u);

    // 5 + 8 one-second passes, then the first reopen pass: about 14 s after the restart command.
    const std::int64_t restart = timed.When("Reboot device for firmware update...");
    const std::int64_t rebootOk = timed.When("Device reboot OK...");
    const std::int64_t detecting = timed.When("Detecting device BootLoader...");
    ASSERT_GE(restart, 0);
    // The close takes 250 ms; then 5 passes; then 8 more and the first reopen pass; then "a", 150 ms, "1", 150 ms.
    EXPECT_NEAR(static_cast<double>(rebootOk - restart), 250 + 5000, 400);
    EXPECT_NEAR(static_cast<double>(detecting - restart), 250 + 14000 + 300, 500);
    ASSERT_TRUE(dev.WaitForPortGeneration(3, 5000));
    EXPECT_EQ(dev.Identity().version, "V1.3G0420R");
}

}  // namespace
}  // namespace kr29
