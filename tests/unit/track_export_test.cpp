// SPDX-License-Identifier: GPL-3.0-or-later
// SBP export: the NMEA and PLT text, the file rules, and the convert procedure's
// lines and messages (GPSBabel stood in for by a small script here; the real one
// is exercised by the integration tests).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "support/comma_locale.h"
#include "support/recording_frontend.h"
#include "track/nmea_text.h"
#include "convert/sbp_convert.h"
#include "base/whole_file.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::FilesIn;
using test::ReadText;
using test::TempDir;
using test::WriteBytes;

// The worked example: 2016-09-07 12:34:56.500, 22.5123456 N 114.0512347 E, 123.45 m.
SbpRecord ExampleRecord()
{
    // Each field holds the raw integer the record stores: latitude 225123456 times 1e-7 is
    // 22.5123456 degrees, altitude 12345 and course 12345 both print as 123.45, and hdop 7 prints
    // as 1.4 in $GPGGA.
    SbpRecord r;
    r.hdop = 7;
    r.satellites = 9;
    r.msec = 500;
    // This packed value is what PackDateTime(2016, 9, 7, 12, 34, 56) returns, as the format test
    // checks.
    r.utc = 0x324EC8B8;
    r.svidList = 0x0001A2C4;
    r.latitude = 225123456;
    r.longitude = 1140512347;
    r.altitude = 12345;
    // Speed 1000 prints as 19.44 in the $GPRMC speed field.
    r.speed = 1000;
    r.course = 12345;
    r.climbRate = -12;
    // A set break flag puts 1 in the third PLT column. Records without it get 0.
    r.flags = kSbpFlagBreak;
    r.bpm = 72;
    return r;
}

// Copies the worked example and lets the lambda change fields, so each case differs from it only
// in what it names.
template <typename Change>
SbpRecord Example(Change change)
{
    SbpRecord r = ExampleRecord();
    change(r);
    return r;
}

// The checksum is the XOR of the bytes after the '$'. It is appended as '*', two uppercase hex
// digits and CR LF.
TEST(AppendNmeaChecksum, XorsEverythingAfterTheDollar)
{
    std::string text = "junk$GPXXX,1";
    // Offset 4 is where the '$' sits, so "junk" stays in the text but is left out of the XOR.
    AppendNmeaChecksum(text, 4);
    EXPECT_EQ(text, "junk$GPXXX,1*52\r\n");
    std::string bare = "$";
    // With nothing after the '$', the XOR is 0, which gives *00.
    AppendNmeaChecksum(bare);
    EXPECT_EQ(bare, "$*00\r\n");
}

// Expected text computed apart from this code, checked against the worked example.
TEST(WriteNmeaBlock, SentencesByteForByte)
{
    // Minutes are the fraction times 60 with four decimals: 0.5123456 * 60 = 30.740736 gives
    // 2230.7407, and 0.0512347 * 60 = 3.074082 gives 11403.0741 with three degree digits. The date
    // field is day, month, year as 070916.
    const std::string exampleRmc = "$GPRMC,123456.500,A,2230.7407,N,11403.0741,E,19.44,123.45,070916,,*33\r\n";
    // The fix field is 1. Satellites take two digits, hdop one decimal, and altitude two decimals
    // followed by M.
    const std::string exampleGga = "$GPGGA,123456.500,2230.7407,N,11403.0741,E,1,09,1.4,123.45,M,,,,*32\r\n";
    // Worked cases: latitude 229999994 gives 59.999964 minutes, which prints 60.0000 while the
    // degrees stay 22. The altitude -50 prints -0.50 with its sign kept. msec 1500 prints .500
    // because only msec mod 1000 is written. Second 60 reaches the text unchanged.
    struct Case {
        const char* name;
        SbpRecord record;
        std::string text;
    } const cases[] = {
        {"worked example", ExampleRecord(), exampleRmc + exampleGga},
        {"altitude -1.50", Example([](SbpRecord& r) { r.altitude = -150; }),
         exampleRmc + "$GPGGA,123456.500,2230.7407,N,11403.0741,E,1,09,1.4,-1.50,M,,,,*1A\r\n"},
        {"altitude -0.50 keeps its sign", Example([](SbpRecord& r) { r.altitude = -50; }),
         exampleRmc + "$GPGGA,123456.500,2230.7407,N,11403.0741,E,1,09,1.4,-0.50,M,,,,*1B\r\n"},
        {"altitude -123.45", Example([](SbpRecord& r) { r.altitude = -12345; }),
         exampleRmc + "$GPGGA,123456.500,2230.7407,N,11403.0741,E,1,09,1.4,-123.45,M,,,,*1F\r\n"},
        {"half a degree south", Example([](SbpRecord& r) { r.latitude = -5000000; }),
         "$GPRMC,123456.500,A,0030.0000,S,11403.0741,E,19.44,123.45,070916,,*2A\r\n"
         "$GPGGA,123456.500,0030.0000,S,11403.0741,E,1,09,1.4,123.45,M,,,,*2B\r\n"},
        {"59.99996 minutes round to 60.0000 without carry", Example([](SbpRecord& r) { r.latitude = 229999994; }),
         "$GPRMC,123456.500,A,2260.0000,N,11403.0741,E,19.44,123.45,070916,,*32\r\n"
         "$GPGGA,123456.500,2260.0000,N,11403.0741,E,1,09,1.4,123.45,M,,,,*33\r\n"},
        {"west", Example([](SbpRecord& r) { r.longitude = -1140512347; }),
         "$GPRMC,123456.500,A,2230.7407,N,11403.0741,W,19.44,123.45,070916,,*21\r\n"
         "$GPGGA,123456.500,2230.7407,N,11403.0741,W,1,09,1.4,123.45,M,,,,*20\r\n"},
        {"second 60 is still written", Example([](SbpRecord& r) { r.utc = PackDateTime(2016, 9, 7, 12, 34, 60); }),
         "$GPRMC,123460.500,A,2230.7407,N,11403.0741,E,19.44,123.45,070916,,*36\r\n"
         "$GPGGA,123460.500,2230.7407,N,11403.0741,E,1,09,1.4,123.45,M,,,,*37\r\n"},
        {"milliseconds mod 1000", Example([](SbpRecord& r) { r.msec = 1500; }), exampleRmc + exampleGga},
        {"packed zero and empty fields", Example([](SbpRecord& r) {
             // A packed time of 0 decodes as year 255, month 12, day 0, so the date prints as
             // 001255. Zero hdop, satellites, speed, course and altitude print as 0.0, 00, 0.00,
             // 0.00 and 0.00.
             r.utc = 0;
             r.hdop = 0;
             r.satellites = 0;
             r.speed = 0;
             r.course = 0;
             r.altitude = 0;
         }),
         "$GPRMC,000000.500,A,2230.7407,N,11403.0741,E,0.00,0.00,001255,,*07\r\n"
         "$GPGGA,000000.500,2230.7407,N,11403.0741,E,1,00,0.0,0.00,M,,,,*38\r\n"},
    };
    // Each case is a one-record log. The text starts non-empty to show that WriteNmeaBlock
    // replaces it rather than appending, and the return value is the length of what it wrote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = test::LogBytes({c.record});
        std::string text = "left over";
        EXPECT_EQ(WriteNmeaBlock(bytes.data(), 1, text), c.text.size());
        EXPECT_EQ(text, c.text);
    }
}

