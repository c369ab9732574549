// SPDX-License-Identifier: GPL-3.0-or-later
// Track export with the real GPSBabel, and the kr29 convert and track-to-rmc
// commands end to end. GPSBabel reads our NMEA and PLT files back, so what it
// understands of them is checked against the source records.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "support/recording_frontend.h"
#include "platform/run_program.h"
#include "convert/sbp_convert.h"
#include "track/track_image.h"
#include "support/comma_locale.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::FilesIn;
using test::ReadText;
using test::TempDir;
using test::WriteBytes;

// A track point as ParseGpxPoints reads it from GPSBabel's GPX. Elevation stays NaN when the point
// has no ele element, and timeMs stays -1 when its time is missing or does not match the expected
// pattern.
struct GpxPoint {
    double lat = 0;
    double lon = 0;
    double ele = NAN;
    std::int64_t timeMs = -1;  // since 1970
};

// Milliseconds since 1970 for a UTC date and time: the whole days of the calendar date times
// 86400000, plus the time of day, with the seconds rounded to the nearest millisecond. For
// example, 1970-01-02 00:00:01.5 gives 86400000 + 1500 = 86401500.
std::int64_t UnixMs(int year, unsigned month, unsigned day, int hour, int minute, double second)
{
    using namespace std::chrono;
    const auto days = sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return days.time_since_epoch().count() * 86400000LL + (hour * 3600LL + minute * 60LL) * 1000LL +
           std::llround(second * 1000);
}

// Returns the text between open and close, where open must start before to. An open found at or
// after to yields an empty string, which keeps a search inside one trkpt from reading the next
// point's fields. With no close after open, the rest of the text is returned.
std::string Between(const std::string& text, const std::string& open, const std::string& close, std::size_t from,
                    std::size_t to)
{
    const std::size_t begin = text.find(open, from);
    if (begin == std::string::npos || begin >= to) return {};
    const std::size_t end = text.find(close, begin);
    return text.substr(begin + open.size(), end - begin - open.size());
}

// Read in the "C" locale: GPX numbers have a point, whatever the process's locale.
std::vector<GpxPoint> ParseGpxPoints(const std::string& gpx)
{
    return test::InCLocale([&] {
        std::vector<GpxPoint> points;
        // Each "<trkpt " begins one point, and its fields are looked for only up to that point's
        // "</trkpt>". A point without lat or lon hands stod an empty string, which throws and
        // fails the test.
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
            // Seconds are read as a double, so a time like 58.5 keeps its half second. A time that
            // does not yield all six fields leaves timeMs at -1.
            if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &s) == 6)
                p.timeMs = UnixMs(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s);
            points.push_back(p);
        }
        return points;
    });
}

// Time in milliseconds of test record i, taking record i to lie i whole seconds after kTrackStart,
// plus its own msec. NmeaReadsBackAsTheRecords matches read-back points to records by this exact
// value.
std::int64_t RecordTimeMs(std::size_t i)
{
    return (test::kTrackStart + static_cast<std::int64_t>(i)) * 1000 + test::TrackRecord(i).msec;
}

// What GPSBabel makes of a file of ours, as GPX points.
std::vector<GpxPoint> ReadBack(const std::string& format, const std::string& file)
{
    TempDir scratch;
    // -t makes GPSBabel read tracks. Its GPX goes into a scratch directory that lasts only for
    // this call, long enough to be parsed; the run is limited to 60000 ms.
    const ProgramRun run =
        RunProgram({"gpsbabel", "-t", "-i", format, "-f", file, "-o", "gpx", "-F", scratch / "back.gpx"}, "", 60000);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the callers' checks on the returned points then show the failure too.
    EXPECT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ParseGpxPoints(ReadText(scratch.path() / "back.gpx"));
}

// Number of records in the generated logs of the first tests; each output must yield at least this
// many points.
constexpr std::size_t kRecords = 600;

// Shared setup for tests that convert an SBP log: dir holds the inputs, out receives the converted
// files, ui records progress lines and messages, and stats and options are handed to every
// conversion.
struct GpsbabelFixture : ::testing::Test {
    TempDir dir;
    TempDir out;
    RecordingFrontend ui;
    ConvertStatistics stats;
    TrackExportOptions options;
    bool showStatistics = false;

    void SetUp() override
    {
        // An ASSERT failure in SetUp ends the test before its body runs.
        ASSERT_FALSE(FindProgram("gpsbabel").empty()) << "gpsbabel is not installed (make deps)";
        // Every conversion writes into out unless a test changes outputDirectory.
        options.outputDirectory = out.path().string();
    }
};

