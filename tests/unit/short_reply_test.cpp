// SPDX-License-Identifier: GPL-3.0-or-later
// Replies too short for the fields a query reads: the reply buffer still holds
// what earlier, longer frames left, and none of that may pass for an answer.
#include <gtest/gtest.h>

#include <map>

#include "device/built_in_test.h"
#include "device/connection.h"
#include "support/recording_frontend.h"
#include "unit/scripted_device.h"

namespace kr29 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ScriptedDevice;
using Reply = ScriptedDevice::Reply;

enum class Query { Status, BuiltInTest };

struct ShortReplyCase {
    const char* name;
    Query query;
    // Frames the device sends for each request, by the request's first two payload bytes.
    std::map<Bytes, std::vector<Bytes>> answers;
    // Built-in test only: what must come out.
    TestLamp lamp = TestLamp::Gray;
    std::uint16_t battery = 0;
    const char* message = "";
};
void PrintTo(const ShortReplyCase& c, std::ostream* out) { *out << c.name; }

Bytes Frame(std::uint8_t id, const Bytes& data = {}) { return ScriptedDevice::Frame(id, data); }

// A version text long enough to fill the buffer past every status field.
const Bytes kLongVersion = {'V', '1', '.', '0', 'G', '0', '9', '0', '7', 'A', '-', 'l', 'o', 'n', 'g', '-',
                            't', 'a', 'i', 'l', '-', 'o', 'f', '-', 't', 'e', 'x', 't', 0};
// A frame of an id nobody waits for, leaving FF in the buffer where a result mask is read.
const Bytes kFFLeftover = Frame(0x7F, Bytes(8, 0xFF));

class ShortReplies : public ::testing::TestWithParam<ShortReplyCase> {
protected:
    void TearDown() override { CloseSerialPort(session.link.activePort); }

    RecordingFrontend ui;
    Session session{ui};
};

TEST_P(ShortReplies, AreThatQuerysFailure)
{
    const ShortReplyCase& c = GetParam();
    ScriptedDevice device([answers = c.answers](const Bytes& p, int) {
        std::vector<Reply> replies;
        const auto it = answers.find(Bytes(p.begin(), p.begin() + std::min<std::size_t>(p.size(), 2)));
        if (it == answers.end()) return replies;
        for (const Bytes& frame : it->second) replies.push_back({0, frame});
        return replies;
    });
    session.link.activePort =
        OpenSerialPort(device.path(), 460800, session.link.port, kPortRingCapacity, kPortInputAreaSize);
    ASSERT_NE(session.link.activePort, nullptr);

    if (c.query == Query::Status) {
        EXPECT_EQ(QueryDeviceStatus(session), QueryResult::NoAnswer);
        ASSERT_FALSE(ui.progress.empty());
        EXPECT_EQ(ui.progress.back(), "Logger Status Query Error:Time Out!");
        for (const std::string& line : ui.progress) EXPECT_NE(line.rfind("Log points:", 0), 0u) << line;
        return;
    }
    const TestOutcome outcome = RunBuiltInTest(session, DefaultTestMask());
    EXPECT_EQ(outcome.lamp, c.lamp);
    EXPECT_EQ(outcome.battery, c.battery);
    EXPECT_FALSE(outcome.batteryAnswered);
    if (*c.message == '\0') {
        EXPECT_TRUE(ui.messages.empty());
    } else {
        EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
    }
}

const Bytes kVersionRequest = {msg::kQuerySet, msg::kSubVersion};
const Bytes kStatusRequest = {msg::kQuerySet, msg::kSubStatus};
// Keys are the first two payload bytes of a request: the built-in test request
// with the default mask begins 13 2B; the battery query is its id alone.
const Bytes kTestRequest = {msg::kBuiltInTest, 0x2B};
const Bytes kBatteryRequest = {msg::kBattery};

INSTANTIATE_TEST_SUITE_P(
    Link, ShortReplies,
    ::testing::Values(
        ShortReplyCase{.name = "statusWith4DataBytes",
                       .query = Query::Status,
                       .answers = {{kVersionRequest, {Frame(0x86, kLongVersion)}},
                                   {kStatusRequest, {Frame(0x85, {0x10, 0x00, 0x00, 0x00})}}}},
        ShortReplyCase{.name = "statusWithoutItsSerialNumber",
                       .query = Query::Status,
                       .answers = {{kVersionRequest, {Frame(0x86, kLongVersion)}},
                                   {kStatusRequest, {Frame(0x85, Bytes(11, 0x01))}}}},
        ShortReplyCase{.name = "testResultWithoutData",
                       .query = Query::BuiltInTest,
                       .answers = {{kTestRequest, {kFFLeftover, Frame(msg::kAck), Frame(0x93)}}},
                       .lamp = TestLamp::Red,
                       .message = "BIT acked,but no result ,timeout abort!"},
        ShortReplyCase{.name = "testResultWith3DataBytes",
                       .query = Query::BuiltInTest,
                       .answers = {{kTestRequest, {kFFLeftover, Frame(msg::kAck), Frame(0x93, {0x2B, 0x00, 0x00})}}},
                       .lamp = TestLamp::Red,
                       .message = "BIT acked,but no result ,timeout abort!"},
        // The result is whole and passes; the battery reply lacks its high byte,
        // which the result frame's second byte (0x01) would otherwise supply.
        ShortReplyCase{.name = "batteryWith1DataByte",
                       .query = Query::BuiltInTest,
                       .answers = {{kTestRequest, {Frame(msg::kAck), Frame(0x93, {0x2B, 0x01, 0x00, 0x04})}},
                                   {kBatteryRequest, {Frame(0xB4, {0x07})}}},
                       .lamp = TestLamp::Green,
                       .battery = 0}),
    [](const ::testing::TestParamInfo<ShortReplyCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kr29