TEST(WriteNmeaBlock, HeaderMarkNeedsAllThreeBytes)
{
    // Three identical records. The text is not cleared between the calls below, and each count
    // shows only that call's output.
    std::vector<std::uint8_t> bytes = test::LogBytes(std::vector<SbpRecord>(3, ExampleRecord()));
    std::string text;
    // Only bytes 2 and 3 of the first record carry the mark. Byte 6 is untouched, so all three
    // records are written as $GPRMC and $GPGGA pairs, which is 6 lines.
    bytes[2] = 0xA0;
    bytes[3] = 0xA2;
    WriteNmeaBlock(bytes.data(), 3, text);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << "A0 A2 without FD is a record";
    // With byte 6 set as well, the first record is a header mark and the block loses two records.
    // Only one pair is left, which is 2 lines. The large-file test below shows which two records
    // go.
    bytes[6] = 0xFD;
    WriteNmeaBlock(bytes.data(), 3, text);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // With a count of 1 and the mark still present, dropping two records would go below zero, so
    // nothing is written.
    WriteNmeaBlock(bytes.data(), 1, text);
    EXPECT_EQ(text, "") << "a count below 2 becomes 0";
}

TEST(WritePltBlock, LinesByteForByte)
{
    // Columns: latitude and longitude in degrees, %10.6f each, then the break flag, then altitude
    // in feet (123.45 m is 405). Next comes a day number, 42620 plus 45296 s / 86400 for 12:34:56,
    // which gives .5242593. Last come the date and time.
    struct Case {
        const char* name;
        SbpRecord record;
        std::string line;  // empty: the record is left out
    } const cases[] = {
        {"worked example, break set", ExampleRecord(),
         " 22.512346,114.051235, 1,     405,   42620.5242593, 07-Sep-2016, 12:34:56\r\n"},
        {"no break, south, west, below sea level", Example([](SbpRecord& r) {
             // With these flags the third column reads 0. Altitude -1.50 m is -4.92 ft and appears
             // as -4.
             r.flags = 0xF7;
             r.latitude = -5000000;
             r.longitude = -1140512347;
             r.altitude = -150;
         }),
         " -0.500000,-114.051235, 0,      -4,   42620.5242593, 07-Sep-2016, 12:34:56\r\n"},
        {"december of the year before", Example([](SbpRecord& r) { r.utc = 0x303F7EFB; }),
         " 22.512346,114.051235, 1,     405,   42369.9999884, 31-Dec-2015, 23:59:59\r\n"},
        {"29 February of a leap year", Example([](SbpRecord& r) { r.utc = PackDateTime(2016, 2, 29, 0, 0, 0); }),
         " 22.512346,114.051235, 1,     405,   42429.0000000, 29-Feb-2016, 00:00:00\r\n"},
        {"second 60", Example([](SbpRecord& r) { r.utc = PackDateTime(2016, 9, 7, 12, 34, 60); }), ""},
        {"day 0", Example([](SbpRecord& r) { r.utc = PackDateTime(2016, 9, 0, 12, 34, 56); }), ""},
        {"31 April", Example([](SbpRecord& r) { r.utc = PackDateTime(2016, 4, 31, 12, 34, 56); }), ""},
        {"29 February 2015", Example([](SbpRecord& r) { r.utc = PackDateTime(2015, 2, 29, 12, 34, 56); }), ""},
    };
    // Second 60, day 0, 31 April and 29 February 2015 all give an empty line. The PLT writer drops
    // such records and counts them in skipped, although the NMEA writer prints second 60.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = test::LogBytes({c.record});
        std::string text;
        std::uint32_t skipped = 0;
        // Passing false leaves out the header, so the text holds only the one record line, and the
        // return value is its length.
        EXPECT_EQ(WritePltBlock(bytes.data(), 1, text, false, &skipped), c.line.size());
        EXPECT_EQ(text, c.line);
        EXPECT_EQ(skipped, c.line.empty() ? 1u : 0u);
    }
}