TEST_F(GpsbabelFixture, ConvertsIntoFourFiles)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(kRecords));
    ASSERT_EQ(ConvertLogFile(ui, dir / "ride.sbp", options, stats, showStatistics), ConvertResult::Converted)
        << (ui.messages.empty() ? "" : ui.messages[0]);
    // The second progress line names the KML and the three other extensions together.
    EXPECT_EQ(ui.progress, (std::vector<std::string>{"converting...", "ride.kml(plt,nmea,gpx) files generated"}));
    // The four outputs share the log's base name, and only the NMEA extension is upper case; the
    // expected list is in byte order, where "ride.NMEA" sorts before "ride.gpx".
    EXPECT_EQ(FilesIn(out.path()), (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt"}));

    // Only a lower bound on the GPX's points is checked.
    EXPECT_GE(ParseGpxPoints(ReadText(out.path() / "ride.gpx")).size(), kRecords);
    const std::string kml = ReadText(out.path() / "ride.kml");
    EXPECT_NE(kml.find("<LineString>"), std::string::npos);
    // This colour appears only if the KML options passed to GPSBabel took effect.
    EXPECT_NE(kml.find("<color>A00000A0</color>"), std::string::npos) << "the KML options reached GPSBabel";
    // KML puts longitude before latitude, so this is the first record at 22.5, 114.05 with six
    // decimals.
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
    // Each record has its own millisecond time, so the map gives back the record of an exact time.
    for (std::size_t i = 0; i < kRecords; ++i) recordAtTime[RecordTimeMs(i)] = i;
    // Searches all records linearly for one whose place lies within 1e-6 degrees of the point,
    // record fields being in 1e-7 degrees. Returns -1 when none matches.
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
        // Every point must be some record's place and some record's time.
        ASSERT_GE(place, 0) << "a point at " << p.lat << "," << p.lon << " that is no record's";
        const auto time = recordAtTime.find(p.timeMs);
        ASSERT_NE(time, recordAtTime.end()) << "a point at a time that is no record's: " << p.timeMs;
        // The place and the time may come from neighbouring records, but never from records
        // further apart than one.
        EXPECT_LE(std::labs(place - static_cast<long>(time->second)), 1) << "place and time far apart";
        placeSeen[static_cast<std::size_t>(place)] = true;
        timeSeen[time->second] = true;
    }
    // Afterwards every record's time must have been seen, and every record's place except the last
    // one's.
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
    // 30 February 2016 is no calendar date.
    bad.utc = PackDateTime(2016, 2, 30, 12, 0, 0);
    // Overwrites record 7 in the encoded log. Records are kSbpRecordSize bytes each, so record 7
    // starts at 7 * kSbpRecordSize.
    EncodeSbpRecord(bad, bytes.data() + 7 * kSbpRecordSize);
    WriteBytes(dir.path() / "ride.sbp", bytes);
    ASSERT_EQ(ConvertLogFile(ui, dir / "ride.sbp", options, stats, showStatistics), ConvertResult::Converted);
    // All 600 records are counted, none lacks a fix, and record 7 is the single bad one.
    EXPECT_EQ(StatisticsText(stats), "[Total:600,No Fix:0,Bad:1]");

    // Indexes of the records expected in the PLT, in order: every index but 7, which is 599 in
    // all.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < kRecords; ++i)
        if (i != 7) kept.push_back(i);
    // The PLT is read back with GPSBabel's ozi input format.
    const std::vector<GpxPoint> points = ReadBack("ozi", out / "ride.plt");
    ASSERT_EQ(points.size(), kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const SbpRecord r = test::TrackRecord(kept[k]);
        SCOPED_TRACE(kept[k]);
        // PLT places are compared to within 0.6e-6 degrees.
        EXPECT_NEAR(points[k].lat, r.latitude * 1e-7, 0.6e-6);
        EXPECT_NEAR(points[k].lon, r.longitude * 1e-7, 0.6e-6);
        // The PLT holds altitude as whole feet: the record's centimetres times 0.03280839,
        // rounded, which GPSBabel turns back to metres by 0.3048. For altitude 12000 (120 m) that
        // is 393.7, rounded to 394 feet, read back as 120.0912 m.
        EXPECT_NEAR(points[k].ele, static_cast<int>(r.altitude * 0.03280839 + 0.5) * 0.3048, 0.001);
    }

    // GPSBabel keeps little of the day number's precision: times come from the lines.
    const std::string plt = ReadText(out.path() / "ride.plt");
    // Counts the point lines and also indexes kept.
    std::size_t line = 0;
    // The header ends with a line holding only 0. The search starts at the "\r\n" that follows it,
    // 3 past the start of "\r\n0\r\n", and each step moves to the next line break, so text is the
    // line after each break. The loop stops at the break that ends the file.
    for (std::size_t at = plt.find("\r\n", plt.find("\r\n0\r\n") + 3); at + 2 < plt.size();
         at = plt.find("\r\n", at + 2), ++line) {
        ASSERT_LT(line, kept.size());
        const std::string text = plt.substr(at + 2, plt.find("\r\n", at + 2) - at - 2);
        double lat, lon, serial;
        int brk, feet, day, year, hour, minute, second;
        char month[4];
        // Each line gives latitude, longitude, a break field, feet, a day serial, then the date as
        // day-Mon-year and the time as h:m:s. All 11 fields must parse, in the C locale so that
        // decimal points are read.
        ASSERT_EQ(test::InCLocale([&] {
                      return std::sscanf(text.c_str(), "%lf,%lf,%d,%d, %lf, %d-%3s-%d, %d:%d:%d", &lat, &lon, &brk,
                                         &feet, &serial, &day, month, &year, &hour, &minute, &second);
                  }),
                  11)
            << text;
        const std::int64_t expected = test::kTrackStart + static_cast<std::int64_t>(kept[line]);
        // The month is taken as 9 here and checked as "Sep" below, so the line's date and clock
        // must give the record's whole second.
        EXPECT_EQ(UnixMs(year, 9, static_cast<unsigned>(day), hour, minute, second) / 1000, expected) << text;
        EXPECT_STREQ(month, "Sep");
        // The serial counts days from a point 25569 days before 1970. Subtracting that and
        // multiplying by 86400 must give the record's Unix second to within 0.01 s.
        EXPECT_NEAR((serial - 25569.0) * 86400.0, static_cast<double>(expected), 0.01) << text;
        // The break field is 1 exactly for records whose index is a multiple of 50.
        EXPECT_EQ(brk, kept[line] % 50 == 0 ? 1 : 0);
    }
    // There must be as many point lines as kept records, no more and no fewer.
    EXPECT_EQ(line, kept.size());
}

