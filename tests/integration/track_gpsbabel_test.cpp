// Track export with the real GPSBabel, and the kr29 convert and track-to-rmc
// commands end to end. GPSBabel reads our NMEA and PLT files back, so what it
// understands of them is checked against the source records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "support/recording_frontend.h"
#include "platform/run_program.h"
#include "convert/sbp_convert.h"
#include "track/track_image.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::FilesIn;
using test::ReadText;
using test::TempDir;
using test::WriteBytes;

struct GpxPoint {
    double lat = 0;
    double lon = 0;
    double ele = NAN;
    std::int64_t timeMs = -1;  // since 1970
};

std::int64_t UnixMs(int year, unsigned month, unsigned day, int hour, int minute, double second)
{
    using namespace std::chrono;
    const auto days = sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return days.time_since_epoch().count() * 86400000LL + (hour * 3600LL + minute * 60LL) * 1000LL +
           std::llround(second * 1000);
}

std::string Between(const std::string& text, const std::string& open, const std::string& close, std::size_t from,
                    std::size_t to)
{
    const std::size_t begin = text.find(open, from);
    if (begin == std::string::npos || begin >= to) return {};
    const std::size_t end = text.find(close, begin);
    return text.substr(begin + open.size(), end - begin - open.size());
}

std::vector<GpxPoint> ParseGpxPoints(const std::string& gpx)
{
    std::vector<GpxPoint> points;
    for (std::size_t at = gpx.find("<trkpt "); at != std::string::npos; at = gpx.find("<trkpt ", at + 1)) {
        const std::size_t end = gpx.find("</trkpt>", at);
        GpxPoint p;
        p.lat = std::stod(Between(gpx, "lat=\"", "\"", at, end));
        p.lon = std::stod(Between(gpx, "lon=\"", "\"", at, end));
        const std::string ele = Between(gpx, "<ele>", "</ele>", at, end);
        if (!ele.empty()) p.ele = std::stod(ele);
        const std::string time = Between(gpx, "<time>", "</time>", at, end);
        int y, mo, d, h, mi;
        double s;
        if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &s) == 6)
            p.timeMs = UnixMs(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s);
        points.push_back(p);
    }
    return points;
}

std::int64_t RecordTimeMs(std::size_t i)
{
    return (test::kTrackStart + static_cast<std::int64_t>(i)) * 1000 + test::TrackRecord(i).msec;
}

// What GPSBabel makes of a file of ours, as GPX points.
std::vector<GpxPoint> ReadBack(const std::string& format, const std::string& file)
{
    TempDir scratch;
    const ProgramRun run =
        RunProgram({"gpsbabel", "-t", "-i", format, "-f", file, "-o", "gpx", "-F", scratch / "back.gpx"}, "", 60000);
    EXPECT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ParseGpxPoints(ReadText(scratch.path() / "back.gpx"));
}

constexpr std::size_t kRecords = 600;

struct GpsbabelFixture : ::testing::Test {
    TempDir dir;
    TempDir out;
    RecordingFrontend ui;
    ConvertStatistics stats;
    TrackExportOptions options;
    bool showStatistics = false;

    void SetUp() override
    {
        ASSERT_FALSE(FindProgram("gpsbabel").empty()) << "gpsbabel is not installed (make deps)";
        options.outputDirectory = out.path().string();
    }
};