TEST(WritePltBlock, ABadCalendarDateCostsOnlyItsOwnRecord)
{
    // Records 2 and 4 get dates that do not exist in the calendar. Records 0, 1 and 3 stay valid.
    std::vector<SbpRecord> records(5, ExampleRecord());
    records[2].utc = PackDateTime(2016, 4, 31, 12, 34, 56);
    records[4].utc = PackDateTime(2015, 2, 29, 12, 34, 56);
    const std::vector<std::uint8_t> bytes = test::LogBytes(records);
    std::string text;
    std::uint32_t skipped = 0;
    // The header is written once, then one line for each of the three good records. The two bad
    // ones are counted in skipped and do not disturb their neighbours.
    WritePltBlock(bytes.data(), 5, text, true, &skipped);
    const std::string line = " 22.512346,114.051235, 1,     405,   42620.5242593, 07-Sep-2016, 12:34:56\r\n";
    EXPECT_EQ(text, kPltHeader + line + line + line);
    EXPECT_EQ(skipped, 2u);
}

TEST(WritePltBlock, Header)
{
    std::string text;
    // With null data and a count of 0, only the header is written: 42 + 8 + 26 + 8 + 36 + 3 = 123
    // bytes on 6 lines.
    EXPECT_EQ(WritePltBlock(nullptr, 0, text, true), 123u);
    EXPECT_EQ(text,
              "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in feet,UTC \r\nTrack \r\n"
              "0,2,255,GPS Track 0 ,0,0,2,8421376\r\n0\r\n");
}

// The NMEA text of record i of the generated track, to find it in a file.
std::string NmeaPosition(std::size_t i)
{
    // Builds ",ddmm.mmmm,H,dddmm.mmmm,H,". The surrounding commas make it match only a whole
    // latitude and longitude pair, which occurs once in $GPRMC and once in $GPGGA.
    const SbpRecord r = test::TrackRecord(i);
    const NmeaCoordinate lat = ToNmeaCoordinate(r.latitude, 'N', 'S');
    const NmeaCoordinate lon = ToNmeaCoordinate(r.longitude, 'E', 'W');
    char text[64];
    test::InCLocale([&] {
        std::snprintf(text, sizeof text, ",%02d%s,%c,%03d%s,%c,", lat.degrees, lat.minutes, lat.hemisphere,
                      lon.degrees, lon.minutes, lon.hemisphere);
    });
    return text;
}

// Matches the start of a PLT line, such as " 22.512346,114.051235,".
std::string PltPosition(std::size_t i)
{
    const SbpRecord r = test::TrackRecord(i);
    char text[64];
    // %f follows the C library's numeric locale, so formatting in the C locale keeps '.' as the
    // decimal point, as in the file.
    test::InCLocale([&] { std::snprintf(text, sizeof text, "%10.6f,%10.6f,", r.latitude * 1e-7, r.longitude * 1e-7); });
    return text;
}

// The search resumes one character past each hit, so overlapping occurrences are counted too.
std::size_t CountOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // An empty result from the first find ends the loop at once, so a missing string counts 0.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Blocks hold 4096 records, so 10000 records fill blocks starting at records 0, 4096 and 8192.
TEST(WriteNmeaAndPltFiles, TenThousandRecordsGoInBlocksOf4096)
{
    TempDir dir;
    std::vector<std::uint8_t> bytes = test::TrackRecordBytes(10000);
    // The header mark of a block's first record shows where the blocks begin.
    for (std::size_t i : {4095, 4096, 8192}) {
        // Marks go on record 4095, the last record of block 0, and on records 4096 and 8192, the
        // first of blocks 1 and 2.
        bytes[i * kSbpRecordSize + 2] = 0xA0;
        bytes[i * kSbpRecordSize + 3] = 0xA2;
        bytes[i * kSbpRecordSize + 6] = 0xFD;
    }
    // Nonzero starting values show that the write overwrites all three figures rather than adding
    // to them.
    ConvertStatistics stats{7, 7, 7};
    std::vector<std::string> problems;
    ASSERT_TRUE(WriteNmeaAndPltFiles(bytes, dir / "t.NMEA", dir / "t.plt", stats, problems));
    EXPECT_TRUE(problems.empty());
    const std::string nmea = ReadText(dir.path() / "t.NMEA");
    const std::string plt = ReadText(dir.path() / "t.plt");

    // A mark drops records only at the start of a block. Records 4096, 4097, 8192 and 8193 go,
    // which leaves 10000 - 4 = 9996 of each sentence, while record 4095 keeps its place.
    EXPECT_EQ(CountOf(nmea, "$GPRMC"), 9996u);
    EXPECT_EQ(CountOf(nmea, "$GPGGA"), 9996u);
    // Each position that is kept appears twice, once in each sentence.
    for (std::size_t i : {0, 4094, 4095, 4098, 8191, 8194, 9999}) EXPECT_EQ(CountOf(nmea, NmeaPosition(i)), 2u) << i;
    for (std::size_t i : {4096, 4097, 8192, 8193}) EXPECT_EQ(CountOf(nmea, NmeaPosition(i)), 0u) << i;

    // The marked records have a bad time now; the two after each mark stay in the PLT file.
    EXPECT_EQ(plt.rfind(kPltHeader), 0u);
    // The PLT writer does not look at marks. The mark bytes make these three records' times read
    // as bad, so bad = 3, and the file holds 6 header lines plus 9997 records.
    EXPECT_EQ(stats.bad, 3u);
    EXPECT_EQ(CountOf(plt, "\r\n"), 6u + 10000u - 3u);
    // The records that follow a block-start mark are missing from the NMEA file but still present
    // in the PLT file.
    for (std::size_t i : {4097, 8193, 9999}) EXPECT_EQ(CountOf(plt, PltPosition(i)), 1u) << i;
    EXPECT_EQ(stats.total, 10000u);
    EXPECT_EQ(stats.noFix, 0u);
}

