// SPDX-License-Identifier: GPL-3.0-or-later
// The NMEA and PLT writers format their numbers by hand for speed. These tests
// hold them to the text of the earlier snprintf-based writers, kept below as
// they were and run in the "C" locale, on a table of edge values, on whole
// ranges of some fields (also with the process in a comma locale, as the
// window runs), and on a large random SBP file written to disk the way Convert
// writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>

#include "track/nmea_text.h"
#include "track/sbp_record.h"
#include "convert/sbp_convert.h"
#include "support/comma_locale.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

// ---- The earlier writers, unchanged apart from their namespace (and one call
// qualified with it) ----
namespace reference {

void AppendNmeaChecksum(std::string& text, std::size_t start = 0)
{
    std::uint8_t sum = 0;
    for (std::size_t i = start + 1; i < text.size(); ++i) sum ^= static_cast<std::uint8_t>(text[i]);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    text.append(tail);
}

void AppendNmeaSentence(std::string& text, const char* sentence)
{
    const std::size_t start = text.size();
    text.append(sentence);
    AppendNmeaChecksum(text, start);
}

NmeaCoordinate ToNmeaCoordinate(std::int32_t value, char positive, char negative)
{
    NmeaCoordinate c;
    const double degrees = static_cast<double>(value) * 1e-7;
    const double whole = std::trunc(degrees);
    c.degrees = static_cast<int>(std::fabs(whole));
    std::snprintf(c.minutes, sizeof c.minutes, "%07.4f", std::fabs((degrees - whole) * 60.0));
    c.hemisphere = value >= 0 ? positive : negative;
    return c;
}

std::string NmeaDateText(const DateTimeParts& parts)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", parts.day, parts.month, parts.year % 100);
    return text;
}

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool StartsWithHeaderMark(const std::uint8_t* bytes) { return bytes[2] == 0xA0 && bytes[3] == 0xA2; }

void FormatAltitude(std::int32_t centimetres, char* out, std::size_t size)
{
    const std::int64_t cm = centimetres;
    const std::int64_t magnitude = cm < 0 ? -cm : cm;
    std::snprintf(out, size, "%s%lld.%02lld", cm < 0 ? "-" : "", static_cast<long long>(magnitude / 100),
                  static_cast<long long>(magnitude % 100));
}

bool SerialDay(int fullYear, unsigned monthNumber, unsigned dayOfMonth, long& days)
{
    using namespace std::chrono;
    const year_month_day date{year{fullYear}, month{monthNumber}, day{dayOfMonth}};
    if (!date.ok()) return false;
    days = static_cast<long>((sys_days{date} - sys_days{year{1899} / December / 30}).count());
    return true;
}

std::size_t WriteNmeaBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text)
{
    text.clear();
    if (count > 0 && firstRecord[6] == 0xFD && StartsWithHeaderMark(firstRecord)) {
        firstRecord += 2 * kSbpRecordSize;
        count = count < 2 ? 0 : count - 2;
    }
    char sentence[256];
    char altitude[32];
    for (std::size_t i = 0; i < count; ++i) {
        const SbpRecord r = DecodeSbpRecord(firstRecord + i * kSbpRecordSize);
        DateTimeParts t;
        DecodePackedDateTime(r.utc, t);
        const NmeaCoordinate lat = ToNmeaCoordinate(r.latitude, 'N', 'S');
        const NmeaCoordinate lon = ToNmeaCoordinate(r.longitude, 'E', 'W');
        const int msec = r.msec % 1000;

        char speed[32];
        std::snprintf(speed, sizeof speed, "%.2f", r.speed * 36 * kKnotsPer36CmPerSecond);
        char course[16];
        std::snprintf(course, sizeof course, "%d.%02d", r.course / 100, r.course % 100);
        std::snprintf(sentence, sizeof sentence, "$GPRMC,%02d%02d%02d.%03d,%c,%02d%s,%c,%03d%s,%c,%s,%s,%s,,",
                      t.hour, t.minute, t.second, msec, 'A', lat.degrees, lat.minutes, lat.hemisphere,
                      lon.degrees, lon.minutes, lon.hemisphere, speed, course, reference::NmeaDateText(t).c_str());
        AppendNmeaSentence(text, sentence);

        char hdop[16];
        std::snprintf(hdop, sizeof hdop, "%d.%0d", r.hdop / 5, (r.hdop % 5) * 2);
        FormatAltitude(r.altitude, altitude, sizeof altitude);
        std::snprintf(sentence, sizeof sentence, "$GPGGA,%02d%02d%02d.%03d,%02d%s,%c,%03d%s,%c,1,%02d,%s,%s,M,,,,",
                      t.hour, t.minute, t.second, msec, lat.degrees, lat.minutes, lat.hemisphere, lon.degrees,
                      lon.minutes, lon.hemisphere, r.satellites, hdop, altitude);
        AppendNmeaSentence(text, sentence);
    }
    return text.size();
}

