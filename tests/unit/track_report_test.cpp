// SPDX-License-Identifier: GPL-3.0-or-later
// The track report's measures against values worked out by hand for a small
// log, which records count and which are left out, the thinning of the map's
// line, the escaping of texts put into the page, and the report's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <unistd.h>

#include "support/recording_frontend.h"
#include "track/leaflet_assets.h"
#include "convert/sbp_convert.h"
#include "track/track_report.h"
#include "track/track_stats.h"
#include "base/markup_text.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::PackUnixTime;

constexpr std::int64_t kNoon = 1473249600;  // 2016-09-07 12:00:00 UTC
// 0.001° of latitude on the 6371 km sphere.
constexpr double kPi = 3.14159265358979323846;
constexpr double kMilliDegreeMetres = 6371000.0 * 0.001 * kPi / 180.0;

SbpRecord Point(std::int64_t unixSeconds, std::int32_t latitude, std::int32_t altitudeCm, std::uint16_t speed,
                std::uint8_t flags = 0)
{
    SbpRecord r;
    r.satellites = 8;
    r.utc = PackUnixTime(unixSeconds);
    r.latitude = latitude;
    r.longitude = 100000000;  // 10° E: every leg runs along the meridian
    r.altitude = altitudeCm;
    r.speed = speed;
    r.flags = flags;
    return r;
}

// Ten records over two UTC days: six valid points, two without a fix (one of
// them undated), one with second 60, one at 95° N.
std::vector<SbpRecord> SmallLog()
{
    SbpRecord noFix = Point(kNoon + 20, 0, 0, 0);
    noFix.satellites = 0;
    noFix.longitude = 0;
    SbpRecord badTime = Point(kNoon + 30, 450025000, 10000, 300);
    badTime.utc = PackDateTime(2016, 9, 7, 12, 0, 60);
    SbpRecord undatedNoFix = noFix;
    undatedNoFix.utc = 0;
    return {
        Point(kNoon, 450000000, 10000, 0),                               // start, standing
        Point(kNoon + 10, 450010000, 10500, 1000),                       // leg 1: moving 10 s, climb 5 m
        noFix,                                                           // 0°/0°, no fix
        Point(kNoon + 30, 450020000, 10300, 20),                         // leg 2: slow, and across a gap in the fix
        badTime,
        Point(kNoon + 40, 950000000, 10000, 300),                        // beyond the pole
        Point(kNoon + 50, 450030000, 11000, 500, kSbpFlagBreak),         // a new segment: no leg
        Point(kNoon + 60, 450040000, 11200, 800),                        // leg 3: moving 10 s, climb 2 m
        Point(kNoon + 12 * 3600 + 5, 450050000, 12000, 600, kSbpFlagBreak),  // next day, new segment
        undatedNoFix,
    };
}