TEST(WriteNmeaAndPltFiles, HeaderAndLengthRules)
{
    const std::vector<std::uint8_t> three = test::TrackRecordBytes(3);
    // A 64-byte block with the mark only at bytes 2 and 3. Byte 6 is 0x55, not 0xFD, yet the whole
    // 64 bytes are skipped.
    std::vector<std::uint8_t> header(64, 0x55);
    header[2] = 0xA0;
    header[3] = 0xA2;
    std::vector<std::uint8_t> withHeader = header;
    withHeader.insert(withHeader.end(), three.begin(), three.end());
    std::vector<std::uint8_t> hundred = three;
    // 100 bytes hold three whole 32-byte records, and the 4 bytes left over are ignored.
    hundred.resize(100, 0x11);
    // A marked start on a file too short for its 64-byte header gives no records, not one record
    // from the 60 bytes.
    std::vector<std::uint8_t> shortHeader(header.begin(), header.begin() + 60);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::uint32_t records;
    } const cases[] = {
        {"100 bytes hold 3 records", hundred, 3},
        {"a 64-byte header is skipped whole", withHeader, 3},
        {"a header mark in a short file leaves nothing", shortHeader, 0},
        {"exactly the header", header, 0},
        {"one byte", {0x07}, 0},
        {"31 bytes", std::vector<std::uint8_t>(three.begin(), three.begin() + 31), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ConvertStatistics stats;
        std::vector<std::string> problems;
        ASSERT_TRUE(WriteNmeaAndPltFiles(c.data, dir / "t.NMEA", dir / "t.plt", stats, problems));
        EXPECT_EQ(stats.total, c.records);
        const std::string nmea = ReadText(dir.path() / "t.NMEA");
        const std::string plt = ReadText(dir.path() / "t.plt");
        EXPECT_EQ(CountOf(nmea, "$GPRMC"), c.records);
        // With no records, both files stay empty, and the PLT file does not even get its header.
        if (c.records == 0) {
            EXPECT_EQ(nmea, "");
            EXPECT_EQ(plt, "") << "no records, no header";
        } else {
            // Index 19 is just past "$GPRMC," (7), the 10-character hhmmss.sss time and ",A" (2).
            EXPECT_EQ(nmea.find(NmeaPosition(0)), 19u) << "the first record comes first";
            // 6 header lines, then one CR LF for each record.
            EXPECT_EQ(CountOf(plt, "\r\n"), 6u + c.records);
        }
    }
}

TEST(WriteNmeaAndPltFiles, CountsRecordsWithoutSatellitesAsNoFix)
{
    TempDir dir;
    std::vector<std::uint8_t> bytes = test::TrackRecordBytes(5);
    // Zeroing byte 1 of records 1 and 3 makes those two count as No Fix.
    bytes[1 * kSbpRecordSize + 1] = 0;
    bytes[3 * kSbpRecordSize + 1] = 0;
    ConvertStatistics stats;
    std::vector<std::string> problems;
    WriteNmeaAndPltFiles(bytes, dir / "t.NMEA", dir / "t.plt", stats, problems);
    // The text shows total, no fix and bad, in the same order as the ConvertStatistics
    // initialisers used here.
    EXPECT_EQ(StatisticsText(stats), "[Total:5,No Fix:2,Bad:0]");
}

TEST(WriteNmeaAndPltFiles, ReportsAFileThatCannotBeWritten)
{
    TempDir dir;
    // A directory at the PLT path makes opening that file fail.
    std::filesystem::create_directory(dir.path() / "t.plt");  // in the way of the PLT file
    ConvertStatistics stats;
    std::vector<std::string> problems;
    // The call still returns true. The PLT failure is put into problems, and the NMEA file is
    // written in full.
    EXPECT_TRUE(WriteNmeaAndPltFiles(test::TrackRecordBytes(3), dir / "t.NMEA", dir / "t.plt", stats, problems));
    ASSERT_EQ(problems.size(), 1u);
    // rfind with a start of 0 returning 0 means problems[0] begins with this text.
    EXPECT_EQ(problems[0].rfind("Cannot write " + (dir / "t.plt"), 0), 0u) << problems[0];
    EXPECT_EQ(CountOf(ReadText(dir.path() / "t.NMEA"), "$GPRMC"), 3u);
}

