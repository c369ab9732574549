// SPDX-License-Identifier: GPL-3.0-or-later
// The device's built-in production test: the ticked items become a request
// mask, the device answers with a result mask, then the battery value is read.
// The window shows the outcome with a lamp and a colour per item; the command
// line prints PASS or FAIL per item.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/session.h"

namespace kr29 {

// The mask bit of each test item, by the tag of its check box. Tags 0 and 13
// (GPS_TTFF) have no bit.
constexpr std::array<std::uint32_t, 15> TestItemBits = {
    0,           // 0
    0x20,        // 1 RTC
    0x08,        // 2 SFM ID
    0x01,        // 3 M-sensor ID
    0x02,        // 4 G-sensor ID
    0x04,        // 5 Gyro-sensor ID
    0x04000000,  // 6 Battery
    0x10,        // 7 GPS RMC
    0x80,        // 8 ANT ID
    0x100,       // 9 ANT HRM BPM
    0x01000000,  // 10 BUZZER
    0x10000,     // 11 LCD+BK Lite
    0x02000000,  // 12 VIBRATOR
    0,           // 13 GPS_TTFF
    0x08000000,  // 14 Touch Keys
};

// TestItemBits of a tag; 0 for a tag outside the table.
std::uint32_t TestItemBit(int tag);

// One check box of GroupBoxTestItems.
struct TestItem {
    const char* checkBox;   // the control's name
    const char* caption;    // its caption
    const char* shortName;  // what the command line also accepts
    int tag;
    bool tickedAtStart;
};

// The items that carry a bit, in the order of the group box (GPS_TTFF, which
// tests nothing, is left out).
extern const std::array<TestItem, 13> kTestItems;

// The request mask of the items ticked at start: 0x0400002B.
std::uint32_t DefaultTestMask();

// The item named by its caption or short name (letter case and surrounding
// blanks ignored); nullptr when none.
const TestItem* FindTestItem(std::string_view name);

// Lamp states: exactly one picture is visible.
enum class TestLamp : int { Gray = 0, Green = 1, Red = 2, Yellow = 3 };

enum class ItemColour { White, Gray, Green, Red };

// The colour of an item once a result came: green when its requested bit is
// set in the result, red when not; none for an item that was not requested.
std::optional<ItemColour> ResultColour(int tag, std::uint32_t request, std::uint32_t result);

// What the device answered, before it is judged.
struct TestExchange {
    bool acknowledged = false;
    bool resultCame = false;
    std::uint32_t result = 0;
    bool batteryAnswered = false;
    std::uint16_t battery = 0;
};

enum class TestStatus {
    Passed,       // every requested item passed
    ItemsFailed,  // a result came and at least one requested item failed
    NoAck,
    NoResult,
    NoPort,
    Refused,  // another operation holds the port
};

struct TestOutcome {
    TestStatus status = TestStatus::NoPort;
    TestLamp lamp = TestLamp::Gray;
    std::uint32_t request = 0;
    std::uint32_t result = 0;
    std::uint16_t battery = 0;     // 0 when the device did not answer the battery query
    bool batteryAnswered = false;  // a whole battery reply came (0 can also be a value)
    std::string message;        // the message box to show; empty for none

    bool resultCame() const { return status == TestStatus::Passed || status == TestStatus::ItemsFailed; }
    // True when the item's bit was requested and is set in the result.
    bool ItemPassed(int tag) const;
};

// Turns the device's answers into the outcome: status, lamp and message.
TestOutcome JudgeBuiltInTest(std::uint32_t request, const TestExchange& exchange);

// BitBtn_Test: sends the request, waits for the acknowledgement (1500) and the
// result (65500), then reads the battery value (1500). collectMask is called
// once the port is known to be open (the window colours its items there).
TestOutcome RunBuiltInTest(Session& session, const std::function<std::uint32_t()>& collectMask);
TestOutcome RunBuiltInTest(Session& session, std::uint32_t request);

// Button2's message: the mask as 16 hexadecimal digits, "==>", and again.
std::string DisplayCheckText(std::uint32_t mask);

}  // namespace kr29