TEST(TrackStatistics, SmallLogAgainstHandWorkedValues)
{
    const TrackStatistics stats = ComputeTrackStatistics(test::LogBytes(SmallLog()));
    EXPECT_EQ(stats.records, 10u);
    EXPECT_EQ(stats.badTime, 1u);
    EXPECT_EQ(stats.badPosition, 1u);
    ASSERT_EQ(stats.samples.size(), 6u);
    ASSERT_EQ(stats.days.size(), 2u);
    EXPECT_EQ(stats.days[0].daysSince1970, 17051);  // 2016-09-07
    EXPECT_EQ(stats.days[1].daysSince1970, 17052);

    struct Expected {
        const char* name;
        const TrackSummary& got;
        std::uint32_t points, noFix;
        std::int64_t firstMs, spanMs, movingMs;
        double distanceMetres;
        std::uint16_t maxSpeed;
        std::int32_t minAltitude, maxAltitude;
        std::int64_t climbCm;
        double averageKmh;
    } const cases[] = {
        // Legs 1 and 3 move; leg 2 crosses a gap in the fix (its slowness
        // alone would not keep it out). No stand: the points lie 111 m apart.
        // Only the 5 m rise of leg 1 clears the climb's hysteresis.
        {"whole log", stats.whole, 6, 2, kNoon * 1000, (12 * 3600 + 5) * 1000, 20000, 2 * kMilliDegreeMetres, 1000,
         10000, 12000, 500, 2 * kMilliDegreeMetres / 20 * 3.6},
        {"first day", stats.days[0].summary, 5, 1, kNoon * 1000, 60000, 20000, 2 * kMilliDegreeMetres, 1000, 10000,
         11200, 500, 2 * kMilliDegreeMetres / 20 * 3.6},
        {"second day", stats.days[1].summary, 1, 0, (kNoon + 12 * 3600 + 5) * 1000, 0, 0, 0, 600, 12000, 12000, 0, 0},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.points, c.points);
        EXPECT_EQ(c.got.noFix, c.noFix);
        EXPECT_EQ(c.got.firstMs, c.firstMs);
        EXPECT_EQ(c.got.SpanMs(), c.spanMs);
        EXPECT_EQ(c.got.movingMs, c.movingMs);
        EXPECT_NEAR(c.got.distanceMetres, c.distanceMetres, 1e-6);
        EXPECT_EQ(c.got.maxSpeed, c.maxSpeed);
        EXPECT_EQ(c.got.minAltitude, c.minAltitude);
        EXPECT_EQ(c.got.maxAltitude, c.maxAltitude);
        EXPECT_EQ(c.got.climbCm, c.climbCm);
        EXPECT_NEAR(c.got.AverageSpeedKmh(), c.averageKmh, 1e-9);
    }
}

// A ride whose true figures are known: 600 s north at 5 m/s over noisy flat
// ground, 300 s standing with the position, speed and altitude jittering, 120
// records without a fix while it moved 1 km, then 300 s at 5 m/s climbing 60 m
// with altitude noise. True: 4500 m in 900 s moving, 60 m of climb.
TEST(TrackStatistics, KnownRideWithJitterAGapAndANoisyClimb)
{
    std::mt19937 random(7);
    auto noise = [&random](int amplitude) { return std::uniform_int_distribution<int>(-amplitude, amplitude)(random); };
    const double degreesE7PerMetre = 1e7 / (kMilliDegreeMetres * 1000);
    std::vector<SbpRecord> ride;
    std::int64_t t = kNoon;
    double north = 0;  // metres from the start
    auto at = [&](double metres) { return 450000000 + static_cast<std::int32_t>(std::lround(metres * degreesE7PerMetre)); };
    for (int i = 0; i <= 600; ++i, north += 5) ride.push_back(Point(t++, at(north), 10000 + noise(150), 500));
    north -= 5;
    for (int i = 0; i < 300; ++i) {
        SbpRecord standing = Point(t++, at(north + noise(300) / 100.0), 10000 + noise(200),
                                   static_cast<std::uint16_t>(noise(20) + 20));  // under 0.5 m/s
        standing.longitude += static_cast<std::int32_t>(noise(300) / 100.0 * degreesE7PerMetre);
        ride.push_back(standing);
    }
    for (int i = 0; i < 120; ++i) {
        SbpRecord lost = Point(t++, 0, 0, 0);
        lost.satellites = 0;
        ride.push_back(lost);
    }
    north += 1000;
    for (int i = 0; i <= 300; ++i, north += 5)
        ride.push_back(Point(t++, at(north), 10000 + i * 20 + noise(150), 500));

    const TrackSummary& whole = ComputeTrackStatistics(test::LogBytes(ride)).whole;
    EXPECT_NEAR(whole.distanceMetres, 4500, 450);
    EXPECT_NEAR(static_cast<double>(whole.movingMs), 900000, 90000);
    EXPECT_NEAR(static_cast<double>(whole.climbCm), 6000, 600);
    EXPECT_NEAR(whole.AverageSpeedKmh(), 18, 1.8);
}

