// SPDX-License-Identifier: GPL-3.0-or-later
// The version label of a firmware image, as Label_ver_str shows it.
#include <gtest/gtest.h>

#include <string>

#include "firmware/firmware_update.h"

namespace kr29 {
namespace {

// As the cases show, a label is 'V', digit, '.', digit, 'G' or 'B', four digits and a tenth byte
// of any value, followed by at least one more byte. After a full label the scan resumes past it. A
// byte that breaks a candidate, such as the second 'V' in "V1V1.0G0907A!", does not start a new
// one. The count is the number of labels found, and the last one found is kept.
TEST(FirmwareLabel, FoundByTheScan)
{
    struct Case {
        const char* name;
        std::string image;
        int count;
        std::string shown;  // VersionLabelText
    };
    const Case cases[] = {
        {"a label with a byte after it", "xxV1.0B0907A.", 1, "V1.0B0907A"},
        {"G builds too", "V2.3G1234Zend", 1, "V2.3G1234Z"},
        {"the last of two", "V1.0B0907A-V2.0B1111Z!", 2, "V2.0B1111Z"},
        {"none", "no label in here", 0, "Ver:???"},
        {"a label ending the image is not counted", "abcV1.0B0907A", 0, "Ver:???"},
        {"the tenth byte may be anything", std::string("V1.0B0907\xFF!", 11), 1, "V1.0B0907\xFF"},
        {"the second V of VV is not examined", "VV1.0G0000xyz", 0, "Ver:???"},
        {"a byte that breaks a candidate is no new start", "V1V1.0G0907A!", 0, "Ver:???"},
        {"the byte after a label is no new start", "V1.0G0907AV2.0B1111Z!", 1, "V1.0G0907A"},
        {"neither G nor B", "V1.0X0907A!", 0, "Ver:???"},
        {"too few digits", "V1.0B090A!!", 0, "Ver:???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.image.data());
        const auto length = static_cast<std::uint32_t>(c.image.size());
        // Zero-filled, so index 10 stays a terminating NUL whether or not a label was copied in.
        std::array<char, 11> label{};
        EXPECT_EQ(FindVersionLabel(bytes, length, label), c.count);
        EXPECT_EQ(label[10], '\0');
        EXPECT_EQ(VersionLabelText(bytes, length), c.shown);
    }
}

// The cases accept only a label whose tenth byte is a letter or digit. A byte like 0xFF, NUL or
// '-' means the shape was matched by chance or the label was cut short. "V1.0B0907A" is refused
// even though it is well formed.
TEST(FirmwareLabel, OnlyAKr29FirmwareLabelIsTakenForOne)
{
    struct Case {
        std::string label;
        bool firmware;
    };
    const Case cases[] = {
        {"V1.0G0907A", true},
        {"V2.1B1234X", true},
        {"V2.1B12349", true},
        {"", false},                          // no label at all
        {std::string("V1.0B0907\xFF", 10), false},  // a label's shape found by chance in binary
        {"V1.0G0907", false},                 // its tenth byte was a NUL
        {"V1.0G0907-", false},
        {"V1.0B0907A", false},                // the updater's own version: a file of this program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsFirmwareLabel(c.label), c.firmware);
    }
}

// The check counts as proven when the running version equals the label, or when the label is
// empty. Otherwise the text names both versions.
TEST(FirmwareLabel, RunningVersionProvesTheUpdate)
{
    struct Case {
        const char* running;
        const char* label;
        bool proven;
        const char* text;
    };
    const Case cases[] = {
        {"V1.1G0001B", "V1.1G0001B", true, "The device runs V1.1G0001B"},
        {"V1.0G0907A", "V1.1G0001B", false, "The device runs V1.0G0907A, not V1.1G0001B"},
        {"V1.0G0907A", "", true, "The device runs V1.0G0907A"},  // forced without a label: it answers
    };
    // In the empty-label case only the running version is reported, since there is nothing to
    // compare against.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RunningFirmwareCheck check = CheckRunningFirmware(c.running, c.label);
        EXPECT_EQ(check.proven, c.proven);
        EXPECT_EQ(check.text, c.text);
    }
}

}  // namespace
}  // namespace kr29