std::size_t WritePltBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text, bool withHeader,
                          std::uint32_t* skipped = nullptr)
{
    text.clear();
    if (withHeader) text.append(kPltHeader);
    char line[256];
    for (std::size_t i = 0; i < count; ++i) {
        const SbpRecord r = DecodeSbpRecord(firstRecord + i * kSbpRecordSize);
        DateTimeParts t;
        long days = 0;
        if (DecodePackedDateTime(r.utc, t) != kDateTimeValid || !SerialDay(2000 + t.year, t.month, t.day, days)) {
            if (skipped) ++*skipped;
            continue;
        }
        const double serial = static_cast<double>(days) + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
        const int feet = static_cast<int>(r.altitude * 0.03280839 + 0.5);
        std::snprintf(line, sizeof line, "%10.6f,%10.6f,%2d,%8d, %15.7f, %02d-%s-%02d, %02d:%02d:%02d\r\n",
                      r.latitude * 1e-7, r.longitude * 1e-7, (r.flags & kSbpFlagBreak) ? 1 : 0, feet, serial,
                      t.day, kMonthNames[t.month - 1], 2000 + t.year, t.hour, t.minute, t.second);
        text.append(line);
    }
    return text.size();
}

}  // namespace reference
// ---- end of the earlier writers ----

// Both writers over all the records as one block, against the earlier text;
// on a difference the first record that differs is named.
void ExpectSameText(const std::vector<SbpRecord>& records)
{
    const std::vector<std::uint8_t> bytes = test::LogBytes(records);
    std::string nmea, expectedNmea, plt, expectedPlt;
    std::uint32_t skipped = 0;
    std::uint32_t expectedSkipped = 0;
    // The earlier writers' printf wrote a point in the "C" locale, as the
    // files must hold, whatever locale the process is in.
    test::InCLocale([&] {
        reference::WriteNmeaBlock(bytes.data(), records.size(), expectedNmea);
        reference::WritePltBlock(bytes.data(), records.size(), expectedPlt, true, &expectedSkipped);
    });
    EXPECT_EQ(WriteNmeaBlock(bytes.data(), records.size(), nmea), expectedNmea.size());
    EXPECT_EQ(WritePltBlock(bytes.data(), records.size(), plt, true, &skipped), expectedPlt.size());
    EXPECT_EQ(skipped, expectedSkipped);
    if (nmea == expectedNmea && plt == expectedPlt) return;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint8_t* record = bytes.data() + i * kSbpRecordSize;
        test::InCLocale([&] {
            reference::WriteNmeaBlock(record, 1, expectedNmea);
            reference::WritePltBlock(record, 1, expectedPlt, false);
        });
        WriteNmeaBlock(record, 1, nmea);
        WritePltBlock(record, 1, plt, false);
        if (nmea != expectedNmea || plt != expectedPlt) {
            ADD_FAILURE() << "record " << i << " gives\n" << nmea << plt << "instead of\n" << expectedNmea << expectedPlt;
            return;
        }
    }
}

// A record with a valid date, so that it gives a PLT line as well.
SbpRecord Plain()
{
    SbpRecord r;
    r.hdop = 7;
    r.satellites = 9;
    r.msec = 500;
    r.utc = PackDateTime(2016, 9, 7, 12, 34, 56);
    r.latitude = 225123456;
    r.longitude = 1140512347;
    r.altitude = 12345;
    r.speed = 1000;
    r.course = 12345;
    r.flags = kSbpFlagBreak;
    return r;
}