TEST_F(GpsbabelFixture, SplitOptionSplitsTheTrackAtLongGaps)
{
    std::vector<std::uint8_t> bytes(20 * kSbpRecordSize);
    for (std::size_t i = 0; i < 20; ++i) {
        SbpRecord r = test::TrackRecord(i);
        // Records 10 to 19 move three hours later, so the gap between records 9 and 10 is 3 h 1 s.
        if (i >= 10) r.utc = test::PackUnixTime(test::kTrackStart + static_cast<std::int64_t>(i) + 3 * 3600);
        EncodeSbpRecord(r, bytes.data() + i * kSbpRecordSize);
    }
    WriteBytes(dir.path() / "gap.sbp", bytes);
    // The same log is converted twice into the same file names: one trk without splitting, two
    // with it.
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

// A base name with double and single quotes, a semicolon, "$(...)" and "&" must reach all four
// outputs unchanged, and no other file may appear in out.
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

// ---- GPX and KML of our own against GPSBabel's ----

// An element of an XML file: enough of XML for GPX and KML (no DTD, no
// namespaces resolved; entities and CDATA decoded).
struct XmlNode {
    // Element name as written, any prefix included.
    std::string tag;
    std::map<std::string, std::string> attributes;
    // The element's own character data, with every piece between its children and comments joined;
    // children's text is not included.
    std::string text;
    std::vector<XmlNode> children;

    // Returns the first child with that tag, or null.
    const XmlNode* Child(const std::string& name) const
    {
        for (const XmlNode& c : children)
            if (c.tag == name) return &c;
        return nullptr;
    }
    // Returns that child's text, or an empty string when there is no such child.
    std::string ChildText(const std::string& name) const
    {
        const XmlNode* c = Child(name);
        return c ? c->text : std::string();
    }
};

// Replaces the five named XML entities and &#39; by their characters, scanning once from left to
// right, so "&amp;lt;" gives "&lt;" and is not decoded twice. Any other '&' fails the test but is
// copied unchanged.
std::string DecodeEntities(const std::string& text)
{
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
        bool decoded = false;
        for (const auto& [entity, c] : kEntities) {
            // Near the end of the text, compare sees fewer characters than the entity and does not
            // match, so a cut-off entity is not decoded.
            if (text.compare(i, std::strlen(entity), entity) == 0) {
                plain += c;
                i += std::strlen(entity);
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            EXPECT_NE(text[i], '&') << "an entity we do not know in " << text;
            plain += text[i++];
        }
    }
    return plain;
}

// Parses the element that starts at text[at] ('<'); at ends after it.
XmlNode ParseElement(const std::string& text, std::size_t& at)
{
    XmlNode node;
    // head is everything between '<' and '>'; a trailing '/' marks an element with no content.
    std::size_t end = text.find('>', at);
    std::string head = text.substr(at + 1, end - at - 1);
    const bool empty = !head.empty() && head.back() == '/';
    if (empty) head.pop_back();
    std::size_t space = head.find_first_of(" \n\t");
    node.tag = head.substr(0, space);
    // Attributes are name="value" or name='value'. The name runs from the first non-blank after
    // the previous attribute up to '=', the quote is the character right after '=', and the value
    // ends at the same quote, so no blanks may stand around '='.
    while (space != std::string::npos) {
        const std::size_t eq = head.find('=', space);
        if (eq == std::string::npos) break;
        const std::size_t nameBegin = head.find_first_not_of(" \n\t", space);
        const char quote = head[eq + 1];
        const std::size_t valueEnd = head.find(quote, eq + 2);
        node.attributes[head.substr(nameBegin, eq - nameBegin)] = DecodeEntities(head.substr(eq + 2, valueEnd - eq - 2));
        // Continues after the closing quote, or stops at the end of the head.
        space = valueEnd + 1 < head.size() ? valueEnd + 1 : std::string::npos;
    }
    at = end + 1;
    if (empty) return node;
    // Takes the next '<' each time. A CDATA section adds its content undecoded, a comment is
    // skipped once the text before it is added, an end tag finishes the element, and anything else
    // is a child, parsed recursively. Text between tags is decoded and appended.
    for (;;) {
        const std::size_t open = text.find('<', at);
        if (text.compare(open, 9, "<![CDATA[") == 0) {
            const std::size_t close = text.find("]]>", open);
            node.text += text.substr(open + 9, close - open - 9);
            at = close + 3;
        } else if (text.compare(open, 4, "<!--") == 0) {
            node.text += DecodeEntities(text.substr(at, open - at));
            at = text.find("-->", open) + 3;
        } else if (text[open + 1] == '/') {
            node.text += DecodeEntities(text.substr(at, open - at));
            // Compares only the tag.size() characters after "</" with the element's name.
            EXPECT_EQ(text.substr(open + 2, node.tag.size()), node.tag) << "mismatched end tag";
            at = text.find('>', open) + 1;
            return node;
        } else {
            node.text += DecodeEntities(text.substr(at, open - at));
            at = open;
            node.children.push_back(ParseElement(text, at));
        }
    }
}

// Skips an XML declaration and parses the first element after it as the root. With no '<' at all
// it returns an empty node, whose tag is neither "gpx" nor "kml".
XmlNode ParseXml(const std::string& text)
{
    std::size_t at = text.find("?>");
    at = text.find('<', at == std::string::npos ? 0 : at);
    if (at == std::string::npos) return {};
    return ParseElement(text, at);
}

// A track point as a GPX or KML file gives it; what the file leaves out stays empty.
struct FilePoint {
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;
    // Empty when the point has no time or its time is not in the expected form.
    std::optional<std::int64_t> timeMs;
    // Raw text of these children, compared as strings.
    std::map<std::string, std::string> values;  // course, speed, fix, sat, hdop
};

struct FileTrack {
    std::string name;
    // One segment per trkseg in GPX, or per LineString in KML.
    std::vector<std::vector<FilePoint>> segments;
};

// The files' numbers read whatever the locale (the table runs in a comma
// locale too, where stod and sscanf would stop at the point).
double Number(std::string_view text)
{
    // from_chars ignores the locale and leaves value untouched on failure, so a failed parse
    // returns NaN. The whole text must be used, so an empty string or "1.5x" fails the test.
    double value = std::nan("");
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << "not a number: " << text;
    return value;
}

std::optional<std::int64_t> XmlTimeMs(const std::string& text)
{
    // "2016-09-07T23:59:58.500Z"
    if (text.size() < 20 || text.back() != 'Z') return std::nullopt;
    // Reads a fixed-width field as a number: year at 0, month at 5, day at 8, hour at 11 and
    // minute at 14.
    const auto part = [&](std::size_t at, std::size_t length) { return static_cast<int>(Number(text.substr(at, length))); };
    // Seconds run from position 17 to just before the Z, keeping fractions.
    // "2016-09-07T23:59:58.500Z" gives "58.500", which is 58.5 s. The shortest accepted form has
    // 20 characters and ends ":58Z".
    return UnixMs(part(0, 4), static_cast<unsigned>(part(5, 2)), static_cast<unsigned>(part(8, 2)), part(11, 2),
                  part(14, 2), Number(text.substr(17, text.size() - 18)));
}

FilePoint GpxFilePoint(const XmlNode& trkpt)
{
    FilePoint p;
    // at throws when lat or lon is missing, which fails the test.
    p.lat = Number(trkpt.attributes.at("lat"));
    p.lon = Number(trkpt.attributes.at("lon"));
    if (const XmlNode* ele = trkpt.Child("ele")) p.ele = Number(ele->text);
    if (const XmlNode* time = trkpt.Child("time")) p.timeMs = XmlTimeMs(time->text);
    // Only these five children are compared between files.
    for (const char* name : {"course", "speed", "fix", "sat", "hdop"})
        if (const XmlNode* value = trkpt.Child(name)) p.values[name] = value->text;
    return p;
}

// One line of a KML track: "lon,lat[,alt]" per line.
std::vector<FilePoint> KmlLine(const std::string& coordinates)
{
    std::vector<FilePoint> points;
    std::istringstream lines(coordinates);
    // Tuples are separated by any whitespace, and each is split at commas. The loop runs up to and
    // including line.size(), so the field after the last comma is read too. "114.05,22.5,120"
    // gives longitude, latitude and altitude; a trailing comma gives an empty field, which Number
    // rejects.
    for (std::string line; lines >> line;) {
        FilePoint p;
        std::vector<double> fields;
        for (std::size_t at = 0; at <= line.size();) {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            fields.push_back(Number(std::string_view(line).substr(at, comma - at)));
            at = comma + 1;
        }
        EXPECT_GE(fields.size(), 2u) << line;
        // A tuple with fewer than two fields fails the test and adds no point.
        if (fields.size() < 2) continue;
        p.lon = fields[0];
        p.lat = fields[1];
        // Altitude is kept only when there are exactly three fields.
        if (fields.size() == 3) p.ele = fields[2];
        points.push_back(p);
    }
    return points;
}

// The tracks of a GPX file (trk, trkseg, trkpt) or a KML file (a Folder per
// track, a LineString per segment).
std::vector<FileTrack> ReadTracks(const std::string& text)
{
    const XmlNode root = ParseXml(text);
    std::vector<FileTrack> tracks;
    // In GPX each trk child of the root is a track and each trkseg in it a segment; all other
    // children are skipped.
    if (root.tag == "gpx") {
        for (const XmlNode& trk : root.children) {
            if (trk.tag != "trk") continue;
            FileTrack& track = tracks.emplace_back();
            track.name = trk.ChildText("name");
            for (const XmlNode& seg : trk.children) {
                if (seg.tag != "trkseg") continue;
                track.segments.emplace_back();
                for (const XmlNode& pt : seg.children)
                    if (pt.tag == "trkpt") track.segments.back().push_back(GpxFilePoint(pt));
            }
        }
        return tracks;
    }
    EXPECT_EQ(root.tag, "kml");
    // In KML only the first Folder inside Document is searched. Each Folder in it is a track, and
    // each of its children that has a LineString child adds one segment.
    const XmlNode* document = root.Child("Document");
    const XmlNode* folder = document ? document->Child("Folder") : nullptr;
    if (folder == nullptr) return tracks;
    for (const XmlNode& trackFolder : folder->children) {
        if (trackFolder.tag != "Folder") continue;
        FileTrack& track = tracks.emplace_back();
        track.name = trackFolder.ChildText("name");
        for (const XmlNode& placemark : trackFolder.children)
            if (const XmlNode* line = placemark.Child("LineString"))
                track.segments.push_back(KmlLine(line->ChildText("coordinates")));
    }
    return tracks;
}

// Equal tracks and segments, points in the same order at the same places and
// times, with the same values.
void ExpectSameTracks(const std::vector<FileTrack>& ours, const std::vector<FileTrack>& theirs)
{
    // Counts must match before indexing, so an ASSERT ends the comparison at the first count that
    // differs.
    ASSERT_EQ(ours.size(), theirs.size()) << "tracks";
    for (std::size_t t = 0; t < ours.size(); ++t) {
        EXPECT_EQ(ours[t].name, theirs[t].name);
        ASSERT_EQ(ours[t].segments.size(), theirs[t].segments.size()) << "segments of track " << t;
        for (std::size_t s = 0; s < ours[t].segments.size(); ++s) {
            const std::vector<FilePoint>& a = ours[t].segments[s];
            const std::vector<FilePoint>& b = theirs[t].segments[s];
            ASSERT_EQ(a.size(), b.size()) << "points of track " << t << " segment " << s;
            for (std::size_t i = 0; i < a.size(); ++i) {
                SCOPED_TRACE("track " + std::to_string(t) + " point " + std::to_string(i));
                EXPECT_NEAR(a[i].lat, b[i].lat, 1e-6);
                EXPECT_NEAR(a[i].lon, b[i].lon, 1e-6);
                EXPECT_EQ(a[i].ele.has_value(), b[i].ele.has_value());
                if (a[i].ele && b[i].ele) {
                    // Elevations agree to 0.1 m, while times and the five values must be equal
                    // exactly. A time missing on one side must be missing on the other.
                    EXPECT_NEAR(*a[i].ele, *b[i].ele, 0.1);
                }
                EXPECT_EQ(a[i].timeMs, b[i].timeMs);
                EXPECT_EQ(a[i].values, b[i].values);
            }
        }
    }
}

// A record of the table's logs: i seconds after start, along a line.
SbpRecord PlainRecord(std::size_t i, std::int64_t start = test::kTrackStart)
{
    // Keeps TrackRecord(i)'s place and values but sets its time to start + i seconds.
    SbpRecord r = test::TrackRecord(i);
    r.utc = test::PackUnixTime(start + static_cast<std::int64_t>(i));
    return r;
}

// Random values in every field, times 1 to 4 s apart with now and then a gap
// of hours, some records without satellites. With repeats, some times come
// twice, their milliseconds in any order.
std::vector<SbpRecord> RandomLog(unsigned seed, std::size_t count, bool repeats)
{
    // Seeded, so each seed gives the same log on every run.
    std::mt19937 random(seed);
    const auto any = [&random](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    std::vector<SbpRecord> records;
    // The log starts within 400 days after kTrackStart.
    std::int64_t time = test::kTrackStart + any(0, 86400 * 400);
    for (std::size_t i = 0; i < count; ++i) {
        SbpRecord r;
        r.hdop = static_cast<std::uint8_t>(any(0, 255));
        // The first draw is 0 one time in six, giving no satellites; otherwise the count is 1 to
        // 24.
        r.satellites = static_cast<std::uint8_t>(any(0, 5) == 0 ? 0 : any(1, 24));
        r.msec = static_cast<std::uint16_t>(any(0, 65535));
        r.utc = test::PackUnixTime(time);
        r.latitude = static_cast<std::int32_t>(any(-900000000, 900000000));
        r.longitude = static_cast<std::int32_t>(any(-1800000000, 1800000000));
        r.altitude = static_cast<std::int32_t>(any(-50000, 900000));
        r.speed = static_cast<std::uint16_t>(any(0, 65535));
        r.course = static_cast<std::uint16_t>(any(0, 35999));
        r.flags = static_cast<std::uint8_t>(any(0, 255));
        records.push_back(r);
        // With repeats, one step in ten keeps the same second. Otherwise one step in 41 jumps 3600
        // to 14400 s, and the rest move 1 to 4 s. Each record draws a fresh msec, so repeated
        // seconds get their milliseconds in no set order.
        time += repeats && any(0, 9) == 0 ? 0 : any(0, 40) == 0 ? any(3600, 4 * 3600) : any(1, 4);
    }
    return records;
}

// A log for both writers; split sets options.splitTrack for it.
struct WriterCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool split = false;
};

std::vector<WriterCase> WriterCases()
{
    std::vector<WriterCase> cases;
    // Three random logs of 400 records with repeated seconds, from seeds 1 to 3.
    for (unsigned seed : {1u, 2u, 3u}) cases.push_back({"random log", test::LogBytes(RandomLog(seed, 400, true))});

    std::vector<SbpRecord> noFix, breaks, midnight, split, equalTimes, badDates, badStart, noDate;
    for (std::size_t i = 0; i < 30; ++i) {
        noFix.push_back(PlainRecord(i));
        // Records 10 to 19 have no satellites.
        if (i >= 10 && i < 20) noFix.back().satellites = 0;
        breaks.push_back(PlainRecord(i));
        // Records 0, 7, 14, 21 and 28 carry the break flag.
        breaks.back().flags = i % 7 == 0 ? kSbpFlagBreak : 0;
        // Thirty seconds starting 15 s before midnight, so records 15 onward fall on the next day.
        midnight.push_back(PlainRecord(i, 1473292800 - 15));  // 2016-09-07 23:59:45
        // i / 3 gives each second to three records in a row: 0, 0, 0, 1, 1, 1, and so on.
        equalTimes.push_back(PlainRecord(i / 3));
        badDates.push_back(PlainRecord(i));
        badStart.push_back(PlainRecord(i));
        noDate.push_back(PlainRecord(i));
        // Every record is dated 31 April, with seconds 0 to 29.
        noDate.back().utc = PackDateTime(2016, 4, 31, 12, 0, static_cast<int>(i));
    }
    // Gaps of more than two hours, of exactly two hours and of two hours and half a second.
    const std::int64_t gaps[] = {0, 1, 2, 7201, 7202, 7203, 14403, 14404, 21605, 21606};
    for (std::size_t i = 0; i < std::size(gaps); ++i) {
        split.push_back(PlainRecord(0, test::kTrackStart + gaps[i]));
        // Only record 8, at 21605 s, has 500 ms, so its gap from record 7 at 14404 s is 7201.5 s.
        split.back().msec = i == 8 ? 500 : 0;
    }
    const struct {
        std::size_t at;
        PackedDateTime utc;
    } bad[] = {
        {5, PackDateTime(2016, 4, 31, 12, 0, 0)},   // 31 April
        {6, PackDateTime(2015, 2, 29, 12, 0, 0)},   // no 29 February in 2015
        {9, PackDateTime(2016, 9, 7, 12, 0, 60)},   // second 60
        {12, PackDateTime(2016, 9, 7, 25, 0, 0)},   // hour 25
        {13, PackDateTime(2016, 9, 0, 12, 15, 9)},  // day 0
        {20, PackDateTime(2016, 9, 6, 12, 15, 9)},  // a day back
    };
    // Replaces six records' times with impossible values, or with a day before the others in the
    // case of record 20.
    for (const auto& b : bad) badDates[b.at].utc = b.utc;
    // The first four records are all on 30 February, so the log begins with bad dates.
    for (std::size_t i = 0; i < 4; ++i) badStart[i].utc = PackDateTime(2016, 2, 30, 12, 14, 50 + static_cast<int>(i));

    cases.push_back({"no fix between fixes", test::LogBytes(noFix)});
    cases.push_back({"break flags", test::LogBytes(breaks)});
    cases.push_back({"date change at midnight", test::LogBytes(midnight)});
    cases.push_back({"one record", test::LogBytes({PlainRecord(0)})});
    cases.push_back({"equal times", test::LogBytes(equalTimes)});
    cases.push_back({"bad dates and times", test::LogBytes(badDates)});
    cases.push_back({"bad dates first", test::LogBytes(badStart)});
    cases.push_back({"no valid date", test::LogBytes(noDate)});
    cases.push_back({"split at long gaps", test::LogBytes(split), true});
    cases.push_back({"split, random log", test::LogBytes(RandomLog(4, 300, false)), true});
    cases.push_back({"midnight, split", test::LogBytes(midnight), true});
    // A zeroed header of kSbpHeaderSize bytes with two bytes set, followed by the no-fix records;
    // it must still convert.
    std::vector<std::uint8_t> header(kSbpHeaderSize, 0);
    header[2] = 0xA0;
    header[3] = 0xA2;
    const std::vector<std::uint8_t> body = test::LogBytes(noFix);
    header.insert(header.end(), body.begin(), body.end());
    cases.push_back({"header block", header});
    return cases;
}

// xmllint --noout prints nothing for a well-formed file. Any output, a nonzero exit or a run that
// did not exit counts as not well-formed.
bool WellFormed(const std::string& file)
{
    const ProgramRun run = RunProgram({"xmllint", "--noout", file}, "", 60000);
    return run.status == ProgramRun::Status::Exited && run.exitCode == 0 && run.output.empty();
}

// The table of logs through GPSBabel and through our writers.
struct WriterTable : GpsbabelFixture {
    void ExpectOurFilesHoldWhatGpsbabelWrites();
};

void WriterTable::ExpectOurFilesHoldWhatGpsbabelWrites()
{
    // Checked here rather than in SetUp, so only the table tests need xmllint.
    ASSERT_FALSE(FindProgram("xmllint").empty()) << "xmllint is not installed (make deps)";
    // GPSBabel's files go here and kr29's into out; each case overwrites log.gpx and log.kml in
    // both.
    TempDir theirs;
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.path() / "log.sbp", c.bytes);
        options.splitTrack = c.split;
        // The same log and options are converted once per writer; only the writer and the output
        // directory change.
        for (const auto& [writer, where] : {std::pair{GpxKmlWriter::Gpsbabel, &theirs}, std::pair{GpxKmlWriter::Builtin, &out}}) {
            options.writer = writer;
            options.outputDirectory = where->path().string();
            ui.Clear();
            ASSERT_EQ(ConvertLogFile(ui, dir / "log.sbp", options, stats, showStatistics), ConvertResult::Converted)
                << (ui.messages.empty() ? "" : ui.messages[0]);
        }
        for (const char* file : {"log.gpx", "log.kml"}) {
            SCOPED_TRACE(file);
            // Only kr29's files go through xmllint.
            EXPECT_TRUE(WellFormed(out / file));
            const std::vector<FileTrack> expected = ReadTracks(ReadText(theirs.path() / file));
            // kr29's tracks are compared with GPSBabel's, which serve as the expected ones.
            ExpectSameTracks(ReadTracks(ReadText(out.path() / file)), expected);
            // Logs of more than two records, except the one where no date is valid, must give
            // GPSBabel at least one track. Otherwise two empty sides would match without testing
            // anything.
            if (c.bytes.size() > 2 * kSbpRecordSize && std::string(c.name) != "no valid date") {
                EXPECT_FALSE(expected.empty()) << "a log GPSBabel turns into nothing tests little";
            }
        }
    }
}

