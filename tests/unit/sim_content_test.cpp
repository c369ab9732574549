// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sample_content.h"

namespace kr29 {
namespace {

// Reads four bytes as one little-endian word. The top byte is cast first because it would
// otherwise be promoted to int, and shifting a byte of 0x80 or more left by 24 would run past
// int's sign bit.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int32_t I32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Reinterprets the same four bytes as two's complement, for the signed coordinate fields.
    return static_cast<std::int32_t>(U32At(b, at));
}

// Packed time to seconds in a proleptic count, after checking each field is valid.
std::int64_t CheckedSeconds(std::uint32_t packed)
{
    const int second = packed & 63, minute = (packed >> 6) & 63, hour = (packed >> 12) & 31;
    const int day = (packed >> 17) & 31;
    // The top ten bits hold year * 12 + month, where month 0 stands for December of the year
    // before. For example, n = 24192 gives year 2016 and month 0, which becomes December 2015.
    const int n = static_cast<int>(packed >> 22);
    int year = n / 12, month = n % 12;
    if (month == 0) {
        month = 12;
        --year;
    }
    EXPECT_LE(second, 59);
    EXPECT_LE(minute, 59);
    EXPECT_LE(hour, 23);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 31);
    // Every month counts as 31 days, so this is not a true count of seconds. It still rises
    // strictly with the date and time, which is all the ordering check needs.
    return ((((year * 12LL + month) * 31 + day) * 24 + hour) * 60 + minute) * 60 + second;
}

TEST(SimContent, PacksDatesAsTheDeviceDoes)
{
    EXPECT_EQ(PackDateTime(2016, 9, 7, 12, 34, 56), 0x324EC8B8u);
    EXPECT_EQ(PackDateTime(2015, 12, 31, 23, 59, 59), 0x303F7EFBu);  // December is month 12 of the year before
}

TEST(SimContent, GeneratedLogIsAPlausibleRide)
{
    // Breaks fall every 1800 points, so 4000 points hold breaks at 0, 1800 and 3600.
    const std::uint32_t points = 4000;  // crosses two breaks
    const std::vector<std::uint8_t> log = GenerateLogRecords(points);
    ASSERT_EQ(log.size(), points * 32u);
    std::int64_t previous = 0;
    for (std::uint32_t i = 0; i < points; ++i) {
        SCOPED_TRACE(i);
        // Each record is 32 bytes. It holds satellites at offset 1, the packed time at 4, signed
        // coordinates at 12 and 16, and the flag at 30.
        const std::size_t r = i * 32u;
        const std::int64_t when = CheckedSeconds(U32At(log, r + 4));
        if (i > 0) {
            EXPECT_GT(when, previous);
        }
        EXPECT_EQ(log[r + 30] == 0x08, i % 1800 == 0);  // a break flag starts each stretch
        // The distance check is skipped at a break, so a jump between stretches is never measured.
        if (i > 0 && i % 1800 != 0) {
            // One second apart: well under 20 m.
            const double dLat = (I32At(log, r + 12) - I32At(log, r - 32 + 12)) / 1e7 * 111320.0;
            const double dLon = (I32At(log, r + 16) - I32At(log, r - 32 + 16)) / 1e7 * 111320.0;
            EXPECT_LT(std::hypot(dLat, dLon), 20.0);
        }
        EXPECT_GE(log[r + 1], 4);  // satellites
        // The test stops at the first bad record instead of repeating the failure for each of the
        // thousands of records after it.
        if (HasFailure()) return;
        previous = when;
    }
}

TEST(SimContent, TrackMemoryHoldsTwoTracksEndedByErasedWords)
{
    const std::vector<std::uint8_t> track = GenerateTrackMemory();
    ASSERT_EQ(track.size(), 65536u);
    const std::size_t expected[] = {300, 120, 0, 0};
    for (std::size_t area = 0; area < 4; ++area) {
        SCOPED_TRACE(area);
        // There are four areas of 16384 bytes, each a list of 16-byte entries whose first word is
        // a packed time. 1024 entries fill an area, and an all-ones word ends a shorter list.
        const std::size_t base = area * 16384;
        std::size_t count = 0;
        while (count < 1024 && U32At(track, base + count * 16) != 0xFFFFFFFFu) {
            CheckedSeconds(U32At(track, base + count * 16));
            ++count;
        }
        EXPECT_EQ(count, expected[area]);
    }
}

TEST(SimContent, FirmwareImageCarriesItsVersionLabel)
{
    EXPECT_EQ(FindFirmwareLabel(GenerateFirmwareImage("V1.0G0907A")), "V1.0G0907A");
    // A name that is not in label form yields an empty label.
    EXPECT_EQ(FindFirmwareLabel(GenerateFirmwareImage("test build")), "");
    const char twoLabels[] = "V1.0G0001a....V2.3B4567\0";
    // With two labels in the image, the later one is returned.
    EXPECT_EQ(FindFirmwareLabel(std::vector<std::uint8_t>(twoLabels, twoLabels + sizeof twoLabels)), "V2.3B4567");
}

}  // namespace
}  // namespace kr29