std::vector<SbpRecord> EdgeValueRecords()
{
    // Coordinates: zero and its neighbours, ties of the sixth decimal (…5) and of
    // the minutes' fourth (…25 and …75 mod 50), 59.99996 minutes, whole degrees,
    // the poles and the date line, and the int32 ends.
    const std::int32_t coordinates[] = {0,          1,          -1,         5,          -5,         15,
                                        25,         -25,        75,         -75,        50,         999999,
                                        9999993,    -9999993,   9999994,    9999999,    -9999999,   10000000,
                                        -10000000,  225123456,  229999994,  5000000,    -5000000,   899999995,
                                        -899999995, 900000000,  -900000000, 1800000000, -1800000000, 1799999999,
                                        INT32_MAX,  INT32_MIN,  INT32_MAX - 5, INT32_MIN + 5, 123456785, -123456785};
    const std::int32_t altitudes[] = {0, 1, -1, 49, -50, -150, 99, 100, -12345, 1524, -1524, 15239,
                                      INT32_MAX, INT32_MIN, INT32_MIN + 1};
    const std::uint16_t courses[] = {0, 1, 99, 100, 35999, 36000, 65535};
    const std::uint8_t hdops[] = {0, 1, 4, 5, 9, 49, 50, 255};
    const std::uint8_t satellites[] = {0, 9, 10, 99, 100, 255};
    const std::uint16_t msecs[] = {0, 1, 999, 1000, 1999, 65535};
    const PackedDateTime times[] = {0,
                                    0xFFFFFFFF,
                                    PackDateTime(2000, 1, 1, 0, 0, 0),
                                    PackDateTime(2016, 2, 29, 23, 59, 59),
                                    PackDateTime(2016, 12, 31, 23, 59, 59),  // December: month 0 of the next year
                                    PackDateTime(2085, 4, 30, 12, 0, 0),
                                    PackDateTime(2016, 9, 7, 24, 0, 0),   // no PLT line
                                    PackDateTime(2016, 9, 31, 12, 0, 0),  // no calendar date
                                    PackDateTime(2016, 9, 7, 12, 63, 63)};
    const std::uint8_t flags[] = {0, kSbpFlagBreak, 0xFF, 0xF7};

    std::vector<SbpRecord> records;
    for (std::int32_t lat : coordinates) {
        const std::int32_t negated = lat == INT32_MIN ? lat : -lat;  // INT32_MIN has no negative
        for (std::int32_t lon : {coordinates[0], lat, negated}) {
            SbpRecord r = Plain();
            r.latitude = lat;
            r.longitude = lon;
            records.push_back(r);
        }
    }
    auto vary = [&records](const auto& values, auto set) {
        for (auto value : values) {
            SbpRecord r = Plain();
            set(r, value);
            records.push_back(r);
        }
    };
    vary(altitudes, [](SbpRecord& r, std::int32_t v) { r.altitude = v; });
    vary(courses, [](SbpRecord& r, std::uint16_t v) { r.course = v; });
    vary(hdops, [](SbpRecord& r, std::uint8_t v) { r.hdop = v; });
    vary(satellites, [](SbpRecord& r, std::uint8_t v) { r.satellites = v; });
    vary(msecs, [](SbpRecord& r, std::uint16_t v) { r.msec = v; });
    vary(times, [](SbpRecord& r, PackedDateTime v) { r.utc = v; });
    vary(flags, [](SbpRecord& r, std::uint8_t v) { r.flags = v; });
    return records;
}

TEST(TrackTextAgainstReference, EdgeValues) { ExpectSameText(EdgeValueRecords()); }

// Fields whose every value is cheap to try: all speeds (the knots' rounding),
// every second of a day (the serial date's seventh decimal), every year and
// month the packed date can hold, and a sweep of coordinates.
std::vector<SbpRecord> WholeRangeRecords()
{
    std::vector<SbpRecord> records;
    for (int speed = 0; speed <= 65535; ++speed) {
        SbpRecord r = Plain();
        r.speed = static_cast<std::uint16_t>(speed);
        records.push_back(r);
    }
    for (int second = 0; second < 86400; ++second) {
        SbpRecord r = Plain();
        r.utc = PackDateTime(2016, 9, 7, second / 3600, second / 60 % 60, second % 60);
        records.push_back(r);
    }
    for (std::uint32_t n = 0; n < 1024; ++n) {
        SbpRecord r = Plain();
        r.utc = (n << 22) | (28u << 17) | (23u << 12) | (59u << 6) | 59u;
        records.push_back(r);
    }
    for (std::int32_t v = -100000; v <= 100000; v += 7) {
        SbpRecord r = Plain();
        r.latitude = v;
        r.longitude = 1799900000 + v;
        records.push_back(r);
    }
    return records;
}