// Ten minutes standing with the altitude swinging up to 10 m both ways (quick
// noise, and a slow wander), a real climb of 50 m at 5 m/s with small noise,
// then ten minutes standing again: the climb is the 50 m, whatever the
// standing noise; a swing beyond the 5 m hysteresis used to count each time.
TEST(TrackStatistics, StandingAltitudeNoiseAddsNoClimb)
{
    const double degreesE7PerMetre = 1e7 / (kMilliDegreeMetres * 1000);
    for (const int amplitudeCm : {150, 300, 600, 1000}) {
        for (const bool wander : {false, true}) {
            SCOPED_TRACE(std::to_string(amplitudeCm) + (wander ? " cm, wandering" : " cm, quick"));
            std::mt19937 random(static_cast<unsigned>(amplitudeCm));
            auto noise = [&](int i) {
                if (wander) return static_cast<int>(amplitudeCm * std::sin(i / 40.0));
                return std::uniform_int_distribution<int>(-amplitudeCm, amplitudeCm)(random);
            };
            std::vector<SbpRecord> ride;
            std::int64_t t = kNoon;
            for (int i = 0; i < 600; ++i) ride.push_back(Point(t++, 450000000, 20000 + noise(i), 10));
            for (int i = 0; i <= 250; ++i) {
                const auto north = static_cast<std::int32_t>(std::lround(i * 5 * degreesE7PerMetre));
                ride.push_back(Point(t++, 450000000 + north, 20000 + i * 20 + (i % 3 - 1) * 50, 500));
            }
            for (int i = 0; i < 600; ++i) ride.push_back(Point(t++, ride.back().latitude, 25000 + noise(i), 10));

            const TrackStatistics stats = ComputeTrackStatistics(test::LogBytes(ride));
            EXPECT_NEAR(static_cast<double>(stats.whole.climbCm), 5000, 250);
            ASSERT_EQ(stats.days.size(), 1u);
            EXPECT_EQ(stats.days[0].summary.climbCm, stats.whole.climbCm);
        }
    }
}

// A track made up as it goes, one fix a second from 45° N 10° E, with noise
// drawn from a fixed seed straight from the engine (its numbers are the same
// with every standard library, unlike those of the distributions).
class MadeUpTrack {
public:
    explicit MadeUpTrack(unsigned seed) : random_(seed) {}

    // seconds on the move north at metresPerSecond, rising riseMetres in all;
    // the position wanders 2 m sideways over minutes as a receiver's does (no
    // jump from fix to fix), the altitude is off by up to altitudeNoiseCm and
    // the speed reported by up to a seventh (at 1.5 km/h, always under 1.8).
    MadeUpTrack& Go(int seconds, double metresPerSecond, double riseMetres, int altitudeNoiseCm)
    {
        const double startAltitude = altitude_;
        for (int i = 1; i <= seconds; ++i) {
            north_ += metresPerSecond;
            altitude_ = startAltitude + riseMetres * i / seconds;
            const auto speed = static_cast<int>(std::lround(metresPerSecond * 100));
            Fix(2 * std::sin(static_cast<double>(t_) / 60), altitudeNoiseCm, speed + Noise(speed / 7));
        }
        return *this;
    }
    // seconds in one place while the altitude rises riseMetres in all (a lift),
    // every fix up to 3 m off the place each way and up to altitudeNoiseCm off
    // the altitude; the speed is under 0.2 m/s, except that a share of the fixes
    // report walking speed (0.6 to 1.5 m/s).
    MadeUpTrack& Stay(int seconds, double riseMetres, int altitudeNoiseCm, double strayShare = 0)
    {
        const double startAltitude = altitude_;
        for (int i = 1; i <= seconds; ++i) {
            altitude_ = startAltitude + riseMetres * i / seconds;
            const bool stray = static_cast<double>(random_()) < strayShare * 4294967296.0;
            const double northBefore = north_;
            north_ += Noise(300) / 100.0;
            const int speed = stray ? 60 + static_cast<int>(random_() % 91) : static_cast<int>(random_() % 20);
            Fix(Noise(300) / 100.0, altitudeNoiseCm, speed);
            north_ = northBefore;
        }
        return *this;
    }
    const std::vector<SbpRecord>& records() const { return records_; }

private:
    int Noise(int amplitude) { return static_cast<int>(random_() % static_cast<unsigned>(2 * amplitude + 1)) - amplitude; }
    void Fix(double eastMetres, int altitudeNoiseCm, int speed)
    {
        const double degreesE7PerMetre = 1e7 / (kMilliDegreeMetres * 1000);
        SbpRecord r = Point(kNoon + t_++, 450000000 + static_cast<std::int32_t>(std::lround(north_ * degreesE7PerMetre)),
                            static_cast<std::int32_t>(std::lround(altitude_ * 100)) + Noise(altitudeNoiseCm),
                            static_cast<std::uint16_t>(speed));
        r.longitude += static_cast<std::int32_t>(std::lround(eastMetres * degreesE7PerMetre / std::cos(kPi / 4)));
        records_.push_back(r);
    }

