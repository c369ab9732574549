// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "device/connection.h"

namespace kr29 {
namespace {

// The cases show SelectedPortNumber skipping the first three characters and reading a signed
// decimal after them. Spaces and leading zeros are allowed and trailing text is ignored, so "COM12
// (USB)" gives 12 and "COM-3" gives -3. Text with no digits there, including an empty string,
// gives 0.
TEST(PortSelection, SelectedPortNumberReadsAfterThreeCharacters)
{
    struct Case {
        const char* text;
        int number;
    } cases[] = {{"COM  5", 5}, {"COM5", 5}, {"COM 05", 5}, {"COM", 0}, {"", 0}, {"COMx", 0}, {"COM-3", -3},
                 {"COM12 (USB)", 12}, {"COM255", 255}};
    for (const Case& c : cases) EXPECT_EQ(SelectedPortNumber(c.text), c.number) << c.text;
}

TEST(PortSelection, BaudTableBothWays)
{
    struct Case {
        long value;
        int index;
    } cases[] = {{4800, 0}, {9600, 1}, {115200, 5}, {1152, 5}, {4608, 7}, {460800, 7}, {12345, 0}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(BaudIndexOf(c.value), c.index) << c.value;
    // Every index 0 to 7 round-trips through BaudRateAt and back.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(BaudIndexOf(BaudRateAt(i)), i);
}

TEST(DeviceText, CaptionAndProposedFileName)
{
    DeviceInfo info;
    info.serialNumber = 12345;
    info.username = "Anna";
    // The serial number is padded to nine digits.
    EXPECT_EQ(DeviceCaption(info), "KR29 Link V1.0B0907A (000012345::Anna)");
    const std::string name = ProposedLogFileName(info, "/data");
    // The folder and the name joined with the system's separator.
    const std::string start = (std::filesystem::path("/data") / "000012345_Anna_").string();
    EXPECT_EQ(name.rfind(start, 0), 0u) << name;
    // The tail is a timestamp shaped like 20160907_153012 followed by ".sbp". It depends on the
    // clock, so only its length is checked.
    EXPECT_EQ(name.size(), start.size() + std::string("20160907_153012.sbp").size());
    EXPECT_EQ(name.substr(name.size() - 4), ".sbp");
}

TEST(DeviceText, UsernameCannotChangeTheFilesPath)
{
    struct Case {
        const char* username;
        const char* safe;
    } cases[] = {{"Anna", "Anna"},       {"../../etc", "______etc"}, {"a/b\\c", "a_b_c"},
                 {"x\ny\x7f", "x_y_"},   {"C:evil", "C_evil"},        {"Dr. Who", "Dr. Who"}};
    // These cases pin which characters become '_': slashes, backslashes, the colon, control bytes,
    // 0x7f and the dots of a "../" sequence. The dot and space in "Dr. Who" stay.
    for (const Case& c : cases) EXPECT_EQ(SafeFileNamePart(c.username), c.safe) << c.username;

    DeviceInfo info;
    info.username = "../../x";
    const std::string name = ProposedLogFileName(info, "/data");
    // The search starts at index 6, past "/data/", so any slash found there would come from the
    // username.
    EXPECT_EQ(name.find('/', 6), std::string::npos) << name;
}

}  // namespace
}  // namespace kr29