TEST(TrackTextAgainstReference, WholeRanges) { ExpectSameText(WholeRangeRecords()); }

// The window runs in the user's locale: the files must not change with it.
// (Every PLT latitude and minute at a tie of its last decimal took a comma.)
TEST(TrackTextAgainstReference, SameTextInACommaLocale)
{
    const test::CommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "no German locale to test with";
    ExpectSameText(EdgeValueRecords());
    ExpectSameText(WholeRangeRecords());
    std::mt19937 random(29);
    std::vector<SbpRecord> records;
    for (int i = 0; i < 100000; ++i) {
        SbpRecord r = Plain();
        r.latitude = static_cast<std::int32_t>(random() % 1800000001) - 900000000;
        r.longitude = static_cast<std::int32_t>(random());
        records.push_back(r);
    }
    ExpectSameText(records);
}

// Random records: half of them any 32 bytes at all, half with a valid date and
// any coordinates, so that the PLT file is mostly lines.
std::vector<std::uint8_t> RandomLog(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count * kSbpRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* record = bytes.data() + i * kSbpRecordSize;
        for (std::size_t k = 0; k < kSbpRecordSize; k += 4) WriteLe32(record + k, random());
        if (i % 2 == 0) {
            const std::uint32_t day = random() % 28 + 1;
            const std::uint32_t month = random() % 12 + 1;
            const std::uint32_t year = 2000 + random() % 85;
            WriteLe32(record + 4, PackDateTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                                               static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                                               static_cast<int>(random() % 60)));
        }
    }
    // A block that starts with the header mark loses its first two records in the NMEA text.
    std::uint8_t* blockStart = bytes.data() + 3 * kExportBlockRecords * kSbpRecordSize;
    blockStart[2] = 0xA0;
    blockStart[3] = 0xA2;
    blockStart[6] = 0xFD;
    return bytes;
}

TEST(TrackTextAgainstReference, LargeRandomFileWrittenToDisk)
{
    constexpr std::size_t kRecords = 150000;  // 37 blocks, the last one short
    const std::vector<std::uint8_t> log = RandomLog(kRecords, 20260916);
    test::TempDir dir;

    std::string expectedNmea;
    std::string expectedPlt;
    std::uint32_t expectedBad = 0;
    std::string text;
    test::InCLocale([&] {
        for (std::size_t first = 0; first < kRecords; first += kExportBlockRecords) {
            const std::size_t count = std::min(kExportBlockRecords, kRecords - first);
            reference::WriteNmeaBlock(log.data() + first * kSbpRecordSize, count, text);
            expectedNmea += text;
        }
        for (std::size_t first = 0; first < kRecords; first += kExportBlockRecords) {
            const std::size_t count = std::min(kExportBlockRecords, kRecords - first);
            reference::WritePltBlock(log.data() + first * kSbpRecordSize, count, text, first == 0, &expectedBad);
            expectedPlt += text;
        }
    });

    ConvertStatistics statistics;
    std::vector<std::string> problems;
    ASSERT_TRUE(
        WriteNmeaAndPltFiles(log, dir / "log.NMEA", dir / "log.plt", statistics, problems));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(statistics.total, kRecords);
    EXPECT_EQ(statistics.bad, expectedBad);
    EXPECT_GT(expectedBad, 0u);
    const std::string nmea = test::ReadText(dir.path() / "log.NMEA");
    const std::string plt = test::ReadText(dir.path() / "log.plt");
    ASSERT_EQ(nmea.size(), expectedNmea.size());
    EXPECT_TRUE(nmea == expectedNmea) << "the NMEA files differ";
    ASSERT_EQ(plt.size(), expectedPlt.size());
    EXPECT_TRUE(plt == expectedPlt) << "the PLT files differ";
}

TEST(TrackTextAgainstReference, NmeaCoordinates)
{
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        const auto value = static_cast<std::int32_t>(random());
        const NmeaCoordinate expected = test::InCLocale([&] { return reference::ToNmeaCoordinate(value, 'N', 'S'); });
        const NmeaCoordinate got = ToNmeaCoordinate(value, 'N', 'S');
        ASSERT_EQ(got.degrees, expected.degrees) << value;
        ASSERT_STREQ(got.minutes, expected.minutes) << value;
        ASSERT_EQ(got.hemisphere, expected.hemisphere) << value;
    }
}

}  // namespace
}  // namespace kr29