TEST(GpsbabelArguments, AreTheCommandLinesSplitIntoWords)
{
    // The command lines as the window once passed them to the system, with the
    // NMEA name as our file is really called.
    const std::string gpx = "gpsbabel -t -i nmea -f  \"track.NMEA\"  %s -o gpx -F   \"track.gpx\" ";
    const std::string kml =
        "gpsbabel -t -i nmea -f  \"track.NMEA\"  %s -o "
        "kml,lines=1,points=0,line_width=5,line_color=A00000A0,floating=0 -F   \"track.kml\" ";
    // Splits on single spaces and drops double quotes. That is enough here because none of these
    // names contains a space.
    const auto words = [](std::string line, bool split) {
        line.replace(line.find("%s"), 2, split ? " -x track,split=2h, " : "");
        std::vector<std::string> out;
        std::string word;
        for (char c : line + " ") {
            if (c == ' ') {
                if (!word.empty()) out.push_back(word);
                word.clear();
            } else if (c != '"') {
                word += c;
            }
        }
        return out;
    };
    // The command lines give 10 words without the split option and 12 with it, where -x and its
    // value come before -o.
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "no split");
        EXPECT_EQ(GpsbabelArguments("gpsbabel", GpsbabelOutput::Gpx, "track.NMEA", "track.gpx", split),
                  words(gpx, split));
        EXPECT_EQ(GpsbabelArguments("gpsbabel", GpsbabelOutput::Kml, "track.NMEA", "track.kml", split),
                  words(kml, split));
    }
}

TEST(GpsbabelArguments, KeepAnOddNameInOneArgument)
{
    // The name holds quotes, a semicolon, $(), backticks, & and single quotes. The test expects it
    // unchanged as one argument.
    const std::string base = "my \"odd\" name; $(rm -rf x) `y` & 'z'";
    const auto args = GpsbabelArguments("/opt/gpsbabel", GpsbabelOutput::Kml, base + ".NMEA", base + ".kml", true);
    // With the split option the arguments are the program, -t, -i, nmea, -f, the input, -x, its
    // value, -o, the format, -F and the output.
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ(args[0], "/opt/gpsbabel");
    EXPECT_EQ(args[5], base + ".NMEA");
    EXPECT_EQ(args[11], base + ".kml");
}

// A stand-in for GPSBabel: adds its arguments to args.txt and then behaves as
// the body says. The two runs go side by side, so each appends in one write.
std::string FakeGpsbabel(const TempDir& dir, const std::string& body)
{
    // The script writes its arguments one per line into a file named after its own process id. It
    // then appends that file to args.txt with a single cat, so the lines of the two concurrent
    // runs do not interleave.
    const std::string path = dir / "fake-gpsbabel";
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "args.") << "$$\"\ncat \"" << (dir / "args.")
                        << "$$\" >> \"" << (dir / "args.txt") << "\"\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Copies the -f file to the -F file, as far as the tests need a GPSBabel.
constexpr char kCopyingBody[] =
    "while [ $# -gt 0 ]; do case \"$1\" in -f) in=\"$2\";; -F) out=\"$2\";; esac; shift; done\n"
    "cp \"$in\" \"$out\"";
// The same, but only writes a line into the -F file.
constexpr char kTouchingBody[] =
    "while [ $# -gt 0 ]; do case \"$1\" in -F) out=\"$2\";; esac; shift; done\n"
    "echo written > \"$out\"";

// dir holds the SBP inputs, the fake program and args.txt. out receives the converted files.
struct ConvertFixture : ::testing::Test {
    TempDir dir;  // the SBP files, and the fake GPSBabel
    TempDir out;  // the output directory
    RecordingFrontend ui;
    ConvertStatistics stats;
    TrackExportOptions options;
    bool showStatistics = false;

    void SetUp() override
    {
        options.outputDirectory = out.path().string();
        // The default fake copies its input to its output, so the gpx and kml files show exactly
        // the NMEA text that GPSBabel was given.
        options.gpsbabelProgram = FakeGpsbabel(dir, kCopyingBody);
    }
    // stats and showStatistics are outputs of the conversion, and tests read them after each call.
    ConvertResult Convert(const std::string& name) { return ConvertLogFile(ui, name, options, stats, showStatistics); }
};