TEST_F(WriterTable, OurGpxAndKmlHoldWhatGpsbabelWrites) { ExpectOurFilesHoldWhatGpsbabelWrites(); }

// The window runs in the user's locale; our files must not change with it
// (a coordinate at a tie of its last decimal took a comma).
TEST_F(WriterTable, OurGpxAndKmlHoldWhatGpsbabelWritesInACommaLocale)
{
    // The whole table runs while comma is in scope.
    const test::CommaLocale comma;
    // A machine without such a locale fails this test rather than passing it untested.
    ASSERT_TRUE(comma.Active()) << "no German locale to test with";
    ExpectOurFilesHoldWhatGpsbabelWrites();
}

// ---- Each point a record at its own time and place ----

struct OwnTimeCase {
    const char* name;
    std::vector<SbpRecord> records;
};

// count records stepSeconds apart from start, at (latitude, longitude) moving
// by (dLat, dLon) a step, in 1e-7 degrees.
std::vector<SbpRecord> Walk(std::size_t count, int stepSeconds, std::int32_t latitude, std::int32_t longitude,
                            std::int32_t dLat, std::int32_t dLon, std::uint16_t msec)
{
    std::vector<SbpRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        SbpRecord r = test::TrackRecord(i);
        r.utc = test::PackUnixTime(test::kTrackStart + static_cast<std::int64_t>(i) * stepSeconds);
        r.msec = msec;
        r.latitude = latitude + static_cast<std::int32_t>(i) * dLat;
        r.longitude = longitude + static_cast<std::int32_t>(i) * dLon;
        // Altitude in centimetres: 120 m, rising 1.5 m per record, as the elevation check divides
        // by 100.
        r.altitude = 12000 + static_cast<std::int32_t>(i) * 150;
        records.push_back(r);
    }
    return records;
}

