// SPDX-License-Identifier: GPL-3.0-or-later
// The track report as a browser shows it: kr29 report writes the page, headless
// Chromium loads it with no network at hand, and the DOM it dumps tells whether
// a script failed, how many points the line was drawn through and where, and
// which numbers the tables show. A screenshot stays in the build folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "track/track_report.h"
#include "track/track_stats.h"
#include "support/comma_locale.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

constexpr std::int64_t kStart = 1473290400;  // 2016-09-07 23:20:00 UTC: the ride ends after midnight
constexpr std::size_t kRecords = 1500;

// A loop around a lake, one record every 2 s, speed and altitude swinging;
// ten records without a fix (at 0°/0°), one beyond the pole, one at second 60,
// and a break in the line.
std::vector<std::uint8_t> LoopLog()
{
    std::vector<std::uint8_t> bytes(kRecords * kSbpRecordSize);
    for (std::size_t i = 0; i < kRecords; ++i) {
        const double a = 2 * 3.14159265358979323846 * static_cast<double>(i) / kRecords;
        SbpRecord r;
        r.satellites = 8;
        r.utc = test::PackUnixTime(kStart + 2 * static_cast<std::int64_t>(i));
        r.latitude = static_cast<std::int32_t>((47.37 + 0.02 * std::sin(a) + 0.005 * std::sin(5 * a)) * 1e7);
        r.longitude = static_cast<std::int32_t>((8.54 + 0.03 * std::cos(a)) * 1e7);
        r.altitude = static_cast<std::int32_t>((450 + 60 * std::sin(2 * a)) * 100);
        r.speed = static_cast<std::uint16_t>(550 + 250 * std::sin(3 * a));
        if (i >= 700 && i < 710) r.satellites = 0, r.latitude = 0, r.longitude = 0;
        if (i == 300) r.latitude = 950000000;
        if (i == 301) r.utc = PackDateTime(2016, 9, 7, 23, 30, 60);
        if (i == 1000) r.flags = kSbpFlagBreak;
        EncodeSbpRecord(r, bytes.data() + i * kSbpRecordSize);
    }
    return bytes;
}

