// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/built_in_test.h"

#include <cctype>
#include <cstdio>

#include "device/device_procedure.h"
#include "link/link_frame.h"
#include "link/serial_port.h"

namespace kr29 {
namespace {

// The acknowledgement and the battery reply each get 1500, while the result gets 65500, close to
// the largest value the 16-bit wait type can hold.
constexpr std::uint16_t kAckWait = 1500;
constexpr std::uint16_t kResultWait = 65500;
constexpr std::uint16_t kBatteryWait = 1500;
constexpr std::size_t kResultBytes = 4;   // the result mask
constexpr std::size_t kBatteryBytes = 2;  // the battery value; the second value is not read

// Compares equal-length texts without regard to letter case. Each character goes through unsigned
// char before tolower, because tolower is undefined for negative values other than EOF.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Only spaces are stripped, at both ends; tabs and other blanks stay.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

const std::array<TestItem, 13> kTestItems = {{
    {"CheckBox_RTC", "RTC", "rtc", 1, true},
    {"CheckBox_FlashMemory", "SFM ID", "sfm", 2, true},
    {"CheckBox_M_ID", "M-sensor ID", "m-sensor", 3, true},
    {"CheckBox_G_ID", "G-sensor ID", "g-sensor", 4, true},
    {"CheckBox_GYRO_ID", "Gyro-sensor ID", "gyro", 5, false},
    {"CheckBox_BATT", "Battery", "battery", 6, true},
    {"CheckBox_GPS_RMC", "GPS RMC", "gps-rmc", 7, false},
    {"CheckBox_HRM", "ANT ID", "ant", 8, false},
    {"CheckBox_HRM_BPM", "ANT HRM BPM", "ant-bpm", 9, false},
    {"CheckBox_Buzzer", "BUZZER", "buzzer", 10, false},
    {"CheckBox_LCD", "LCD+BK Lite", "lcd", 11, false},
    {"CheckBox_VIBRATOR", "VIBRATOR", "vibrator", 12, false},
    {"CheckBox_KEY", "Touch Keys", "keys", 14, false},
}};

std::uint32_t TestItemBit(int tag)
{
    // A negative tag or one past the 15 entries gives 0, the same as tags 0 and 13, so callers
    // treat every tag without a bit alike.
    if (tag < 0 || tag >= static_cast<int>(TestItemBits.size())) return 0;
    return TestItemBits[static_cast<std::size_t>(tag)];
}

// ORs the bit of each item ticked at start: RTC 0x20, SFM 0x08, M-sensor 0x01, G-sensor 0x02 and
// Battery 0x04000000 give 0x0400002B.
std::uint32_t DefaultTestMask()
{
    std::uint32_t mask = 0;
    for (const TestItem& item : kTestItems) {
        if (item.tickedAtStart) mask |= TestItemBit(item.tag);
    }
    return mask;
}

const TestItem* FindTestItem(std::string_view name)
{
    // Both the given name and each caption are trimmed, so " rtc " matches the short name rtc. The
    // first item in table order that matches is returned.
    name = Trimmed(name);
    for (const TestItem& item : kTestItems) {
        if (SameName(name, item.shortName) || SameName(name, Trimmed(item.caption))) return &item;
    }
    return nullptr;
}

std::optional<ItemColour> ResultColour(int tag, std::uint32_t request, std::uint32_t result)
{
    const std::uint32_t bit = TestItemBit(tag);
    // An item whose bit is 0 (tags 0 and 13, or one outside the table) can never be requested, so
    // it gets no colour.
    if ((request & bit) == 0) return std::nullopt;
    return (result & bit) != 0 ? ItemColour::Green : ItemColour::Red;
}

bool TestOutcome::ItemPassed(int tag) const
{
    const std::uint32_t bit = TestItemBit(tag);
    // Only a status that carries a result counts, and the bit != 0 test keeps tags without a bit
    // from passing.
    return resultCame() && bit != 0 && (request & bit) != 0 && (result & bit) != 0;
}

TestOutcome JudgeBuiltInTest(std::uint32_t request, const TestExchange& exchange)
{
    TestOutcome outcome;
    outcome.request = request;
    // A missing acknowledgement is judged first: the result and battery fields stay 0 and the lamp
    // is red.
    if (!exchange.acknowledged) {
        outcome.status = TestStatus::NoAck;
        outcome.lamp = TestLamp::Red;
        outcome.message = "BIT Timeout Error";
        return outcome;
    }
    if (!exchange.resultCame) {
        outcome.status = TestStatus::NoResult;
        outcome.lamp = TestLamp::Red;
        outcome.message = "BIT acked,but no result ,timeout abort!";
        return outcome;
    }
    outcome.result = exchange.result;
    outcome.batteryAnswered = exchange.batteryAnswered;
    // The battery is forced to 0 when unanswered, so whatever the exchange held in that case never
    // reaches the outcome.
    outcome.battery = exchange.batteryAnswered ? exchange.battery : 0;
    // Extra bits in the result are fine: only the requested ones must be set.
    const bool allPassed = (request | exchange.result) == exchange.result;
    outcome.status = allPassed ? TestStatus::Passed : TestStatus::ItemsFailed;
    outcome.lamp = allPassed ? TestLamp::Green : TestLamp::Yellow;
    return outcome;
}

TestOutcome RunBuiltInTest(Session& session, const std::function<std::uint32_t()>& collectMask)
{
    // This stays at its defaults (NoPort, gray lamp, no message) on every early return except a
    // refused lock.
    TestOutcome refused;
    DeviceProcedure procedure(session);
    if (procedure.Refused()) {
        refused.status = TestStatus::Refused;
        return refused;
    }
    if (!procedure.PortOpen()) return refused;  // NoPort, gray lamp
    Frontend& ui = session.ui;
    Link& link = session.link;
    procedure.ShowHourglass();
    ResetRxBuffer(link.activePort);
    // The mask is read only now, after the port check, the hourglass and the receive reset. An
    // empty collectMask sends a request of 0.
    const std::uint32_t request = collectMask ? collectMask() : 0;

    // The request goes out low byte first: 0x0400002B is sent as 2B 00 00 04.
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(request), static_cast<std::uint8_t>(request >> 8),
                                  static_cast<std::uint8_t>(request >> 16), static_cast<std::uint8_t>(request >> 24)};
    SendFrame(link.activePort, msg::kBuiltInTest, data, sizeof data);