std::vector<OwnTimeCase> OwnTimeCases()
{
    // The report's example: 12:00:00, :05 and :10 at 22.5000, 22.5017 and 22.5033 degrees.
    std::vector<SbpRecord> three = Walk(3, 5, 225000000, 1140500000, 0, 0, 0);
    const std::int64_t noon = 1473249600;  // 2016-09-07 12:00:00 UTC
    // Moves the three records to noon and 5 s apart.
    for (std::size_t i = 0; i < 3; ++i) three[i].utc = test::PackUnixTime(noon + 5 * static_cast<std::int64_t>(i));
    three[1].latitude = 225017000;
    three[2].latitude = 225033000;
    // Thirty records 5 s apart with 500 ms each, moving 1390 and 2230 units of 1e-7 degrees a
    // step.
    std::vector<SbpRecord> lostFix = Walk(30, 5, 515000000, -1250000, 1390, 2230, 500);
    // Records 10 to 19 lose their satellites, yet the test still expects a point for each of them.
    for (std::size_t i = 10; i < 20; ++i) lostFix[i].satellites = 0;
    return {
        {"three records 5 s apart", three},
        {"south and west, 1 s apart", Walk(40, 1, -338568000, -705000000, -37, -121, 250)},
        {"a fix lost in the middle, 5 s apart", lostFix},
    };
}