TEST_F(ConvertFixture, WritesFourFilesAndTheStatistics)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(20));
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Converted);
    // On success there are two progress lines: the start line and the line naming the generated
    // files.
    EXPECT_EQ(ui.progress, (std::vector<std::string>{"converting...", "ride.kml(plt,nmea,gpx) files generated"}));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.cursor, Cursor::Arrow);
    EXPECT_TRUE(showStatistics);
    EXPECT_EQ(StatisticsText(stats), "[Total:20,No Fix:0,Bad:0]");
    EXPECT_EQ(FilesIn(out.path()), (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt"}));
    // GPSBabel read the records with $GPGGA first; the NMEA file keeps $GPRMC first.
    std::string ggaFirst;
    // The program is given a GGA-first NMEA text rather than the .NMEA file, which begins with
    // $GPRMC. Because the fake copies its input, the gpx file equals that text.
    WriteGgaFirstNmeaText(test::TrackRecordBytes(20), [&](std::string_view text) { ggaFirst += text; });
    EXPECT_EQ(ReadText(out.path() / "ride.gpx"), ggaFirst);
    EXPECT_EQ(ReadText(out.path() / "ride.NMEA").rfind("$GPRMC,", 0), 0u);
}

TEST_F(ConvertFixture, RefusedInputWritesNothing)
{
    WriteBytes(dir.path() / "track.SBP", test::TrackRecordBytes(3));
    WriteBytes(dir.path() / "empty.sbp", {});
    // Preset figures. Each refused input must leave them unchanged.
    stats = {5, 1, 2};
    struct Case {
        const char* name;
        std::string file;
        std::string message;
        bool showsStatistics;
    } const cases[] = {
        {"missing file", dir / "gone.sbp", dir / "gone.sbp" + " not found!", true},
        {"uppercase extension", dir / "track.SBP", "Wrong .SBP file Error", false},
        {"empty file", dir / "empty.sbp", " Failed to generate KML file!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        // A missing file and an empty file report their failure and still set showStatistics. An
        // uppercase .SBP is refused without setting it.
        EXPECT_EQ(Convert(c.file), ConvertResult::Failed);
        EXPECT_EQ(ui.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(showStatistics, c.showsStatistics);
        EXPECT_EQ(StatisticsText(stats), "[Total:5,No Fix:1,Bad:2]") << "last loaded file's figures stay";
        EXPECT_EQ(ui.cursor, Cursor::Arrow);
        EXPECT_TRUE(FilesIn(out.path()).empty());
    }
    // args.txt is created only by the fake program, so its absence shows that no input got as far
    // as GPSBabel.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "args.txt")) << "GPSBabel was started";

    ui.Clear();
    // When the file comes from the chooser, a missing file is reported with a different message.
    EXPECT_EQ(ConvertChosenLogFile(ui, dir / "gone.sbp", options, stats, showStatistics), ConvertResult::Failed);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"File not exist!"});
}

TEST_F(ConvertFixture, ShortFileGivesEmptyFiles)
{
    // Files of 1 and 31 bytes hold no whole record. Unlike the empty file above, they convert,
    // reset the figures to zero and leave both text files empty.
    for (std::size_t length : {1, 31}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> bytes = test::TrackRecordBytes(1);
        bytes.resize(length);
        WriteBytes(dir.path() / "short", bytes);  // no extension is accepted
        stats = {5, 1, 2};
        EXPECT_EQ(Convert(dir / "short"), ConvertResult::Converted);
        EXPECT_EQ(StatisticsText(stats), "[Total:0,No Fix:0,Bad:0]");
        EXPECT_EQ(ReadText(out.path() / "short.NMEA"), "");
        EXPECT_EQ(ReadText(out.path() / "short.plt"), "");
    }
}

TEST_F(ConvertFixture, OddFileNameReachesGpsbabelAsOneArgument)
{
    // Each shell construct would create a file named pwned if any shell parsed the name.
    const std::string base = "my \"odd\" name; $(touch pwned) `touch pwned` & 'z'";
    WriteBytes(dir.path() / (base + ".sbp"), test::TrackRecordBytes(4));
    EXPECT_EQ(Convert(dir / (base + ".sbp")), ConvertResult::Converted) << (ui.messages.empty() ? "" : ui.messages[0]);
    EXPECT_EQ(FilesIn(out.path()),
              (std::vector<std::string>{base + ".NMEA", base + ".gpx", base + ".kml", base + ".plt"}));
    const std::string args = ReadText(dir.path() / "args.txt");
    // args.txt has one argument per line. Each -f is followed by a name with no directory that
    // starts with base + ".NMEA" and carries a further suffix, which is why the pattern ends in a
    // dot. The two runs give 2 hits.
    EXPECT_EQ(CountOf(args, "\n-f\n" + base + ".NMEA."), 2u) << args;
    EXPECT_EQ(CountOf(args, "\n-F\n" + base + ".gpx."), 1u) << args;
    EXPECT_EQ(CountOf(args, "\n-F\n" + base + ".kml."), 1u) << args;
    // No pwned file in either directory means no part of the name was executed.
    EXPECT_FALSE(std::filesystem::exists(out.path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST_F(ConvertFixture, SplitOptionReachesBothRuns)
{
    WriteBytes(dir.path() / "a.sbp", test::TrackRecordBytes(2));
    options.splitTrack = true;
    EXPECT_EQ(Convert(dir / "a.sbp"), ConvertResult::Converted);
    // Each run gets -x and track,split=2h, just before -o, so the pattern is counted twice.
    EXPECT_EQ(CountOf(ReadText(dir.path() / "args.txt"), "\n-x\ntrack,split=2h,\n-o\n"), 2u);
}

TEST_F(ConvertFixture, WithoutGpsbabelWeWriteGpxAndKml)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(3));
    struct Case {
        const char* name;
        GpxKmlWriter writer;
        std::string program;
        std::string activity;
    } const cases[] = {
        {"GPSBabel missing", GpxKmlWriter::Auto, dir / "no-gpsbabel-here",
         "GPX and KML written by kr29 (GPSBabel not found) 0 s"},
        {"ours asked for", GpxKmlWriter::Builtin, options.gpsbabelProgram, "GPX and KML written by kr29 0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        // Auto falls back to the built-in writer when the program path does not exist. Builtin
        // never uses the program, even though a working one is set.
        options.writer = c.writer;
        options.gpsbabelProgram = c.program;
        EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Converted);
        EXPECT_EQ(ui.progress, (std::vector<std::string>{"converting...", "ride.kml(plt,nmea,gpx) files generated"}));
        EXPECT_TRUE(ui.messages.empty());
        // The activity line names the writer and the elapsed seconds, then is cleared with an
        // empty entry.
        EXPECT_EQ(ui.activity, (std::vector<std::string>{c.activity, ""}));
        EXPECT_EQ(FilesIn(out.path()), (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt"}));
        // Three records give three track points in one line string.
        EXPECT_EQ(CountOf(ReadText(out.path() / "ride.gpx"), "<trkpt "), 3u);
        EXPECT_EQ(CountOf(ReadText(out.path() / "ride.kml"), "<LineString>"), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "args.txt")) << "GPSBabel was started";
}

TEST_F(ConvertFixture, MissingGpsbabelIsReportedWhenAskedForAndNmeaAndPltStay)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(3));
    options.gpsbabelProgram = dir / "no-gpsbabel-here";
    options.writer = GpxKmlWriter::Gpsbabel;
    // If GPSBabel alone is asked for and missing, the conversion fails. The NMEA and PLT files
    // stay, and the figures are counted.
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Failed);
    EXPECT_EQ(ui.progress, std::vector<std::string>{"converting..."});
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0],
              "GPSBabel (" + (dir / "no-gpsbabel-here") + ") not found: ride.gpx and ride.kml not generated");
    EXPECT_EQ(FilesIn(out.path()), (std::vector<std::string>{"ride.NMEA", "ride.plt"}));
    EXPECT_EQ(StatisticsText(stats), "[Total:3,No Fix:0,Bad:0]");
}

