// SPDX-License-Identifier: GPL-3.0-or-later
// ClearDeviceLog: confirmation, the command, its acknowledgement and the polls.
#include <gtest/gtest.h>

#include "device/log_clear.h"
#include "support/recording_frontend.h"
#include "unit/scripted_device.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using test::ScriptedDevice;
using Reply = ScriptedDevice::Reply;

class LogClearTest : public ::testing::Test {
protected:
    // replies: what the device sends for a clear command (mode in payload[1]).
    void Start(std::function<std::vector<Reply>(std::uint8_t mode)> replies)
    {
        // The scripted device answers only a two-byte request starting with kQuerySet, passing its
        // second byte, the clear mode, to replies; any other request gets nothing back.
        device = std::make_unique<ScriptedDevice>([replies](const Bytes& p, int) {
            return p.size() == 2 && p[0] == msg::kQuerySet ? replies(p[1]) : std::vector<Reply>{};
        });
        session.link.activePort =
            OpenSerialPort(device->path(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
        ASSERT_NE(session.link.activePort, nullptr);
        // Starts from 1000 points so a test can tell whether a clear set the count to 0.
        session.deviceInfo.logPoints = 1000;
    }
    void TearDown() override { CloseSerialPort(session.link.activePort); }

    // Short enough that a device that never completes costs a second, not 98.
    static constexpr ClearTiming kQuick{10, 5};

    RecordingFrontend ui;
    Session session{ui};
    std::unique_ptr<ScriptedDevice> device;
};

TEST_F(LogClearTest, DecliningSendsNothing)
{
    // Declining asks the one question and stops: no request reaches the device, the gauge keeps
    // its 0 of 100, and the point count stays.
    Start([](std::uint8_t) { return std::vector<Reply>{{0, ScriptedDevice::Frame(msg::kAck)}}; });
    EXPECT_EQ(ClearDeviceLog(session, false), ClearResult::Declined);
    EXPECT_EQ(ui.questions, Lines{"Clear all logged data?"});
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_EQ(ui.uart.progress, 0);
    EXPECT_EQ(ui.uart.maximum, 100);
    EXPECT_TRUE(device->Requests().empty());
    EXPECT_EQ(session.deviceInfo.logPoints, 1000);
}

TEST_F(LogClearTest, CompletionInTheFirstPollForEitherVariant)
{
    // The completion's id follows the mode sent, so the full clear (mode 0B) and the quick clear
    // (mode 04) each see their own completion in the first poll.
    Start([](std::uint8_t mode) {
        return std::vector<Reply>{{0, ScriptedDevice::Frame(msg::kAck)},
                                  {1100, ScriptedDevice::Frame(msg::ReplyId(mode))}};
    });
    struct Case {
        bool quick;
        Bytes payload;
    } cases[] = {{false, {0x05, 0x0B}}, {true, {0x05, 0x04}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quick);
        // Reset per case, because the previous run already set the count to 0 and filled the
        // recording.
        ui.Clear();
        ui.answers = {true};
        session.deviceInfo.logPoints = 1000;
        EXPECT_EQ(ClearDeviceLog(session, c.quick), ClearResult::Cleared);
        EXPECT_EQ(device->Requests().back(), c.payload);
        EXPECT_EQ(ui.progress,
                  (Lines{"Clearing log data...", "Clearing log data...", "Log data cleared successfully"}));
        EXPECT_EQ(ui.uart.history, (std::vector<long>{0, 100}));  // straight from 0 to 100
        EXPECT_EQ(session.deviceInfo.logPoints, 0);
        EXPECT_EQ(ui.cursorChanges, (std::vector<Cursor>{Cursor::Hourglass, Cursor::Arrow}));
    }
}

TEST_F(LogClearTest, CompletionOfTheOtherVariantIsNotTaken)
{
    // The device acknowledges a full clear but completes it as a quick one.
    Start([](std::uint8_t) {
        return std::vector<Reply>{{0, ScriptedDevice::Frame(msg::kAck)},
                                  {20, ScriptedDevice::Frame(msg::ReplyId(kQuickClearMode))}};
    });
    ui.answers = {true};
    // The quick completion's id does not match the full clear's, so it is ignored and the run ends
    // NotCompleted with the point count untouched.
    EXPECT_EQ(ClearDeviceLog(session, false, kQuick), ClearResult::NotCompleted);
    EXPECT_EQ(ui.progress.back(), "Time out, Failed to clear data");
    ASSERT_EQ(ui.uart.history.size(), 100u);  // 0, each of 98 failed polls, back to 0
    EXPECT_EQ(ui.uart.history[98], 98);
    EXPECT_EQ(ui.uart.history.back(), 0);
    EXPECT_EQ(session.deviceInfo.logPoints, 1000);
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
}

TEST_F(LogClearTest, NoAcknowledgementAndNoPort)
{
    Start([](std::uint8_t) { return std::vector<Reply>{}; });
    ui.answers = {true};
    // With no reply at all the acknowledgement wait times out, the gauge never moves and the
    // cursor is set back to the arrow.
    EXPECT_EQ(ClearDeviceLog(session, true), ClearResult::NoAck);
    EXPECT_EQ(ui.progress, (Lines{"Clearing log data...", "Clearing log data...", "Timeout:No ack!"}));
    EXPECT_EQ(ui.uart.progress, 0);
    EXPECT_EQ(ui.cursor, Cursor::Arrow);

    CloseSerialPort(session.link.activePort);
    session.link.activePort = nullptr;
    ui.Clear();
    // Without a port the call reports the access error before asking anything, so no confirmation
    // is shown.
    EXPECT_EQ(ClearDeviceLog(session, false), ClearResult::NoPort);
    EXPECT_EQ(ui.messages, Lines{"COM port access error"});
    EXPECT_TRUE(ui.questions.empty());
}

}  // namespace
}  // namespace kr29