// Millisecond time of a record from its packed UTC, where the decoded year counts from 2000, plus
// msec modulo 1000, so an msec of 1250 adds 250 ms.
std::int64_t RecordMs(const SbpRecord& r)
{
    DateTimeParts t;
    DecodePackedDateTime(r.utc, t);
    return UnixMs(2000 + t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), t.hour, t.minute,
                  t.second) +
           r.msec % 1000;
}

// The GPX and KML of both writers hold one point per record, in order, at
// the record's own time and place: none late, none twice, none dropped.
TEST_F(GpsbabelFixture, GpxAndKmlPointsAreTheRecordsAtTheirOwnTimes)
{
    // Each case is converted by both writers into out under the same names, and each result is
    // checked against the records.
    for (const OwnTimeCase& c : OwnTimeCases()) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.path() / "ride.sbp", test::LogBytes(c.records));
        for (const GpxKmlWriter writer : {GpxKmlWriter::Gpsbabel, GpxKmlWriter::Builtin}) {
            SCOPED_TRACE(writer == GpxKmlWriter::Gpsbabel ? "GPSBabel" : "kr29");
            options.writer = writer;
            ui.Clear();
            ASSERT_EQ(ConvertLogFile(ui, dir / "ride.sbp", options, stats, showStatistics), ConvertResult::Converted)
                << (ui.messages.empty() ? "" : ui.messages[0]);
            const std::vector<FileTrack> gpx = ReadTracks(ReadText(out.path() / "ride.gpx"));
            const std::string kmlText = ReadText(out.path() / "ride.kml");
            const std::vector<FileTrack> kml = ReadTracks(kmlText);
            ASSERT_EQ(gpx.size(), 1u);
            ASSERT_EQ(kml.size(), 1u);
            ASSERT_EQ(gpx[0].segments.size(), 1u);
            ASSERT_EQ(kml[0].segments.size(), 1u);
            const std::vector<FilePoint>& gpxPoints = gpx[0].segments[0];
            const std::vector<FilePoint>& kmlPoints = kml[0].segments[0];
            // One point per record, no-fix records included.
            ASSERT_EQ(gpxPoints.size(), c.records.size());
            ASSERT_EQ(kmlPoints.size(), c.records.size());
            for (std::size_t i = 0; i < c.records.size(); ++i) {
                SCOPED_TRACE("record " + std::to_string(i));
                const SbpRecord& r = c.records[i];
                // Four decimals of minutes hold a place to within 1e-6 degrees; KML's six decimals add 5e-7.
                EXPECT_NEAR(gpxPoints[i].lat, r.latitude * 1e-7, 1e-6);
                EXPECT_NEAR(gpxPoints[i].lon, r.longitude * 1e-7, 1e-6);
                EXPECT_EQ(gpxPoints[i].timeMs, RecordMs(r));
                ASSERT_TRUE(gpxPoints[i].ele.has_value());
                // altitude is in centimetres; the GPX gives metres.
                EXPECT_NEAR(*gpxPoints[i].ele, r.altitude / 100.0, 0.001);
                EXPECT_NEAR(kmlPoints[i].lat, r.latitude * 1e-7, 1.5e-6);
                EXPECT_NEAR(kmlPoints[i].lon, r.longitude * 1e-7, 1.5e-6);
            }
            // The KML's time span runs from the first record to the last.
            const auto timeText = [](const SbpRecord& r) {
                DateTimeParts t;
                DecodePackedDateTime(r.utc, t);
                char text[40];
                std::snprintf(text, sizeof text, "20%02d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day,
                              t.hour, t.minute, t.second, r.msec % 1000);
                std::string time = text;
                // For whole seconds ".000" is removed: "2016-09-07T12:00:00.000Z" has 24
                // characters, and erase(19, 4) leaves "2016-09-07T12:00:00Z".
                return r.msec % 1000 == 0 ? time.erase(time.size() - 5, 4) : time;  // whole seconds without ".000"
            };
            EXPECT_NE(kmlText.find("<begin>" + timeText(c.records.front()) + "</begin>"), std::string::npos) << kmlText;
            EXPECT_NE(kmlText.find("<end>" + timeText(c.records.back()) + "</end>"), std::string::npos) << kmlText;
        }
    }
}