    std::mt19937 random_;
    std::int64_t t_ = 0;
    double north_ = 0;        // metres from the start
    double altitude_ = 1000;  // metres, without the noise
    std::vector<SbpRecord> records_;
};

// Tracks whose true distance, moving time and climb are known, walked slower
// than 1.8 km/h, standing with stray speeds, or carried up without moving on
// the map. Standing used to be judged by the reported speed alone (under
// 1.8 km/h): the slow hike counted nothing and its climb was flattened; stray
// speeds at a stop counted its drift and altitude noise; a lift's climb was
// flattened to its average.
TEST(TrackStatistics, TracksOfKnownDistanceMovingTimeAndClimb)
{
    struct Row {
        const char* name;
        std::vector<SbpRecord> track;
        double metres, metresTolerance;
        double movingSeconds, movingTolerance;
        double climbMetres, climbTolerance;
    } const rows[] = {
        // 1.5 km/h for an hour up a steep path: 1512 m, 300 m up.
        {"slow hike", MadeUpTrack(1).Go(3600, 0.42, 300, 300).records(), 1512, 15, 3600, 10, 300, 10},
        // That hike, ten minutes standing at the top with altitude noise and
        // a few stray speeds, then 1.5 km riding at 5 m/s and 50 m up: 3012 m,
        // 65 min moving, 350 m of climb (counted as 1590 m, 5 min 31 s and 241 m).
        {"slow hike, a stop, a ride",
         MadeUpTrack(2).Go(3600, 0.42, 300, 300).Stay(600, 0, 600, 0.05).Go(300, 5, 50, 150).records(), 3012, 30,
         3900, 60, 350, 10},
        // Two minutes waiting at the bottom, five minutes carried 150 m up
        // without moving on the map, then a walk of 360 m on the flat.
        {"lift", MadeUpTrack(3).Stay(120, 0, 300).Stay(300, 150, 300).Go(300, 1.2, 0, 150).records(), 360, 20, 300, 15,
         150, 7.5},
        // Ten minutes standing, the altitude off by up to 6 m, some fixes
        // reporting walking speed: nothing moved, nothing climbed.
        {"noisy stop, 2 % stray speeds", MadeUpTrack(4).Stay(600, 0, 600, 0.02).records(), 0, 5, 0, 5, 0, 2.5},
        {"noisy stop, 10 % stray speeds", MadeUpTrack(5).Stay(600, 0, 600, 0.10).records(), 0, 5, 0, 5, 0, 2.5},
        // What was right stays right: a ride at 5 m/s and 20 km/h (3000 m in
        // 600 s, 60 m up), and one with a five-minute stop at standing speeds.
        {"ride", MadeUpTrack(6).Go(600, 5, 60, 150).records(), 3000, 30, 600, 10, 60, 5},
        {"ride with a stop", MadeUpTrack(7).Go(300, 5.55, 30, 150).Stay(300, 0, 300).Go(300, 5.55, 30, 150).records(),
         3330, 40, 600, 15, 60, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrackStatistics stats = ComputeTrackStatistics(test::LogBytes(row.track));
        EXPECT_NEAR(stats.whole.distanceMetres, row.metres, row.metresTolerance);
        EXPECT_NEAR(static_cast<double>(stats.whole.movingMs) / 1000, row.movingSeconds, row.movingTolerance);
        EXPECT_NEAR(static_cast<double>(stats.whole.climbCm) / 100, row.climbMetres, row.climbTolerance);
    }
}

TEST(TrackStatistics, RecordsLeftOutAndWhy)
{
    auto with = [](std::uint8_t satellites, PackedDateTime utc, std::int32_t lat, std::int32_t lon) {
        SbpRecord r;
        r.satellites = satellites;
        r.utc = utc;
        r.latitude = lat;
        r.longitude = lon;
        return r;
    };
    const PackedDateTime good = PackDateTime(2016, 9, 7, 12, 34, 56);
    struct Case {
        const char* name;
        SbpRecord record;
        RecordClass expected;
    } const cases[] = {
        {"valid", with(9, good, 225123456, 1140512347), RecordClass::Valid},
        {"poles and the date line are on the globe", with(9, good, -900000000, 1800000000), RecordClass::Valid},
        {"on the equator", with(9, good, 0, 100000000), RecordClass::Valid},
        {"no satellite", with(0, good, 225123456, 1140512347), RecordClass::NoFix},
        {"no fix before a bad time", with(0, 0, 0, 0), RecordClass::NoFix},
        {"second 60", with(9, PackDateTime(2016, 9, 7, 12, 34, 60), 225123456, 1140512347), RecordClass::BadTime},
        {"31 April", with(9, PackDateTime(2016, 4, 31, 1, 0, 0), 225123456, 1140512347), RecordClass::BadTime},
        {"bad time before a bad position", with(9, 0, 0, 0), RecordClass::BadTime},
        {"0°/0° with a fix", with(9, good, 0, 0), RecordClass::BadPosition},
        {"latitude beyond 90°", with(9, good, 900000001, 0), RecordClass::BadPosition},
        {"longitude beyond -180°", with(9, good, 10, -1800000001), RecordClass::BadPosition},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyRecord(c.record), c.expected) << c.name;
}

TEST(TrackStatistics, HaversineDistances)
{
    struct Case {
        const char* name;
        std::int32_t lat1, lon1, lat2, lon2;
        double metres;
    } const cases[] = {
        {"along a meridian", 450000000, 100000000, 450010000, 100000000, kMilliDegreeMetres},
        {"across the date line", 0, 1799995000, 0, -1799995000, kMilliDegreeMetres},
        {"a quarter of the equator", 0, 0, 0, 900000000, 6371000.0 * 3.14159265358979323846 / 2},
        {"pole to pole", 900000000, 0, -900000000, 0, 6371000.0 * 3.14159265358979323846},
        {"the same point", 225123456, 1140512347, 225123456, 1140512347, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(HaversineMetres(c.lat1, c.lon1, c.lat2, c.lon2), c.metres, 1e-6 * std::max(1.0, c.metres)) << c.name;
}

TEST(TrackStatistics, HeaderAndPartialRecordAreNotRecords)
{
    std::vector<std::uint8_t> bytes(kSbpHeaderSize, 0);
    bytes[2] = 0xA0;
    bytes[3] = 0xA2;
    const std::vector<std::uint8_t> records = test::LogBytes({Point(kNoon, 450000000, 0, 0), Point(kNoon + 1, 450000100, 0, 0)});
    bytes.insert(bytes.end(), records.begin(), records.end());
    bytes.resize(bytes.size() + 31, 0xFF);
    const TrackStatistics stats = ComputeTrackStatistics(bytes);
    EXPECT_EQ(stats.records, 2u);
    EXPECT_EQ(stats.whole.points, 2u);
}

TEST(TrackReport, MapKeepsSegmentEndsAndBoundsTheWhole)
{
    // Segments of 7, 1 and 3 points.
    std::vector<TrackSample> samples(11);
    samples[0].segmentStart = samples[7].segmentStart = samples[8].segmentStart = true;
    const MapPoints all = ChooseMapPoints(samples, 11);
    EXPECT_EQ(all.line, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10}));
    EXPECT_EQ(all.dots, (std::vector<std::size_t>{7}));
    // Step 3: 0 3 6 and the last point of the first segment; the two short
    // segments are dots, and of the dots every third is kept.
    const MapPoints thin = ChooseMapPoints(samples, 4);
    EXPECT_EQ(thin.line, (std::vector<std::size_t>{0, 3, 6}));
    EXPECT_EQ(thin.dots, (std::vector<std::size_t>{7}));
    EXPECT_TRUE(ChooseMapPoints({}, 4).line.empty());

    // A full log, however it is cut into segments, stays within a few times the limit.
    struct Case {
        const char* name;
        std::size_t segmentLength;
    } const cases[] = {{"one segment", 262144}, {"one-point segments", 1}, {"two-point segments", 2},
                       {"segments just longer than the step", 60}, {"segments of 1000", 1000}};
    for (const Case& c : cases) {
        std::vector<TrackSample> full(262144);
        for (std::size_t i = 0; i < full.size(); i += c.segmentLength) full[i].segmentStart = true;
        const MapPoints kept = ChooseMapPoints(full, kMaxMapPoints);
        EXPECT_LE(kept.line.size() + kept.dots.size(), 3 * kMaxMapPoints) << c.name;
        EXPECT_GE(kept.line.size() + kept.dots.size(), kMaxMapPoints / 60) << c.name;
    }
    std::vector<TrackSample> full(262144);
    full[0].segmentStart = true;
    EXPECT_GE(ChooseMapPoints(full, kMaxMapPoints).line.size(), kMaxMapPoints * 9 / 10);
}

TEST(TrackReport, TextsAreEscapedForThePageAndItsScript)
{
    // References for markup, U+FFFD for what no HTML or XML document may hold:
    // control characters, bytes that are not UTF-8, U+FFFE.
    EXPECT_EQ(MarkupEscaped("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
    EXPECT_EQ(MarkupEscaped("t\tl\nr\r \x01\x1f\x7f\u00e9\xff\xc3(\xed\xa0\x80\xef\xbf\xbe"),
              "t\tl\nr\r \ufffd\ufffd\x7f\u00e9\ufffd\ufffd(\ufffd\ufffd\ufffd\ufffd");
    EXPECT_EQ(JsStringLiteral("it's \"x\"\\"), "\"it\\'s \\\"x\\\"\\\\\"");
    EXPECT_EQ(JsStringLiteral("</script><!--\n"), "\"\\u003c/script\\u003e\\u003c!--\\u000a\"");
    EXPECT_EQ(JsStringLiteral("a\u2028b\u2029\u00e9"), "\"a\\u2028b\\u2029\u00e9\"");

    const std::string hostile = "12345_<b>Ann</b> & \"Bo\"'s <script>alert(1)</script>.sbp";
    const std::string page = TrackReportHtml(hostile, ComputeTrackStatistics(test::LogBytes(SmallLog())));
    EXPECT_EQ(page.find("<b>Ann"), std::string::npos);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("<title>Track report: 12345_&lt;b&gt;Ann&lt;/b&gt; &amp; &quot;Bo&quot;&#39;s "
                        "&lt;script&gt;alert(1)&lt;/script&gt;.sbp</title>"),
              std::string::npos);
}

TEST(TrackReport, PageHoldsOnlyTheValidPoints)
{
    const std::string page = TrackReportHtml("t.sbp", ComputeTrackStatistics(test::LogBytes(SmallLog())));
    const std::size_t from = page.find("segments: [");
    ASSERT_NE(from, std::string::npos);
    const std::string segments = page.substr(from, page.find("]]", from) + 2 - from);
    // Three segments of the six valid points, speed colours by a seventh of 0
    // to 10 m/s; the one-point segment is a dot.
    EXPECT_EQ(segments,
              "segments: [\n[45.0000000,10.0000000,0,45.0010000,10.0000000,6,45.0020000,10.0000000,0],\n"
              "[45.0030000,10.0000000,3,45.0040000,10.0000000,5]]");
    EXPECT_NE(page.find("dots: [45.0050000,10.0000000,4]"), std::string::npos);
    // No tiles unless asked for: the page asks no server for anything.
    EXPECT_NE(page.find("var KR29_TRACK = {tiles: null"), std::string::npos);
    const std::string ours = page.substr(page.find(LeafletScript()) + LeafletScript().size());
    EXPECT_EQ(ours.find("https://"), std::string::npos);
    // The paragraph on how the figures are counted, whole and closed.
    const std::size_t how = page.find("<p id=\"how-counted\">");
    ASSERT_NE(how, std::string::npos);
    const std::string paragraph = page.substr(how, page.find("</p>", how) + 4 - how);
    EXPECT_EQ(paragraph.find('<', 1), paragraph.size() - 4) << paragraph;
    EXPECT_NE(paragraph.find("within 20 m of the first for at least 2 min"), std::string::npos) << paragraph;
    EXPECT_NE(paragraph.find("up to 10 s before and after it"), std::string::npos) << paragraph;
    EXPECT_EQ(paragraph.find("km/h"), std::string::npos) << paragraph;
    EXPECT_NE(paragraph.find("a slow climb counts in full.</p>"), std::string::npos) << paragraph;
    // Leaflet and its style sheet are inside: nothing is loaded from beside the page.
    EXPECT_NE(page.find(LeafletScript()), std::string::npos);
    EXPECT_NE(page.find(LeafletStyle()), std::string::npos);
}

TEST(TrackReport, MessagesForFilesItCannotReport)
{
    test::TempDir dir;
    test::WriteBytes(dir.path() / "empty.sbp", {});
    test::WriteBytes(dir.path() / "notes.txt", {1, 2, 3});
    test::WriteBytes(dir.path() / "ride.SBP", test::LogBytes(SmallLog()));
    struct Case {
        const char* name;
        std::string file, html;
        ReportResult result;
        std::vector<std::string> messages;
    } const cases[] = {
        {"missing", dir / "gone.sbp", "", ReportResult::Failed, {dir / "gone.sbp" + " not found!"}},
        {"a folder", dir.path().string(), "", ReportResult::Failed, {dir.path().string() + " not found!"}},
        {"not an SBP file", dir / "notes.txt", "", ReportResult::Failed, {"Wrong .SBP file Error"}},
        {"empty", dir / "empty.sbp", "", ReportResult::Failed, {"Nothing read from " + (dir / "empty.sbp") + ": no report written"}},
        {"page not writable", dir / "ride.SBP", dir / "no/such/dir/r.html", ReportResult::Failed, {}},
        {"upper-case extension", dir / "ride.SBP", dir / "r.html", ReportResult::Written, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFrontend ui;
        std::string written;
        EXPECT_EQ(WriteTrackReport(ui, c.file, c.html, false, &written), c.result);
        if (c.result == ReportResult::Written) {
            EXPECT_TRUE(ui.messages.empty());
            EXPECT_EQ(written, c.html);
            EXPECT_EQ(ui.progress, std::vector<std::string>{"Track report " + c.html + " written: 6 track points of 10 records"});
        } else if (!c.messages.empty()) {
            EXPECT_EQ(ui.messages, c.messages);
        } else {
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_TRUE(ui.messages[0].starts_with("Cannot write " + c.html)) << ui.messages[0];
        }
    }
    EXPECT_EQ(test::FilesIn(dir.path()), (std::vector<std::string>{"empty.sbp", "notes.txt", "r.html", "ride.SBP"}));
    EXPECT_EQ(DefaultReportName("/logs/12345_Anna_160907.sbp"), "12345_Anna_160907.html");
}

}  // namespace
}  // namespace kr29