    TestExchange exchange;
    exchange.acknowledged = WaitForReply(link, msg::kAck, kAckWait);
    if (exchange.acknowledged) {
        // A result too short for its mask is no result (a mask read from what an
        // earlier frame left could pass every item).
        exchange.resultCame = WaitForReply(link, msg::ReplyId(msg::kBuiltInTest), kResultWait) &&
                              ReplyHasData(link, kResultBytes);
    }
    if (exchange.resultCame) {
        // The result mask comes from offset 0 of the reply data, read only after ReplyHasData
        // confirmed four bytes.
        exchange.result = ReplyU32(link, 0);
        // The battery query follows at once: the receive ring is not reset first.
        SendCommand(link.activePort, msg::kBattery);
        if (WaitForReply(link, msg::ReplyId(msg::kBattery), kBatteryWait) && ReplyHasData(link, kBatteryBytes)) {
            exchange.batteryAnswered = true;
            const auto& reply = link.parser.replyBuffer;
            // The battery value is bytes 1 and 2 of the reply buffer, low byte first: bytes 0x34
            // 0x12 give 0x1234.
            exchange.battery = static_cast<std::uint16_t>(reply[1] | (reply[2] << 8));
        }
    }

    TestOutcome outcome = JudgeBuiltInTest(request, exchange);
    // Only NoAck and NoResult set a message, so a result that came, whether it passed or failed,
    // shows no message box.
    if (!outcome.message.empty()) ui.ShowMessage(outcome.message);
    return outcome;
}

TestOutcome RunBuiltInTest(Session& session, std::uint32_t request)
{
    return RunBuiltInTest(session, [request] { return request; });
}

std::string DisplayCheckText(std::uint32_t mask)
{
    // The 32-bit mask is printed twice, zero-padded to 16 hex digits. For 0x2B that gives
    // "000000000000002B==>000000000000002B": 35 characters plus the terminator, within the 40
    // bytes.
    char text[40];
    std::snprintf(text, sizeof text, "%016llX==>%016llX", static_cast<unsigned long long>(mask),
                  static_cast<unsigned long long>(mask));
    return text;
}

}  // namespace kr29