// The file's name goes into the documents: markup is escaped, and what XML
// cannot hold (control characters, bytes that are not UTF-8) becomes U+FFFD,
// so that the files stay well-formed.
TEST_F(GpsbabelFixture, OurFilesEscapeTheirTexts)
{
    const struct {
        std::string base;
        std::string name;
    } cases[] = {
        {"a <b> & \"c\" 'd'", "a <b> & \"c\" 'd'"},
        {"ride\x01\x1b end \xff\xc3( \xc3\xa9", "ride\ufffd\ufffd end \ufffd\ufffd( \u00e9"},
    };
    // Only kr29's own writer is tested here.
    options.writer = GpxKmlWriter::Builtin;
    for (const auto& c : cases) {
        WriteBytes(dir.path() / (c.base + ".sbp"), test::TrackRecordBytes(5));
        ASSERT_EQ(ConvertLogFile(ui, dir / (c.base + ".sbp"), options, stats, showStatistics), ConvertResult::Converted);
        for (const char* extension : {".gpx", ".kml"}) {
            const std::string file = out / (c.base + extension);
            EXPECT_TRUE(WellFormed(file)) << file;
            const XmlNode root = ParseXml(ReadText(file));
            // GPX carries the name directly under the root, KML under Document.
            const XmlNode* named = root.tag == "gpx" ? &root : root.Child("Document");
            ASSERT_NE(named, nullptr);
            EXPECT_EQ(named->ChildText("name"), c.name);
        }
    }
}

// kr29 itself, run in a directory of the test's own.
struct CliFixture : ::testing::Test {
    TempDir dir;
    // Runs the binary at KR29_CLI_PATH with args appended, working in dir, with a limit of 120000
    // ms.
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
    // The whole output is compared, timing line included, so the conversion must report 0 s.
    EXPECT_EQ(run.output, "converting...\nGPSBabel writing ride.gpx and ride.kml: 0 s\n"
                          "ride.kml(plt,nmea,gpx) files generated\n[Total:50,No Fix:0,Bad:0]\n");
    EXPECT_EQ(FilesIn(dir.path()),
              (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt", "ride.sbp"}));
}

TEST_F(CliFixture, ConvertFailures)
{
    // An upper-case extension is refused by name, with no statistics line printed.
    WriteBytes(dir.path() / "ride.SBP", test::TrackRecordBytes(5));
    // A zero-length log.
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
        {"gpsbabel asked for and missing",
         {"convert", "ok.sbp", "--writer", "gpsbabel", "--gpsbabel", "/nonexistent/gpsbabel"},
         "converting...\nGPSBabel (/nonexistent/gpsbabel) not found: ok.gpx and ok.kml not generated\n"
         "[Total:5,No Fix:0,Bad:0]\n",
         {"ok.NMEA", "ok.plt"}},
    };
    // Every case must exit with code 1 and exactly the expected output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Kr29(c.args);
        EXPECT_EQ(run.status, ProgramRun::Status::Exited);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, c.output);
        std::vector<std::string> files = c.files;
        // The three inputs are always present; no case removes them.
        for (const char* input : {"empty.sbp", "ok.sbp", "ride.SBP"}) files.push_back(input);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(FilesIn(dir.path()), files);
        // Removes the outputs this case made, so the next case starts with only the inputs.
        for (const std::string& f : c.files) std::filesystem::remove(dir.path() / f);
    }
}

