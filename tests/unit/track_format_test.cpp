// SPDX-License-Identifier: GPL-3.0-or-later
// The SBP record and its packed date and time.
#include <gtest/gtest.h>

#include <array>

#include "track/sbp_record.h"

namespace kr29 {
namespace {

// A packed value, the parts expected from decoding it, and the expected validity code.
struct DateCase {
    const char* name;
    PackedDateTime packed;
    DateTimeParts parts;  // year since 2000, month, day, hour, minute, second
    // One of kDateTimeValid, kDateTimeBadDate or kDateTimeBadTime.
    std::uint8_t result;
};

// A packed 0 has month 0, meaning December of the year before year 0, and that year wraps to 255
// in 8 bits. The decoder passes 31 April; WritePltBlock is what drops such a record.
const DateCase kDateCases[] = {
    {"ordinary time", 0x324EC8B8, {16, 9, 7, 12, 34, 56}, kDateTimeValid},
    // December is stored as month 0 of the next year.
    {"december is month zero of next year", 0x303F7EFB, {15, 12, 31, 23, 59, 59}, kDateTimeValid},
    {"zero wraps the year in 8 bits", 0x00000000, {255, 12, 0, 0, 0, 0}, kDateTimeBadDate},
    {"all ones is a bad time, day 31 passes", 0xFFFFFFFF, {85, 3, 31, 31, 63, 63}, kDateTimeBadTime},
    {"bad date outranks bad time", PackDateTime(2016, 9, 0, 12, 34, 60), {16, 9, 0, 12, 34, 60}, kDateTimeBadDate},
    {"hour 24 is a bad time", PackDateTime(2016, 9, 7, 24, 0, 0), {16, 9, 7, 24, 0, 0}, kDateTimeBadTime},
    {"minute 60 is a bad time", PackDateTime(2016, 9, 7, 0, 60, 0), {16, 9, 7, 0, 60, 0}, kDateTimeBadTime},
    {"31 April passes the decoder", PackDateTime(2016, 4, 31, 1, 2, 3), {16, 4, 31, 1, 2, 3}, kDateTimeValid},
    {"january of 2000", PackDateTime(2000, 1, 1, 0, 0, 0), {0, 1, 1, 0, 0, 0}, kDateTimeValid},
};

TEST(PackedDateTime, DecodesEveryFieldAndItsValidity)
{
    for (const DateCase& c : kDateCases) {
        SCOPED_TRACE(c.name);
        DateTimeParts p;
        // The parts are compared in every case, including invalid ones, so the decoder fills them
        // even when it reports a bad date or time.
        EXPECT_EQ(DecodePackedDateTime(c.packed, p), c.result);
        EXPECT_EQ((std::array<int, 6>{p.year, p.month, p.day, p.hour, p.minute, p.second}),
                  (std::array<int, 6>{c.parts.year, c.parts.month, c.parts.day, c.parts.hour, c.parts.minute,
                                      c.parts.second}));
    }
}

TEST(PackedDateTime, PacksAsTheDeviceDoes)
{
    EXPECT_EQ(PackDateTime(2016, 9, 7, 12, 34, 56), 0x324EC8B8u);
    // This is the same packed value as the table's December case, which decodes as month 12 of
    // year 15.
    EXPECT_EQ(PackDateTime(2015, 12, 31, 23, 59, 59), 0x303F7EFBu);
}

TEST(SbpRecord, DecodesTheWorkedExampleAndEncodesItBack)
{
    const std::array<std::uint8_t, 32> bytes = {0x07, 0x09, 0xF4, 0x01, 0xB8, 0xC8, 0x4E, 0x32, 0xC4, 0xA2, 0x01,
                                                0x00, 0x80, 0x1C, 0x6B, 0x0D, 0x5B, 0xD6, 0xFA, 0x43, 0x39, 0x30,
                                                0x00, 0x00, 0xE8, 0x03, 0x39, 0x30, 0xF4, 0xFF, 0x08, 0x48};
    // Decoding and then encoding must give back exactly these bytes, so both functions share one
    // field layout.
    const SbpRecord r = DecodeSbpRecord(bytes.data());
    EXPECT_EQ(r.hdop, 7);  // 1.4
    EXPECT_EQ(r.satellites, 9);
    EXPECT_EQ(r.msec, 500);
    EXPECT_EQ(r.utc, 0x324EC8B8u);
    EXPECT_EQ(r.svidList, 0x0001A2C4u);
    EXPECT_EQ(r.latitude, 225123456);
    EXPECT_EQ(r.longitude, 1140512347);
    EXPECT_EQ(r.altitude, 12345);
    EXPECT_EQ(r.speed, 1000);
    // Speed × 36 × kKnotsPer36CmPerSecond is the knots value that the NMEA writer prints as 19.44.
    EXPECT_NEAR(r.speed * 36 * kKnotsPer36CmPerSecond, 19.44, 0.005);
    EXPECT_EQ(r.course, 12345);
    EXPECT_EQ(r.climbRate, -12);
    EXPECT_EQ(r.flags, kSbpFlagBreak);
    EXPECT_EQ(r.bpm, 72);

    // Starting from zeros means any byte the encoder leaves unwritten shows up as a mismatch.
    std::array<std::uint8_t, 32> again{};
    EncodeSbpRecord(r, again.data());
    EXPECT_EQ(again, bytes);
}

}  // namespace
}  // namespace kr29