TEST_F(GpsbabelFixture, ConvertsIntoFourFiles)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(kRecords));
    ASSERT_EQ(ConvertLogFile(ui, dir / "ride.sbp", options, stats, showStatistics), ConvertResult::Converted)
        << (ui.messages.empty() ? "" : ui.messages[0]);
    EXPECT_EQ(ui.progress, (std::vector<std::string>{"converting...", "ride.kml(plt,nmea,gpx) files generated"}));
    EXPECT_EQ(FilesIn(out.path()), (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt"}));

    EXPECT_GE(ParseGpxPoints(ReadText(out.path() / "ride.gpx")).size(), kRecords);
    const std::string kml = ReadText(out.path() / "ride.kml");
    EXPECT_NE(kml.find("<LineString>"), std::string::npos);
    EXPECT_NE(kml.find("<color>A00000A0</color>"), std::string::npos) << "the KML options reached GPSBabel";
    EXPECT_NE(kml.find("114.050000,22.500000"), std::string::npos) << "the first point";
}

TEST_F(GpsbabelFixture, NmeaReadsBackAsTheRecords)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(kRecords));
    ASSERT_EQ(ConvertLogFile(ui, dir / "ride.sbp", options, stats, showStatistics), ConvertResult::Converted);
    const std::vector<GpxPoint> points = ReadBack("nmea", out / "ride.NMEA");
    ASSERT_GE(points.size(), kRecords);

    // GPSBabel pairs each $GPRMC with the sentences around it in its own way, so
    // a point's place and time may come from neighbouring records: find both.
    std::map<std::int64_t, std::size_t> recordAtTime;
    for (std::size_t i = 0; i < kRecords; ++i) recordAtTime[RecordTimeMs(i)] = i;
    const auto recordAtPlace = [](const GpxPoint& p) -> long {
        for (std::size_t i = 0; i < kRecords; ++i) {
            const SbpRecord r = test::TrackRecord(i);
            // Four decimals of minutes hold the place to within 1e-6 degrees.
            if (std::fabs(p.lat - r.latitude * 1e-7) < 1e-6 && std::fabs(p.lon - r.longitude * 1e-7) < 1e-6)
                return static_cast<long>(i);
        }
        return -1;
    };
    std::vector<bool> placeSeen(kRecords), timeSeen(kRecords);
    for (const GpxPoint& p : points) {
        const long place = recordAtPlace(p);
        ASSERT_GE(place, 0) << "a point at " << p.lat << "," << p.lon << " that is no record's";
        const auto time = recordAtTime.find(p.timeMs);
        ASSERT_NE(time, recordAtTime.end()) << "a point at a time that is no record's: " << p.timeMs;
        EXPECT_LE(std::labs(place - static_cast<long>(time->second)), 1) << "place and time far apart";
        placeSeen[static_cast<std::size_t>(place)] = true;
        timeSeen[time->second] = true;
    }
    for (std::size_t i = 0; i < kRecords; ++i) {
        // GPSBabel places a $GPGGA only once the next $GPRMC comes, which the last one lacks.
        if (i + 1 < kRecords) {
            EXPECT_TRUE(placeSeen[i]) << "record " << i << "'s place is missing";
        }
        EXPECT_TRUE(timeSeen[i]) << "record " << i << "'s time is missing";
    }
}