// As on a machine without GPSBabel: kr29 writes GPX and KML itself, and says
// so; asked for GPSBabel, it reports it missing and leaves the files it has.
TEST_F(CliFixture, ConvertWithoutGpsbabelOnPath)
{
    WriteBytes(dir.path() / "ok.sbp", test::TrackRecordBytes(5));
    // Saved so that PATH can be set back right after the two runs.
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", dir.path().c_str(), 1);  // kr29 is started by its full name
    // With no --writer given, kr29 falls back to its own writer.
    const ProgramRun automatic = Kr29({"convert", "ok.sbp"});
    // Asked for GPSBabel, kr29 fails but keeps the files that already exist.
    const ProgramRun asked = Kr29({"convert", "--writer", "gpsbabel", "ok.sbp"});
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(automatic.exitCode, 0);
    EXPECT_EQ(automatic.output, "converting...\nGPX and KML written by kr29 (GPSBabel not found): 0 s\n"
                                "ok.kml(plt,nmea,gpx) files generated\n[Total:5,No Fix:0,Bad:0]\n");
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_NE(asked.output.find("GPSBabel (gpsbabel) not found: ok.gpx and ok.kml not generated"), std::string::npos)
        << asked.output;
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"ok.NMEA", "ok.gpx", "ok.kml", "ok.plt", "ok.sbp"}))
        << "the second run kept the first one's GPX and KML";
}

TEST_F(CliFixture, ConvertWriterChoice)
{
    WriteBytes(dir.path() / "ok.sbp", test::TrackRecordBytes(60));
    // Runs the builtin writer first, then GPSBabel over the same file names.
    const ProgramRun builtin = Kr29({"convert", "--writer", "builtin", "ok.sbp"});
    EXPECT_EQ(builtin.exitCode, 0) << builtin.output;
    EXPECT_NE(builtin.output.find("GPX and KML written by kr29: 0 s\n"), std::string::npos) << builtin.output;
    // Kept before the GPSBabel run overwrites ok.gpx.
    const std::string ours = ReadText(dir.path() / "ok.gpx");
    EXPECT_EQ(ReadTracks(ReadText(dir.path() / "ok.kml")).size(), 1u);

    const ProgramRun gpsbabel = Kr29({"convert", "--writer", "gpsbabel", "ok.sbp"});
    EXPECT_EQ(gpsbabel.exitCode, 0) << gpsbabel.output;
    EXPECT_NE(gpsbabel.output.find("GPSBabel writing ok.gpx and ok.kml"), std::string::npos) << gpsbabel.output;
    ExpectSameTracks(ReadTracks(ours), ReadTracks(ReadText(dir.path() / "ok.gpx")));

    const ProgramRun wrong = Kr29({"convert", "--writer", "nobody", "ok.sbp"});
    // An unknown writer name exits with 2, not the 1 of a failed conversion.
    EXPECT_EQ(wrong.exitCode, 2) << wrong.output;
}

TEST_F(CliFixture, TrackToRmcFindsTheImageInAnyLetterCase)
{
    // An image of 0xFF bytes with five points written kTrackAreaSize bytes in; the test expects
    // them in TRK_1_RMC.TXT.
    std::vector<std::uint8_t> image(kTrackImageSize, 0xFF);
    for (std::size_t i = 0; i < 5; ++i) {
        // Latitude steps 1000 units of 1e-7 degrees, that is 1e-4 degrees per point, starting from
        // 22.5.
        TrackPoint p{test::PackUnixTime(test::kTrackStart + static_cast<std::int64_t>(i)),
                     225000000 + static_cast<std::int32_t>(i) * 1000, 1140500000, 1050, 90, 20};
        EncodeTrackPoint(p, image.data() + kTrackAreaSize + i * kTrackPointSize);
    }
    // The image's name is upper case, and kr29 is run with no file argument.
    WriteBytes(dir.path() / "KR29_TRK_64KB.bin", image);
    const ProgramRun run = Kr29({"track-to-rmc"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "TRK To RMC conversion complete!\n");
    // Four text files appear, numbered 0 to 3, next to the image.
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"KR29_TRK_64KB.bin", "TRK_0_RMC.TXT", "TRK_1_RMC.TXT",
                                                             "TRK_2_RMC.TXT", "TRK_3_RMC.TXT"}));
    const std::string text = ReadText(dir.path() / "TRK_1_RMC.TXT");
    // Ten lines for the five points.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);

    // GPSBabel reads the text as five points at the image's places.
    const std::vector<GpxPoint> points = ReadBack("nmea", dir / "TRK_1_RMC.TXT");
    ASSERT_EQ(points.size(), 5u);
    // Each latitude is 22.5 plus 1e-4 per point, within 1e-6 degrees.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(points[i].lat, 22.5 + i * 1e-4, 1e-6);
}

TEST_F(CliFixture, TrackToRmcRefusesAWrongImage)
{
    // 65535 bytes, one less than 65536.
    WriteBytes(dir.path() / "short.bin", std::vector<std::uint8_t>(65535, 0xFF));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
    } const cases[] = {
        {"no image here", {"track-to-rmc"}, "import trk file(64K bin) failed!\n"},
        {"wrong size", {"track-to-rmc", "short.bin"}, "Import trk file(64K bin) file size error!\n"},
    };
    // Without an argument, short.bin is not taken as the image; named on the command line, its
    // size is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Kr29(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, c.output);
        // Neither run leaves any file but short.bin.
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"short.bin"});
    }
}

}  // namespace
}  // namespace kr29