TEST_F(ConvertFixture, FailingGpsbabelIsReported)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(3));
    options.writer = GpxKmlWriter::Gpsbabel;  // GPSBabel only: auto would write the files itself instead
    // The fake prints to stderr and exits 3. Both the status and the stderr text appear in the
    // report.
    options.gpsbabelProgram = FakeGpsbabel(dir, "echo 'nmea: something is wrong' >&2; exit 3");
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Failed);
    // The failures of both runs are joined by a newline into one message.
    EXPECT_EQ(ui.messages, std::vector<std::string>{
                               "GPSBabel did not generate ride.gpx: exit status 3 (nmea: something is wrong)\n"
                               "GPSBabel did not generate ride.kml: exit status 3 (nmea: something is wrong)"});
    EXPECT_EQ(ui.progress, std::vector<std::string>{"converting..."});
}

TEST_F(ConvertFixture, GpsbabelThatWritesNothingIsReported)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(3));
    options.writer = GpxKmlWriter::Gpsbabel;  // GPSBabel only: auto would write the files itself instead
    // An exit status of 0 with no output file is still a failure for each run.
    options.gpsbabelProgram = FakeGpsbabel(dir, "exit 0");
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Failed);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"GPSBabel did not generate ride.gpx\n"
                                                    "GPSBabel did not generate ride.kml"});
}

// A run that makes nothing is a failure, and the files of the run before stay
// as they were, with no temporary beside them.
TEST_F(ConvertFixture, OutputsOfAnEarlierRunNeverPassForThisRunsOnes)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(3));
    // GPSBabel ends well but writes nothing, and the KML would be opened.
    options.gpsbabelProgram = FakeGpsbabel(dir, "exit 0");
    options.openKml = true;
    options.writer = GpxKmlWriter::Gpsbabel;
    // The first pass uses the fake that writes nothing. The second points at a program path that
    // does not exist.
    for (const char* missing : {"", "no-gpsbabel-here"}) {
        SCOPED_TRACE(*missing ? "GPSBabel missing" : "GPSBabel writes nothing");
        if (*missing) options.gpsbabelProgram = dir / missing;
        // Old contents that must survive the failed run unchanged.
        std::ofstream(out.path() / "ride.gpx") << "old gpx";
        std::ofstream(out.path() / "ride.kml") << "old kml";
        ui.Clear();
        EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Failed);
        EXPECT_EQ(ui.progress, std::vector<std::string>{"converting..."}) << "no \"files generated\" line";
        // openKml is set, but with no new KML nothing is opened, so the only message is the
        // failure.
        ASSERT_EQ(ui.messages.size(), 1u) << "nothing opened, so no message about opening";
        EXPECT_NE(ui.messages[0].find("ride.kml"), std::string::npos) << ui.messages[0];
        // Only the four expected names are present, so no leftover temporary file sits beside
        // them.
        EXPECT_EQ(FilesIn(out.path()), (std::vector<std::string>{"ride.NMEA", "ride.gpx", "ride.kml", "ride.plt"}));
        EXPECT_EQ(ReadText(out.path() / "ride.gpx"), "old gpx");
        EXPECT_EQ(ReadText(out.path() / "ride.kml"), "old kml");
    }
}