TEST_F(GpsbabelFixture, PltReadsBackAsTheRecords)
{
    std::vector<std::uint8_t> bytes = test::TrackRecordBytes(kRecords);
    // A record that is not a calendar date is left out alone.
    SbpRecord bad = test::TrackRecord(7);
    bad.utc = PackDateTime(2016, 2, 30, 12, 0, 0);
    EncodeSbpRecord(bad, bytes.data() + 7 * kSbpRecordSize);
    WriteBytes(dir.path() / "ride.sbp", bytes);
    ASSERT_EQ(ConvertLogFile(ui, dir / "ride.sbp", options, stats, showStatistics), ConvertResult::Converted);
    EXPECT_EQ(StatisticsText(stats), "[Total:600,No Fix:0,Bad:1]");

    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < kRecords; ++i)
        if (i != 7) kept.push_back(i);
    const std::vector<GpxPoint> points = ReadBack("ozi", out / "ride.plt");
    ASSERT_EQ(points.size(), kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const SbpRecord r = test::TrackRecord(kept[k]);
        SCOPED_TRACE(kept[k]);
        EXPECT_NEAR(points[k].lat, r.latitude * 1e-7, 0.6e-6);
        EXPECT_NEAR(points[k].lon, r.longitude * 1e-7, 0.6e-6);
        EXPECT_NEAR(points[k].ele, static_cast<int>(r.altitude * 0.03280839 + 0.5) * 0.3048, 0.001);
    }

    // GPSBabel keeps little of the day number's precision: times come from the lines.
    const std::string plt = ReadText(out.path() / "ride.plt");
    std::size_t line = 0;
    for (std::size_t at = plt.find("\r\n", plt.find("\r\n0\r\n") + 3); at + 2 < plt.size();
         at = plt.find("\r\n", at + 2), ++line) {
        ASSERT_LT(line, kept.size());
        const std::string text = plt.substr(at + 2, plt.find("\r\n", at + 2) - at - 2);
        double lat, lon, serial;
        int brk, feet, day, year, hour, minute, second;
        char month[4];
        ASSERT_EQ(std::sscanf(text.c_str(), "%lf,%lf,%d,%d, %lf, %d-%3s-%d, %d:%d:%d", &lat, &lon, &brk, &feet,
                              &serial, &day, month, &year, &hour, &minute, &second),
                  11)
            << text;
        const std::int64_t expected = test::kTrackStart + static_cast<std::int64_t>(kept[line]);
        EXPECT_EQ(UnixMs(year, 9, static_cast<unsigned>(day), hour, minute, second) / 1000, expected) << text;
        EXPECT_STREQ(month, "Sep");
        EXPECT_NEAR((serial - 25569.0) * 86400.0, static_cast<double>(expected), 0.01) << text;
        EXPECT_EQ(brk, kept[line] % 50 == 0 ? 1 : 0);
    }
    EXPECT_EQ(line, kept.size());
}

TEST_F(GpsbabelFixture, SplitOptionSplitsTheTrackAtLongGaps)
{
    std::vector<std::uint8_t> bytes(20 * kSbpRecordSize);
    for (std::size_t i = 0; i < 20; ++i) {
        SbpRecord r = test::TrackRecord(i);
        if (i >= 10) r.utc = test::PackUnixTime(test::kTrackStart + static_cast<std::int64_t>(i) + 3 * 3600);
        EncodeSbpRecord(r, bytes.data() + i * kSbpRecordSize);
    }
    WriteBytes(dir.path() / "gap.sbp", bytes);
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        options.splitTrack = split;
        ASSERT_EQ(ConvertLogFile(ui, dir / "gap.sbp", options, stats, showStatistics), ConvertResult::Converted);
        const std::string gpx = ReadText(out.path() / "gap.gpx");
        std::size_t tracks = 0;
        for (std::size_t at = gpx.find("<trk>"); at != std::string::npos; at = gpx.find("<trk>", at + 1)) ++tracks;
        EXPECT_EQ(tracks, split ? 2u : 1u);
    }
}

TEST_F(GpsbabelFixture, OddFileNameConverts)
{
    const std::string base = "my \"odd\" ride; $(touch pwned) & 'x'";
    WriteBytes(dir.path() / (base + ".sbp"), test::TrackRecordBytes(30));
    ASSERT_EQ(ConvertLogFile(ui, dir / (base + ".sbp"), options, stats, showStatistics), ConvertResult::Converted)
        << (ui.messages.empty() ? "" : ui.messages[0]);
    EXPECT_EQ(FilesIn(out.path()),
              (std::vector<std::string>{base + ".NMEA", base + ".gpx", base + ".kml", base + ".plt"}));
    EXPECT_GE(ParseGpxPoints(ReadText(out.path() / (base + ".gpx"))).size(), 30u);
}

// kr29 itself, run in a directory of the test's own.
struct CliFixture : ::testing::Test {
    TempDir dir;
    ProgramRun Kr29(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {KR29_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, dir.path().string(), 120000);
    }
};