std::string Chromium()
{
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// Runs a command line; its standard output, and its exit status in status.
std::string RunCommand(const std::string& commandLine, int& status)
{
    std::string out;
    FILE* p = ::popen(commandLine.c_str(), "r");
    if (!p) return out;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
    status = WEXITSTATUS(::pclose(p));
    return out;
}

// The text between `after` and the next `until`; empty when `after` is missing.
std::string Between(const std::string& text, const std::string& after, const std::string& until)
{
    const std::size_t from = text.find(after);
    if (from == std::string::npos) return {};
    const std::size_t start = from + after.size();
    return text.substr(start, text.find(until, start) - start);
}

std::string Cell(const std::string& dom, const std::string& id) { return Between(dom, "id=\"stat-" + id + "\">", "<"); }

// "H:MM:SS" in seconds.
std::int64_t Seconds(const std::string& text)
{
    long long h = 0;
    int m = 0, s = 0;
    return std::sscanf(text.c_str(), "%lld:%d:%d", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

// kr29 report --tz and --tiles: the times and days in the zone, the tile
// server named only when asked for, and a zone that is none is wrong usage.
TEST(TrackReportCommand, ZoneAndTilesAsAsked)
{
    test::TempDir dir;
    test::WriteBytes(dir.path() / "ride.sbp", LoopLog());
    const std::string cd = "cd '" + dir.path().string() + "' && " + KR29_CLI_PATH + " report ride.sbp ";
    int status = -1;
    std::string out = RunCommand(cd + "-o local.html --tz +02:00 --tiles 'https://tiles.example/{z}/{x}/{y}.png' 2>&1",
                                 status);
    ASSERT_EQ(status, 0) << out;
    const std::string local = test::ReadText(dir.path() / "local.html");
    EXPECT_EQ(Cell(local, "start"), "2016-09-08 01:20:00");  // 23:20 UTC
    EXPECT_NE(local.find("<tr><th>Start (+02:00)</th>"), std::string::npos);
    EXPECT_NE(local.find("<tr data-day=\"2016-09-08\">"), std::string::npos);
    EXPECT_EQ(local.find("<tr data-day=\"2016-09-07\">"), std::string::npos);  // the whole ride is on the 8th there
    EXPECT_NE(local.find("tiles: \"https://tiles.example/{z}/{x}/{y}.png\""), std::string::npos);

    out = RunCommand(cd + "-o utc.html 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    const std::string utc = test::ReadText(dir.path() / "utc.html");
    EXPECT_EQ(Cell(utc, "start"), "2016-09-07 23:20:00");
    EXPECT_NE(utc.find("tiles: null"), std::string::npos);
    EXPECT_EQ(utc.find("https://tile"), std::string::npos);

    out = RunCommand(cd + "-o none.html --tz Nowhere/Atall 2>&1", status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("unknown time zone Nowhere/Atall"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.html"));
}

class TrackReportPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        chromium = Chromium();
        if (chromium.empty()) GTEST_SKIP() << "no Chromium (Debian package chromium; make deps installs it)";
        test::WriteBytes(dir.path() / "ride.sbp", LoopLog());
        int status = -1;
        const std::string out = RunCommand("cd '" + dir.path().string() + "' && " + KR29_CLI_PATH + " report ride.sbp 2>&1",
                                    status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_EQ(out, "Track report ride.html written: 1488 track points of 1500 records\n");
        page = "file://" + (dir.path() / "ride.html").string();
    }

    // Chromium, headless, its profile in the scratch folder; generous limits for
    // a busy machine. The page gets virtual time to run its scripts.
    std::string Browse(const std::string& what, int& status)
    {
        return RunCommand("timeout 120 " + chromium + " --headless --disable-gpu --no-sandbox --no-first-run" +
                       " --user-data-dir='" + (dir.path() / "profile").string() + "' --hide-scrollbars" +
                       " --window-size=1100,1700 --virtual-time-budget=10000 " + what + " '" + page + "' 2>/dev/null",
                   status);
    }

    test::TempDir dir;
    std::string chromium;
    std::string page;
};

TEST_F(TrackReportPage, ChromiumDrawsTheTrackAndShowsTheNumbersComputed)
{
    int status = -1;
    const std::string dom = Browse("--dump-dom", status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 2000);

    // No script error, and the line drawn through every valid point (fewer than
    // the map's limit), nowhere near 0°/0°.
    EXPECT_EQ(Between(dom, "<pre id=\"script-errors\"", "</pre>"), " hidden=\"\">");
    const TrackStatistics stats = ComputeTrackStatistics(LoopLog());
    ASSERT_EQ(stats.samples.size(), 1488u);
    EXPECT_EQ(Between(dom, "data-drawn-points=\"", "\""), "1488");
    EXPECT_EQ(Between(dom, "data-markers=\"", "\""), "2");
    double south = 0, west = 0, north = 0, east = 0;
    const std::string bounds = Between(dom, "data-drawn-bounds=\"", "\"");
    ASSERT_EQ(test::InCLocale([&] {
                  return std::sscanf(bounds.c_str(), "%lf,%lf,%lf,%lf", &south, &west, &north, &east);
              }),
              4);
    EXPECT_GT(south, 47.34);
    EXPECT_LT(north, 47.40);
    EXPECT_GT(west, 8.50);
    EXPECT_LT(east, 8.58);

    // The statistics table shows what the core computed.
    const TrackSummary& w = stats.whole;
    EXPECT_EQ(Cell(dom, "records"), "1500");
    EXPECT_EQ(Cell(dom, "points"), "1488");
    EXPECT_EQ(Cell(dom, "no-fix"), "10");
    EXPECT_EQ(Cell(dom, "bad-time"), "1");
    EXPECT_EQ(Cell(dom, "bad-position"), "1");
    EXPECT_EQ(Cell(dom, "start"), "2016-09-07 23:20:00");
    EXPECT_EQ(Cell(dom, "end"), "2016-09-08 00:09:58");
    EXPECT_EQ(Seconds(Cell(dom, "span")), w.SpanMs() / 1000);
    EXPECT_EQ(Seconds(Cell(dom, "moving")), w.movingMs / 1000);
    // The page's numbers have a point, whatever the locale.
    const auto number = [&](const char* cell) { return test::InCLocale([&] { return std::stod(Cell(dom, cell)); }); };
    EXPECT_NEAR(number("distance"), w.distanceMetres / 1000, 0.0005);
    EXPECT_NEAR(number("max-speed"), w.maxSpeed * 0.036, 0.05);
    EXPECT_NEAR(number("average-speed"), w.AverageSpeedKmh(), 0.05);
    EXPECT_NEAR(number("min-altitude"), w.minAltitude / 100.0, 0.005);
    EXPECT_NEAR(number("max-altitude"), w.maxAltitude / 100.0, 0.005);
    EXPECT_NEAR(number("climb"), static_cast<double>(w.climbCm) / 100.0, 0.005);

    // One row per UTC day, with that day's points and distance.
    ASSERT_EQ(stats.days.size(), 2u);
    for (const auto& [date, day] : {std::pair{"2016-09-07", stats.days[0]}, std::pair{"2016-09-08", stats.days[1]}}) {
        SCOPED_TRACE(date);
        const std::string row = Between(dom, std::string("<tr data-day=\"") + date + "\">", "</tr>");
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row.find("<td>" + std::string(date) + "</td><td>" + std::to_string(day.summary.points) + "</td>"), 0u);
        char distance[32];
        test::InCLocale([&] { std::snprintf(distance, sizeof distance, "%.3f km", day.summary.distanceMetres / 1000); });
        EXPECT_NE(row.find("<td>" + std::string(distance) + "</td>"), std::string::npos) << row;
    }

    // The screenshot, for a look by eye (and the README's picture).
    const std::filesystem::path shot = KR29_REPORT_SCREENSHOT;
    std::filesystem::remove(shot);
    Browse("--screenshot='" + shot.string() + "'", status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 20000u);
}

}  // namespace
}  // namespace kr29
