// SPDX-License-Identifier: GPL-3.0-or-later
// A photo's camera time to UTC (subseconds, clock offsets, the hours a clock
// changes), and the position between two fixes.
#include <gtest/gtest.h>

#include "geotag/geotag_track.h"
#include "geotag/photo_metadata.h"
#include "geotag/photo_time.h"

namespace kr29 {
namespace {

std::int64_t Wall(const char* text)
{
    std::int64_t seconds = 0;
    EXPECT_TRUE(ParseExifDateTime(text, seconds)) << text;
    return seconds * 1000;
}

TEST(GeotagTime, CameraTextsRead)
{
    std::int64_t v = 0;
    EXPECT_EQ(UtcTimeText(Wall("2024:02:29 23:59:59")), "2024-02-29T23:59:59Z");
    for (const char* bad : {"2023:02:29 10:00:00", "2024:03:31 24:00:00", "2024-03-31 10:00:00", "    :  :     :  :  ",
                            "2024:03:31 10:00"})
        EXPECT_FALSE(ParseExifDateTime(bad, v)) << bad;
    const struct {
        const char* text;
        std::int64_t ms;
    } subSeconds[] = {{"", 0}, {"5", 500}, {"05", 50}, {"123", 123}, {"1235", 124}, {"99999", 1000}};
    for (const auto& c : subSeconds) {
        EXPECT_TRUE(ParseSubSeconds(c.text, v)) << c.text;
        EXPECT_EQ(v, c.ms) << c.text;
    }
    EXPECT_FALSE(ParseSubSeconds("1a", v));
    const struct {
        const char* text;
        std::int64_t ms;
    } offsets[] = {{"90", 90000}, {"-90", -90000}, {"+1:02:03", 3723000}, {"-0:01:30", -90000}, {"100:00:00", 360000000}};
    for (const auto& c : offsets) {
        EXPECT_TRUE(ParseClockOffset(c.text, v)) << c.text;
        EXPECT_EQ(v, c.ms) << c.text;
    }
    for (const char* bad : {"", "1.5", "1:2:3", "0:60:00", "-", "1:00"}) EXPECT_FALSE(ParseClockOffset(bad, v)) << bad;
    // A clock photographed at 23:59:50 true time, the camera saying 00:01:20:
    // the camera is 90 s fast, across midnight.
    EXPECT_EQ(SyncOffsetMs(Wall("2024:03:31 00:01:20"), 23 * 3600 + 59 * 60 + 50), 90000);
    EXPECT_EQ(SyncOffsetMs(Wall("2024:03:31 12:00:00"), 12 * 3600 + 30), -30000);
}

// Berlin's zone file: the hour skipped in March and the hour lived twice in
// October.
TEST(GeotagTime, WallTimeInAZoneWithDaylightSaving)
{
    TimeZone zone;
    std::string error;
    ASSERT_TRUE(LoadTimeZone("Europe/Berlin", zone, error)) << error;
    const struct {
        const char* wall;
        const char* utc;
    } cases[] = {
        {"2024:03:31 01:59:59", "2024-03-31T00:59:59Z"},
        {"2024:03:31 03:00:00", "2024-03-31T01:00:00Z"},
        {"2024:03:31 02:30:00", "2024-03-31T01:30:00Z"},  // never shown: read with winter time
        {"2024:10:27 01:59:59", "2024-10-26T23:59:59Z"},
        {"2024:10:27 02:30:00", "2024-10-27T00:30:00Z"},  // shown twice: the first
        {"2024:10:27 03:00:00", "2024-10-27T02:00:00Z"},
        {"2024:07:01 12:00:00", "2024-07-01T10:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(UtcTimeText(WallToUtcMs(Wall(c.wall), zone)), c.utc) << c.wall;
}

TEST(GeotagTrack, PositionBetweenFixes)
{
    const std::vector<GeoFix> track = {
        {1000, 10.0, 179.9, 100, 1, 10},  {3000, 10.2, -179.9, 200, 2, 20},
        {4000, 10.3, -179.8, 300, 3, 30}, {400000, 11.0, -179.0, 0, 4, 40},
    };
    const std::int64_t maxGap = 300000;
    Placement p = PlaceAt(track, 2000, maxGap);
    ASSERT_EQ(p.result, PlaceResult::Found);
    EXPECT_DOUBLE_EQ(p.fix.latitude, 10.1);
    EXPECT_NEAR(p.fix.longitude, 180.0, 1e-9);  // across the 180th meridian, not round the world
    EXPECT_DOUBLE_EQ(p.fix.altitude, 150);
    EXPECT_EQ(p.fix.timeMs, 2000);
    p = PlaceAt(track, 3750, maxGap);
    EXPECT_DOUBLE_EQ(p.fix.latitude, 10.275);
    EXPECT_NEAR(p.fix.longitude, -179.825, 1e-9);
    EXPECT_EQ(p.fix.speed, 3);  // the nearer fix's
    p = PlaceAt(track, 3000, maxGap);
    EXPECT_EQ(p.fix.longitude, -179.9);
    EXPECT_EQ(PlaceAt(track, 999, maxGap).result, PlaceResult::BeforeTrack);
    EXPECT_EQ(PlaceAt(track, 400001, maxGap).result, PlaceResult::AfterTrack);
    p = PlaceAt(track, 5000, maxGap);
    EXPECT_EQ(p.result, PlaceResult::InGap);
    EXPECT_EQ(PlacementReason(p), "in a gap of 396 s in the track");
    EXPECT_EQ(PlaceAt({}, 5000, maxGap).result, PlaceResult::NoTrack);
}

// Within maxExt before the first fix or after the last one a photo takes that
// fix's position, at its own time; a moment further out, or at maxExt + 1 ms,
// gets none.
TEST(GeotagTrack, EndFixesTakenUpToMaxExt)
{
    const std::vector<GeoFix> track = {{100000, 10.0, 20.0, 100, 1, 10}, {160000, 11.0, 21.0, 200, 2, 20}};
    const std::int64_t maxExt = 60000;
    struct Case {
        std::int64_t at;
        PlaceResult result;
        double latitude;
        std::int64_t beyond;
    } cases[] = {
        {40000, PlaceResult::Found, 10.0, -60000}, {39999, PlaceResult::BeforeTrack, 0, 0},
        {99000, PlaceResult::Found, 10.0, -1000},  {130000, PlaceResult::Found, 10.5, 0},
        {161000, PlaceResult::Found, 11.0, 1000},  {220000, PlaceResult::Found, 11.0, 60000},
        {220001, PlaceResult::AfterTrack, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const Placement p = PlaceAt(track, c.at, 300000, maxExt);
        ASSERT_EQ(p.result, c.result);
        if (p.result != PlaceResult::Found) continue;
        EXPECT_DOUBLE_EQ(p.fix.latitude, c.latitude);
        EXPECT_EQ(p.fix.timeMs, c.at);
        EXPECT_EQ(p.beyondMs, c.beyond);
    }
    EXPECT_EQ(PlaceAt(track, 99999, 300000, 0).result, PlaceResult::BeforeTrack);
}

// The XMP sidecar of a photo Exiv2 only reads: made anew, then replaced
// with another position, keeping what else it holds.
TEST(GeotagSidecar, PositionWrittenAndReplaced)
{
    const GeoFix first{1711848033500, 48.1, -11.5, 520.25, 5, 90};
    std::vector<std::uint8_t> made;
    std::string error;
    ASSERT_TRUE(MakeSidecar({}, first, made, error)) << error;
    const std::string text(made.begin(), made.end());
    EXPECT_NE(text.find("exif:GPSLatitude"), std::string::npos) << text;
    EXPECT_NE(text.find("11,30.0000000W"), std::string::npos) << text;
    bool has = false;
    ASSERT_TRUE(SidecarHasPosition(made, has, error)) << error;
    EXPECT_TRUE(has);

    std::string edited = text;
    edited.insert(edited.find("exif:GPSVersionID"), "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\" ");
    const GeoFix second{1711848033500, -33.25, 151.2, -4, 0, 0};
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(MakeSidecar(std::vector<std::uint8_t>(edited.begin(), edited.end()), second, again, error)) << error;
    const std::string replaced(again.begin(), again.end());
    EXPECT_NE(replaced.find("33,15.0000000S"), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find("11,30.0000000W"), std::string::npos) << replaced;
    EXPECT_NE(replaced.find("Rating"), std::string::npos) << replaced;
    EXPECT_FALSE(SidecarHasPosition({'n', 'o'}, has, error));
    EXPECT_EQ(SidecarName("dir.x/IMG_0001.RAF"), "dir.x/IMG_0001.xmp");
    EXPECT_EQ(SidecarName("dir.x/README"), "dir.x/README.xmp");
}

}  // namespace
}  // namespace kr29
