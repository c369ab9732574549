// SPDX-License-Identifier: GPL-3.0-or-later
// The port selector's rules and the stored settings' parsing, without a window.
#include <gtest/gtest.h>

#include "app/port_list.h"
#include "app/settings_values.h"
#include "device/connection.h"
#include "link/com_port.h"

namespace kr29 {
namespace {

using Names = std::vector<std::string>;

// Worked example: 3 is padded to "COM  3" with two blanks, 12 to "COM 12" with one, and 123 fills
// all three columns. SelectorNumber reads the number back across the blanks, and gives 0 for text
// with no digits after "COM" or too short to hold them.
TEST(PortDisplayText, PadsTheNumberToThreeColumns)
{
    EXPECT_EQ(PortDisplayText(3), "COM  3");
    EXPECT_EQ(PortDisplayText(12), "COM 12");
    EXPECT_EQ(PortDisplayText(123), "COM123");
    EXPECT_EQ(ComPort::SelectorNumber("COM12"), 12);
    EXPECT_EQ(ComPort::SelectorNumber("COM  7"), 7);
    EXPECT_EQ(ComPort::SelectorNumber("COMx"), 0);
    EXPECT_EQ(ComPort::SelectorNumber("CO"), 0);
}

TEST(RebuildPortItems, SortsByPortNumberThroughThePaddedText)
{
    PortListState state;
    // The names arrive unsorted. As padded text "COM  3" < "COM  4" < "COM 12", because a blank
    // sorts before a digit, whereas unpadded "COM12" would sort before "COM3".
    auto rebuild = RebuildPortItems(state, Names{"COM12", "COM3", "COM4"}, {}, 0);
    EXPECT_EQ(rebuild.items, (Names{"COM  3", "COM  4", "COM 12"}));
    // The first build announces no port, and it clears firstBuild so that later builds can warn.
    EXPECT_TRUE(rebuild.newPorts.empty());
    EXPECT_FALSE(state.firstBuild);
}

TEST(RebuildPortItems, WarnsOnlyWhenEveryConditionHolds)
{
    struct Case {
        const char* fault;
        bool firstBuild;
        Names current;
        Names names;
        int selected;
        Names warned;
    };
    // Worked example for the 263 case: 263 is 256 + 7, so its low 8 bits give 7, the port the
    // selector shows, and the plugged COM7 is expected.
    const Case cases[] = {
        {"a plugged port is announced", false, {"COM  3", "COM  4"}, {"COM3", "COM4", "COM7"}, 4, {"COM  7"}},
        {"the first build never warns", true, {"COM  3", "COM  4"}, {"COM3", "COM4", "COM7"}, 4, {}},
        {"an empty selector never warns", false, {}, {"COM3"}, 0, {}},
        {"one removed and one added is no new port", false, {"COM  3", "COM  4"}, {"COM3", "COM7"}, 4, {}},
        {"the port the selector shows is expected", false, {"COM  3", "COM  4"}, {"COM3", "COM4", "COM7"}, 7, {}},
        {"only the low 8 bits of the selection count", false, {"COM  3"}, {"COM3", "COM7"}, 263, {}},
        {"comparison ignores case", false, {"com  3"}, {"COM3", "COM5"}, 0, {"COM  5"}},
        {"two new ports give two boxes", false, {"COM  3"}, {"COM3", "COM5", "COM6"}, 3, {"COM  5", "COM  6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case gets a fresh state, so one case's build cannot affect another.
        PortListState state;
        state.firstBuild = c.firstBuild;
        auto rebuild = RebuildPortItems(state, c.names, c.current, c.selected);
        EXPECT_EQ(rebuild.newPorts, c.warned);
    }
}

TEST(RebuildPortItems, KeepsTheLastListWhenThePortMapCannotBeRead)
{
    PortListState state;
    RebuildPortItems(state, Names{"COM4", "COM3"}, {}, 0);
    // With no port map the items fall back to the list from the previous build; a state that never
    // built has nothing to fall back on.
    auto rebuild = RebuildPortItems(state, std::nullopt, {"COM  3", "COM  4"}, 0);
    EXPECT_EQ(rebuild.items, (Names{"COM  3", "COM  4"}));
    PortListState fresh;
    EXPECT_TRUE(RebuildPortItems(fresh, std::nullopt, {}, 0).items.empty());
}

TEST(NewPortWarning, SecondLineAsksToCheckTheSelection)
{
    // The two lines of the warning are joined by a carriage return.
    EXPECT_EQ(NewPortWarning("COM  7"), "New device plugged in port COM  7\rPlease check COM port selection again!");
}

TEST(SettingNumber, ReadsWholeDecimalTextElseTheDefault)
{
    struct Case {
        std::optional<std::string_view> text;
        long expected;
    };
    // Only whole decimal text with at most one leading sign is read. A leading blank, a trailing
    // letter, a doubled sign, empty or missing text, and the eleven-digit value all give the
    // default.
    const Case cases[] = {
        {"7", 7},          {"0", 0},          {std::nullopt, -1}, {"", -1},   {"COM7", -1}, {"7x", -1},
        {" 7", -1},        {"+7", 7},         {"-3", -3},         {"+-3", -1}, {"115200", 115200},
        {"99999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? std::string(*c.text) : "missing");
        EXPECT_EQ(SettingNumber(c.text, -1), c.expected);
    }
}

TEST(SettingNumber, StoredBaudRateSelectsItsItem)
{
    // "BAUD" 115200 and 1152 (hundreds of bit/s) give item 5, an unknown rate
    // item 0, and a missing value the default 460800, item 7.
    EXPECT_EQ(BaudIndexOf(SettingNumber("115200", kDefaultBaudSetting)), 5);
    EXPECT_EQ(BaudIndexOf(SettingNumber("1152", kDefaultBaudSetting)), 5);
    EXPECT_EQ(BaudIndexOf(SettingNumber("12345", kDefaultBaudSetting)), 0);
    EXPECT_EQ(BaudIndexOf(SettingNumber(std::nullopt, kDefaultBaudSetting)), 7);
    // Text that is not a number falls back to kDefaultBaudSetting, just as missing text does.
    EXPECT_EQ(BaudIndexOf(SettingNumber("fast", kDefaultBaudSetting)), 7);
}

}  // namespace
}  // namespace kr29