TEST_F(ConvertFixture, GpxAndKmlRunsOverlapAndTheWaitSaysWhatRuns)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(3));
    // Each run marks its start and waits for the other's mark: run one after
    // the other, the first would give up (exit 7) and its file be missing.
    options.gpsbabelProgram = FakeGpsbabel(
        dir, std::string(kCopyingBody) + " && case \"$out\" in *.gpx.*) : > gpx.started;; *) : > kml.started;; esac\n"
                                         "i=0; while [ ! -e gpx.started ] || [ ! -e kml.started ]; do\n"
                                         "  i=$((i+1)); [ $i -gt 200 ] && exit 7; sleep 0.05; done");
    // The fake writes its marker in the working directory after copying, then polls for the other
    // marker up to 200 times at 0.05 s, about 10 s, before exiting 7. Both must therefore run at
    // once from the same directory.
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Converted) << (ui.messages.empty() ? "" : ui.messages[0]);
    ASSERT_GE(ui.activity.size(), 2u);
    EXPECT_EQ(ui.activity.front(), "GPSBabel writing ride.gpx and ride.kml 0 s");
    EXPECT_EQ(ui.activity.back(), "") << "the activity ends";
    // pumps counts how often the window was serviced during the wait.
    EXPECT_GT(ui.pumps, 0) << "the window is kept alive while waiting";
}

TEST_F(ConvertFixture, HungGpsbabelIsStoppedAtTheTimeLimit)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(3));
    options.writer = GpxKmlWriter::Gpsbabel;  // GPSBabel only: auto would write the files itself instead
    // exec makes sleep the process that was started, so stopping that process ends the sleep.
    options.gpsbabelProgram = FakeGpsbabel(dir, "exec sleep 30");
    // A 300 ms limit against a 30 s sleep ensures the limit is what ends the run.
    options.gpsbabelTimeoutMs = 300;
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Failed);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("ride.gpx: it did not finish within"), std::string::npos) << ui.messages[0];
    EXPECT_GT(ui.pumps, 0) << "the window is kept alive while waiting";
}

TEST_F(ConvertFixture, FileOver8MiBConvertsItsFirst8MiBAndSaysSo)
{
    // Ten records more than the 8 MiB limit holds.
    std::vector<std::uint8_t> bytes = test::TrackRecordBytes(kWholeFileLimit / kSbpRecordSize + 10);
    WriteBytes(dir.path() / "big.sbp", bytes);
    // The fake only writes a line, so the large NMEA text is not copied.
    options.gpsbabelProgram = FakeGpsbabel(dir, kTouchingBody);
    EXPECT_EQ(Convert(dir / "big.sbp"), ConvertResult::Converted) << (ui.messages.empty() ? "" : ui.messages[0]);
    // 8388608 / 32 = 262144 records fit within the limit.
    EXPECT_EQ(stats.total, 262144u);
    ASSERT_EQ(ui.progress.size(), 3u);
    // The truncation note is the middle of the three progress lines.
    EXPECT_EQ(ui.progress[1],
              dir / "big.sbp" + " is longer than 8388608 bytes: only its first 8388608 bytes are converted");
    EXPECT_EQ(CountOf(ReadText(out.path() / "big.NMEA"), "$GPRMC"), 262144u);
}

TEST_F(ConvertFixture, OpensTheKmlWhenAsked)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(2));
    options.openKml = true;
    // With PATH cut, only shell builtins can run, and cp would not be found. The fake uses only
    // case, shift and echo.
    options.gpsbabelProgram = FakeGpsbabel(dir, kTouchingBody);  // shell builtins only: PATH is cut below
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    // No opener at all, then one that notes what it was given.
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Converted);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Cannot open " + (out / "ride.kml") + ": no program to open it with"});

    std::filesystem::create_directory(dir.path() / "bin");
    const std::string opener = dir / "bin/xdg-open";
    // The opener writes to a temporary file and then renames it, so the polling below never sees a
    // half-written file.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "opened.tmp") << "\"\nmv \""
                          << (dir / "opened.tmp") << "\" \"" << (dir / "opened") << "\"\n";
    ::chmod(opener.c_str(), 0755);
    ::setenv("PATH", ((dir / "bin") + ":" + saved).c_str(), 1);
    ui.Clear();
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Converted);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(ui.messages.empty());
    // The opener runs on its own and may finish after Convert returns, so the test polls for up to
    // 500 × 10 ms.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.path() / "opened"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadText(dir.path() / "opened"), out / "ride.kml");
}

TEST_F(ConvertFixture, ExistingOutputIsReplaced)
{
    WriteBytes(dir.path() / "ride.sbp", test::TrackRecordBytes(2));
    // 100000 characters of old content. Any of it left after the short new output would show up as
    // "xx".
    std::ofstream(out.path() / "ride.NMEA") << std::string(100000, 'x');
    std::ofstream(out.path() / "ride.plt") << std::string(100000, 'x');
    EXPECT_EQ(Convert(dir / "ride.sbp"), ConvertResult::Converted);
    // No "xx" left means the file was truncated, not written over in place.
    EXPECT_EQ(ReadText(out.path() / "ride.NMEA").find("xx"), std::string::npos);
    EXPECT_EQ(ReadText(out.path() / "ride.plt").find("xx"), std::string::npos);
}

}  // namespace
}  // namespace kr29