TEST_F(CliFixture, ConvertWritesFourFilesAndTheStatistics)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(50));
    const ProgramRun run = Kr29({"convert", "ride.sbp"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "converting...\nGPSBabel writing ride.gpx and ride.kml: 0 s\n"
                          "ride.kml(plt,nmea,gpx) files generated\n[Total:50,No Fix:0,Bad:0]\n");
    EXPECT_EQ(FilesIn(dir.path()),
              (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt", "ride.sbp"}));
}

TEST_F(CliFixture, ConvertFailures)
{
    WriteBytes(dir.path() / "ride.SBP", test::TrackRecordBytes(5));
    WriteBytes(dir.path() / "empty.sbp", {});
    WriteBytes(dir.path() / "ok.sbp", test::TrackRecordBytes(5));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        std::vector<std::string> files;  // afterwards
    } const cases[] = {
        {"missing", {"convert", "gone.sbp"}, "gone.sbp not found!\n[Total:0,No Fix:0,Bad:0]\n", {}},
        {"wrong extension", {"convert", "ride.SBP"}, "Wrong .SBP file Error\n", {}},
        {"empty", {"convert", "empty.sbp"}, "converting...\n Failed to generate KML file!\n[Total:0,No Fix:0,Bad:0]\n", {}},
        {"gpsbabel missing",
         {"convert", "ok.sbp", "--gpsbabel", "/nonexistent/gpsbabel"},
         "converting...\nGPSBabel (/nonexistent/gpsbabel) not found: ok.gpx and ok.kml not generated\n"
         "[Total:5,No Fix:0,Bad:0]\n",
         {"ok.NMEA", "ok.plt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Kr29(c.args);
        EXPECT_EQ(run.status, ProgramRun::Status::Exited);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, c.output);
        std::vector<std::string> files = c.files;
        for (const char* input : {"empty.sbp", "ok.sbp", "ride.SBP"}) files.push_back(input);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(FilesIn(dir.path()), files);
        for (const std::string& f : c.files) std::filesystem::remove(dir.path() / f);
    }
}

TEST_F(CliFixture, ConvertReportsGpsbabelMissingFromPath)
{
    WriteBytes(dir.path() / "ok.sbp", test::TrackRecordBytes(5));
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", dir.path().c_str(), 1);  // kr29 is started by its full name
    const ProgramRun run = Kr29({"convert", "ok.sbp"});
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("GPSBabel (gpsbabel) not found: ok.gpx and ok.kml not generated"), std::string::npos)
        << run.output;
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"ok.NMEA", "ok.plt", "ok.sbp"}));
}

TEST_F(CliFixture, TrackToRmcFindsTheImageInAnyLetterCase)
{
    std::vector<std::uint8_t> image(kTrackImageSize, 0xFF);
    for (std::size_t i = 0; i < 5; ++i) {
        TrackPoint p{test::PackUnixTime(test::kTrackStart + static_cast<std::int64_t>(i)),
                     225000000 + static_cast<std::int32_t>(i) * 1000, 1140500000, 1050, 90, 20};
        EncodeTrackPoint(p, image.data() + kTrackAreaSize + i * kTrackPointSize);
    }
    WriteBytes(dir.path() / "KR29_TRK_64KB.bin", image);
    const ProgramRun run = Kr29({"track-to-rmc"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "TRK To RMC conversion complete!\n");
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"KR29_TRK_64KB.bin", "TRK_0_RMC.TXT", "TRK_1_RMC.TXT",
                                                             "TRK_2_RMC.TXT", "TRK_3_RMC.TXT"}));
    const std::string text = ReadText(dir.path() / "TRK_1_RMC.TXT");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);

    // GPSBabel reads the text as five points at the image's places.
    const std::vector<GpxPoint> points = ReadBack("nmea", dir / "TRK_1_RMC.TXT");
    ASSERT_EQ(points.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(points[i].lat, 22.5 + i * 1e-4, 1e-6);
}

TEST_F(CliFixture, TrackToRmcRefusesAWrongImage)
{
    WriteBytes(dir.path() / "short.bin", std::vector<std::uint8_t>(65535, 0xFF));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
    } const cases[] = {
        {"no image here", {"track-to-rmc"}, "import trk file(64K bin) failed!\n"},
        {"wrong size", {"track-to-rmc", "short.bin"}, "Import trk file(64K bin) file size error!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Kr29(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"short.bin"});
    }
}

}  // namespace
}  // namespace kr29
