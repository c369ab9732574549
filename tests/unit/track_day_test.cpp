// SPDX-License-Identifier: GPL-3.0-or-later
// Days of a time zone: fixed offsets and zone names (TZif files, read with
// bounds checked), the names allowed to become a path, and a log split by
// its local dates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "convert/day_files.h"
#include "support/recording_frontend.h"
#include "support/run_command.h"
#include "unit/track_test_support.h"
#include "track/day_split.h"
#include "track/sbp_record.h"
#include "platform/zoneinfo_dir.h"
#include "track/time_zone.h"

namespace kr29 {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Appends v as four bytes, most significant first, which is the byte order of every TZif count and
// 32-bit field.
void PutBe32(ByteVector& out, std::uint32_t v)
{
    // shift takes 24, 16, 8 and 0, so 3600 (0x00000E10) is written as 00 00 0E 10.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Appends v as eight big-endian bytes: its high 32 bits first, then its low 32 bits.
void PutBe64(ByteVector& out, std::int64_t v)
{
    // Going through uint64 keeps a negative time's two's-complement bits, so the upper half of -1
    // is written as FF FF FF FF.
    PutBe32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    PutBe32(out, static_cast<std::uint32_t>(v));
}

// A TZif file: offsets[0] is type 0 (before the first transition); transition
// i goes to type typeOf[i]. Version '1' has only the 32-bit block; '2' has an
// empty 32-bit block and then the 64-bit one.
ByteVector MakeTzif(char version, const std::vector<std::int32_t>& offsets, const std::vector<std::int64_t>& times,
               const std::vector<std::uint8_t>& typeOf)
{
    // Writes one 44-byte header: four magic bytes, the version byte, 15 reserved zeros, then six
    // big-endian counts. Only the last three counts (transitions, types, designation characters)
    // are ever nonzero here.
    auto header = [&](ByteVector& out, std::uint32_t timecnt, std::uint32_t typecnt, std::uint32_t charcnt) {
        out.insert(out.end(), {'T', 'Z', 'i', 'f', static_cast<std::uint8_t>(version)});
        out.resize(out.size() + 15, 0);
        for (std::uint32_t count : {0u, 0u, 0u, timecnt, typecnt, charcnt}) PutBe32(out, count);
    };
    // Writes one data block in TZif order: the transition times (8 bytes each when wide, else 4),
    // one type index per transition, one 6-byte record per type, then the single designation "X"
    // and its terminator, which is why charcnt is 2.
    auto data = [&](ByteVector& out, bool wide) {
        // The 32-bit form truncates each time, which is exact for the 2016 times used here.
        for (std::int64_t t : times) wide ? PutBe64(out, t) : PutBe32(out, static_cast<std::uint32_t>(t));
        out.insert(out.end(), typeOf.begin(), typeOf.end());
        for (std::int32_t offset : offsets) {
            PutBe32(out, static_cast<std::uint32_t>(offset));
            out.push_back(0);  // isdst
            out.push_back(0);  // designation index
        }
        out.insert(out.end(), {'X', 0});
    };
    ByteVector out;
    const auto timecnt = static_cast<std::uint32_t>(times.size());
    const auto typecnt = static_cast<std::uint32_t>(offsets.size());
    // Version 1 is a single header and a 32-bit data block, with no footer.
    if (version == '1') {
        header(out, timecnt, typecnt, 2);
        data(out, false);
        return out;
    }
    header(out, 0, 0, 0);  // the 32-bit block left empty, as slim files may
    // The second header carries the real counts. It starts at byte 44 because the empty first
    // block adds nothing after its own header.
    header(out, timecnt, typecnt, 2);
    data(out, true);
    // The footer is the POSIX rule "XX-1", one hour east of UTC (3600 s), framed by newlines.
    // sizeof minus 1 leaves out the string's terminating null.
    const char footer[] = "\nXX-1\n";
    out.insert(out.end(), footer, footer + sizeof footer - 1);
    return out;
}

constexpr std::int64_t k2016Jan1 = 1451606400;
constexpr std::int64_t k2016Mar27At1 = 1459040400;  // 01:00 UTC, when Europe/Berlin moves to +02:00
constexpr std::int64_t k2016Oct30At1 = 1477789200;  // and back to +01:00

TEST(TimeZone, OffsetsAreReadFromTheirText)
{
    struct Case {
        const char* text;
        bool ok;
        std::int32_t seconds;
    };
    // The passing cases are: a sign with one or two hour digits, optionally followed by two minute
    // digits with or without a colon, and the exact texts "Z" and "UTC". +15:00 passes; +15:01
    // already fails.
    const Case cases[] = {
        {"+02:00", true, 7200},  {"-0530", true, -19800}, {"+2", true, 7200},       {"-11", true, -39600},
        {"Z", true, 0},          {"UTC", true, 0},         {"+15:00", true, 54000},  {"+05:45", true, 20700},
        {"+15:01", false, 0},    {"02:00", false, 0},      {"+2:0", false, 0},       {"+02:60", false, 0},
        {"+123", false, 0},      {"", false, 0},           {"+", false, 0},          {"+02:00x", false, 0},
        {"+-2", false, 0},       {"+02:", false, 0},       {"utc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -1, which no expected value equals, makes a passing case prove that the
        // result was actually written.
        std::int32_t seconds = -1;
        EXPECT_EQ(ParseUtcOffset(c.text, seconds), c.ok);
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

// The name becomes a path under the zoneinfo folder: nothing may lead out of it.
TEST(TimeZone, OnlyPlainZoneNamesPass)
{
    // Names with several levels, underscores, and plus or minus signs pass.
    for (const char* good : {"Europe/Berlin", "Etc/GMT+5", "America/Argentina/Buenos_Aires", "UTC", "GMT-0"})
        EXPECT_TRUE(IsSafeZoneName(good)) << good;
    // Refused: empty or absolute names, any "." or ".." segment, empty segments, a trailing slash,
    // whitespace and control characters, backslashes and drive letters, "~" and percent escapes.
    for (const char* bad : {"", "/etc/passwd", "../etc/passwd", "Europe/../../etc/passwd", "..", ".", "Europe/./Berlin",
                            "Europe//Berlin", "Europe/", "Europe/Berlin\n", "Europe Berlin", "C:\\zone", "a\\..\\b",
                            "~/zone", "Zone%2e%2e"})
        EXPECT_FALSE(IsSafeZoneName(bad)) << bad;
}

TEST(TimeZone, TzifFilesAreReadWithEveryBoundChecked)
{
    const std::vector<std::int32_t> offsets{3600, 7200};
    const std::vector<std::int64_t> times{k2016Mar27At1, k2016Oct30At1};
    const std::vector<std::uint8_t> typeOf{1, 0};
    // Both versions must yield the same offsets from the same transitions.
    for (char version : {'1', '2'}) {
        SCOPED_TRACE(version);
        TimeZone zone;
        std::string error;
        ASSERT_TRUE(ReadTzif(MakeTzif(version, offsets, times, typeOf), zone, error)) << error;
        // Before the first transition, type 0 (3600) applies.
        EXPECT_EQ(zone.OffsetAt(k2016Jan1), 3600);
        EXPECT_EQ(zone.OffsetAt(k2016Mar27At1 - 1), 3600);
        EXPECT_EQ(zone.OffsetAt(k2016Mar27At1), 7200);
        EXPECT_EQ(zone.OffsetAt(k2016Oct30At1 - 1), 7200);
        // 86400 * 365 * 30 is about 946 million, within int. Thirty years after the last
        // transition the offset is still 3600, which both the last transition's type and the
        // version 2 footer rule give.
        EXPECT_EQ(zone.OffsetAt(k2016Oct30At1 + 86400 * 365 * 30), 3600);  // the last one's offset stays
    }

    struct Broken {
        const char* name;
        ByteVector bytes;
    };
    // good is the reference file that the corrupted copies below are cut or patched from.
    ByteVector good = MakeTzif('2', offsets, times, typeOf);
    // Index 2, when only types 0 and 1 exist, points past the type table.
    ByteVector badIndex = MakeTzif('2', offsets, times, {1, 2});
    ByteVector backwards = MakeTzif('2', offsets, {k2016Oct30At1, k2016Mar27At1}, typeOf);
    // With zero types there is no offset to use even before the first transition.
    ByteVector noTypes = MakeTzif('1', {}, {}, {});
    ByteVector hugeCount = good;
    // Worked position: the second header starts at 44, and its counts start 20 bytes in, at 64.
    // The fourth count (transitions) begins at 64 + 12 = 76, and a top byte of 0x7F makes it about
    // two billion.
    hugeCount[44 + 32] = 0x7F;  // the second header's transition count
    ByteVector wrongMagic = good;
    wrongMagic[0] = 'X';
    // A single type whose offset is exactly 86400 seconds must be refused.
    ByteVector dayOffset = MakeTzif('1', {86400}, {}, {});
    // The cut lengths follow MakeTzif's layout. 44 ends the first header, and 60 falls inside the
    // second. 88 + 2 * 8 + 2 + 5 is two headers, two 8-byte times, two type indices and 5 of the
    // first 6-byte type record.
    const Broken broken[] = {
        {"empty", {}},
        {"header only", ByteVector(good.begin(), good.begin() + 44)},
        {"cut in the second header", ByteVector(good.begin(), good.begin() + 60)},
        {"cut in the types", ByteVector(good.begin(), good.begin() + 88 + 2 * 8 + 2 + 5)},
        {"transition to a missing type", badIndex},
        {"transitions out of order", backwards},
        {"no types", noTypes},
        {"count beyond any zone", hugeCount},
        {"not TZif", wrongMagic},
        {"offset of a day", dayOffset},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        TimeZone zone;
        std::string error;
        // Each refusal must also leave a message in error.
        EXPECT_FALSE(ReadTzif(b.bytes, zone, error));
        EXPECT_FALSE(error.empty());
    }
    // Every cut of a good file is refused, never read beyond its end.
    for (std::size_t length = 0; length < good.size() - 6; ++length) {
        TimeZone zone;
        std::string error;
        // length goes up to good.size() - 7, so every cut that loses at least one byte before the
        // 6-byte footer must fail. The span exposes only the first length bytes of good.
        EXPECT_FALSE(ReadTzif(std::span<const std::uint8_t>(good.data(), length), zone, error)) << length;
    }
}

TEST(TimeZone, NamesAreLookedUpInTheZoneinfoFolder)
{
    // The folder is removed first, so leftovers from an earlier run cannot change the result.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kr29-zoneinfo-test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "Test");
    // One transition at k2016Mar27At1 to type 1 (7200). The file is written in binary mode so no
    // byte is translated.
    const ByteVector file = MakeTzif('2', {3600, 7200}, {k2016Mar27At1}, {1});
    std::ofstream(folder / "Test/Zone", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // The old TZDIR is copied into keptValue before setenv, because the pointer returned by getenv
    // may not survive a later setenv. It is restored, or unset if it was absent, at the end.
    const char* kept = std::getenv("TZDIR");
    const std::string keptValue = kept ? kept : "";
    ::setenv("TZDIR", folder.c_str(), 1);

    TimeZone zone;
    std::string error;
    // The zone keeps its name exactly as it was asked for.
    EXPECT_TRUE(LoadTimeZone("Test/Zone", zone, error)) << error;
    EXPECT_EQ(zone.name, "Test/Zone");
    EXPECT_EQ(zone.OffsetAt(k2016Mar27At1), 7200);
    // LoadTimeZone also accepts a fixed-offset text, reading no file, and refills the zone object
    // left over from the previous load.
    EXPECT_TRUE(LoadTimeZone("-0530", zone, error));
    EXPECT_EQ(zone.OffsetAt(k2016Jan1), -19800);
    // Refused: a missing file, a name that climbs out with ".." even though it leads back to the
    // real file, and a name that is a directory.
    for (const char* bad : {"Test/Missing", "../kr29-zoneinfo-test/Test/Zone", "Test"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(LoadTimeZone(bad, zone, error));
        EXPECT_FALSE(error.empty());
    }

    if (kept) {
        ::setenv("TZDIR", keptValue.c_str(), 1);
    } else {
        ::unsetenv("TZDIR");
    }
    std::filesystem::remove_all(folder);
}

// The system's own file, where there is one: the real format, not only ours.
TEST(TimeZone, TheSystemsBerlinZone)
{
    // Skipped where no zoneinfo folder is found or it has no Europe/Berlin, since the expected
    // offsets come from that zone's real data.
    if (ZoneInfoDirectory().empty() || !std::filesystem::exists(ZoneInfoDirectory() + "/Europe/Berlin"))
        GTEST_SKIP() << "no zoneinfo here";
    TimeZone zone;
    std::string error;
    ASSERT_TRUE(LoadTimeZone("Europe/Berlin", zone, error)) << error;
    EXPECT_EQ(zone.OffsetAt(k2016Jan1), 3600);
    EXPECT_EQ(zone.OffsetAt(k2016Mar27At1), 7200);
    // At k2016Oct30At1 exactly, the change back to +01:00 has already taken effect.
    EXPECT_EQ(zone.OffsetAt(k2016Oct30At1), 3600);
}

// Seconds since the Unix epoch for a UTC civil time: days since 1970-01-01 times 86400, plus the
// time of day. For example, Utc(2016, 1, 1, 0) is 16801 * 86400 = 1451606400, which equals
// k2016Jan1.
std::int64_t Utc(int year, unsigned month, unsigned day, int hour, int minute = 0, int second = 0)
{
    const std::chrono::sys_days date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    return std::int64_t{date.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 + second;
}

// The rule a zone file ends with, each form of its dates and times.
TEST(TimeZone, PosixRulesGiveTheOffsetOfAnyYear)
{
    // Offsets are seconds east of UTC, while POSIX signs point west, so EST5 is -18000 and CET-1
    // is 3600. For EST5EDT, M3.2.0 is Sunday March 10 2024 at 02:00 EST, which is 07:00 UTC.
    // M11.1.0 is November 3 at 02:00 EDT, which is 06:00 UTC.
    struct Case {
        const char* rule;
        std::int64_t utc;
        std::int32_t offset;
    } cases[] = {
        {"<+03>-3", Utc(2024, 7, 1, 0), 10800},
        {"EST5EDT,M3.2.0,M11.1.0", Utc(2024, 3, 10, 6, 59, 59), -18000},
        {"EST5EDT,M3.2.0,M11.1.0", Utc(2024, 3, 10, 7), -14400},
        {"EST5EDT,M3.2.0,M11.1.0", Utc(2024, 11, 3, 5, 59, 59), -14400},
        {"EST5EDT,M3.2.0,M11.1.0", Utc(2024, 11, 3, 6), -18000},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2030, 3, 31, 1), 7200},  // the last Sunday is the 5th
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2030, 3, 31, 0, 59, 59), 3600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2024, 12, 31, 0), 39600},  // southern summer spans the new year
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2024, 4, 6, 15, 59, 59), 39600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2024, 4, 6, 16), 36000},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2024, 7, 1, 0), 36000},
        {"XXX3YYY,J60/0,J300/0", Utc(2024, 3, 1, 3), -7200},  // J60 is March 1, leap year or not
        {"XXX3YYY,J60/0,J300/0", Utc(2024, 3, 1, 2, 59, 59), -10800},
        {"ABC0DEF,59/0,100/0", Utc(2024, 2, 29, 0), 3600},  // zero-based: day 59 is February 29 in a leap year
        {"ABC0DEF,59/0,100/0", Utc(2023, 2, 28, 23, 59, 59), 0},
        {"IST-2IDT,M3.4.4/26,M10.5.0", Utc(2024, 3, 29, 0), 10800},  // 26:00 of Thursday the 28th
        {"IST-2IDT,M3.4.4/26,M10.5.0", Utc(2024, 3, 28, 23, 59, 59), 7200},
        {"ABC-1DEF-3,M3.5.0,M10.5.0", Utc(2024, 7, 1, 0), 10800},  // its own daylight offset
    };
    // AEST-10AEDT's M4.1.0/3 is Sunday April 7 2024 at 03:00 AEDT (+11), 16:00 UTC on April 6.
    // IST-2IDT's M3.4.4/26 is Thursday March 28 at 26:00 standard time, 00:00 UTC on the 29th.
    // J60/0 at UTC-3 is 03:00 UTC on March 1.
    for (const Case& c : cases) {
        PosixTzRule rule;
        ASSERT_TRUE(ParsePosixTz(c.rule, rule)) << c.rule;
        EXPECT_EQ(rule.OffsetAt(c.utc), c.offset) << c.rule << " at " << c.utc;
    }
    PosixTzRule rule;
    // Refused here: a two-letter name, a missing offset, no rule or only half of one, month 13,
    // week 6, weekday 7, Julian day 0, an unclosed angle bracket, a 25-hour offset and a 168-hour
    // change time.
    for (const char* bad : {"", "AB5", "EST", "EST5EDT", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0",
                            "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J100", "<+03-3",
                            "EST25", "EST5EDT,M3.2.0/168,M11.1.0"})
        EXPECT_FALSE(ParsePosixTz(bad, rule)) << bad;
}

// Zone files as zic writes them by default ("slim"): no transitions after the
// last change of rule, so today's dates come from the closing rule alone.
TEST(TimeZone, SlimZoneFilesFollowTheirRuleAfterTheLastTransition)
{
    // zic is looked for at /usr/sbin first, then on PATH. The test is skipped if neither has it.
    std::string zic = "/usr/sbin/zic";
    if (!std::filesystem::exists(zic)) {
        if (std::system("command -v zic >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zic here";
        zic = "zic";
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kr29-slim-zones";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The central zone is +1 and changes on the last Sundays of March and October at 01:00 UTC.
    // The southern zone is +10, and its summer starts on the first Sunday of October at 02:00
    // standard time.
    std::ofstream(folder / "zones.txt") << "Rule EU 1981 max - Mar lastSun 1:00u 1:00 S\n"
                                           "Rule EU 1996 max - Oct lastSun 1:00u 0 -\n"
                                           "Zone Test/Central 1:00 EU CE%sT\n"
                                           "Rule AN 2008 max - Apr Sun>=1 2:00s 0 S\n"
                                           "Rule AN 2008 max - Oct Sun>=1 2:00s 1:00 D\n"
                                           "Zone Test/South 10:00 AN AE%sT\n";
    // The temporary folder's path may hold blanks (the sanitizer run's has one).
    const std::string command = zic + " -b slim -d " + test::ShellWord((folder / "zi").string()) + " " +
                                test::ShellWord((folder / "zones.txt").string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const char* kept = std::getenv("TZDIR");
    const std::string keptValue = kept ? kept : "";
    ::setenv("TZDIR", (folder / "zi").c_str(), 1);

    struct Case {
        const char* zone;
        std::int64_t utc;
        std::int32_t offset;
    } cases[] = {
        {"Test/Central", Utc(2024, 1, 15, 12), 3600},       {"Test/Central", Utc(2024, 3, 31, 0, 59, 59), 3600},
        {"Test/Central", Utc(2024, 3, 31, 1), 7200},        {"Test/Central", Utc(2024, 10, 27, 0, 59, 59), 7200},
        {"Test/Central", Utc(2024, 10, 27, 1), 3600},       {"Test/Central", Utc(2040, 7, 1, 0), 7200},
        {"Test/Central", Utc(1995, 7, 1, 0), 7200},         {"Test/South", Utc(2025, 1, 10, 0), 39600},
        {"Test/South", Utc(2024, 10, 5, 15, 59, 59), 36000}, {"Test/South", Utc(2024, 10, 5, 16), 39600},
    };
    // Test/South: the first Sunday of October 2024 is the 6th, and 02:00 at +10 is 16:00 UTC on
    // the 5th, when the offset becomes 39600.
    for (const Case& c : cases) {
        TimeZone zone;
        std::string error;
        ASSERT_TRUE(LoadTimeZone(c.zone, zone, error)) << error;
        // The last transition must fall before 2020, which shows the file is slim, so the 2024 and
        // 2040 answers can only come from the closing rule. A zone with no transitions counts as
        // 0.
        EXPECT_LT(zone.transitions.empty() ? 0 : zone.transitions.back(), Utc(2020, 1, 1, 0)) << c.zone << " is not slim";
        EXPECT_EQ(zone.OffsetAt(c.utc), c.offset) << c.zone << " at " << c.utc;
    }

    if (kept) {
        ::setenv("TZDIR", keptValue.c_str(), 1);
    } else {
        ::unsetenv("TZDIR");
    }
    std::filesystem::remove_all(folder);
}

// Builds one encoded record of kSbpRecordSize bytes at the given UTC date and time.
ByteVector Record(int year, int month, int day, int hour, int minute, int second, std::int32_t altitude = 0)
{
    SbpRecord r;
    r.utc = PackDateTime(year, month, day, hour, minute, second);
    r.altitude = altitude;  // tells records apart
    ByteVector bytes(kSbpRecordSize);
    EncodeSbpRecord(r, bytes.data());
    return bytes;
}

ByteVector Join(const std::vector<ByteVector>& records)
{
    ByteVector all;
    for (const ByteVector& r : records) all.insert(all.end(), r.begin(), r.end());
    return all;
}

TEST(DaySplit, RecordsGoToTheirLocalDate)
{
    // The zones are built by hand. utc has only its name set, the fixed ones get initialOffset
    // from ParseUtcOffset, and berlin has one transition whose offsets entry sits at the same
    // index.
    TimeZone utc;
    utc.name = "UTC";
    TimeZone plus2;
    ParseUtcOffset("+02:00", plus2.initialOffset);
    TimeZone minus0530;
    ParseUtcOffset("-0530", minus0530.initialOffset);
    TimeZone berlin;  // +01:00, +02:00 from the last Sunday of March
    berlin.initialOffset = 3600;
    berlin.transitions = {k2016Mar27At1};
    berlin.offsets = {7200};

    // Local dates: at +02:00, 22:00 UTC on the 7th is 00:00 on the 8th. At -05:30, 03:00 UTC on
    // the 8th is 21:30 on the 7th, and 02:00 UTC on 2017-01-01 is 20:30 on 2016-12-31.
    const ByteVector lateOn7th = Record(2016, 9, 7, 23, 59, 59, 1);
    const ByteVector on8th = Record(2016, 9, 8, 0, 0, 0, 2);
    const ByteVector at22On7th = Record(2016, 9, 7, 22, 0, 0, 3);
    const ByteVector at3On8th = Record(2016, 9, 8, 3, 0, 0, 4);
    const ByteVector beforeChange = Record(2016, 3, 26, 22, 30, 0, 5);  // 23:30 in Berlin
    const ByteVector afterChange = Record(2016, 3, 27, 22, 30, 0, 6);   // 00:30 of the 28th in Berlin
    // Second 60 and February 30 give no date, so these records land in no day and are counted in
    // undated.
    const ByteVector badSecond = Record(2016, 9, 7, 12, 0, 60, 7);
    const ByteVector february30 = Record(2016, 2, 30, 12, 0, 0, 8);
    const ByteVector newYear = Record(2017, 1, 1, 2, 0, 0, 9);  // still 2016 at -05:30

    struct Expected {
        const char* date;
        std::vector<ByteVector> records;
    };
    struct Case {
        const char* name;
        ByteVector log;
        const TimeZone* zone;
        std::vector<Expected> days;
        std::uint32_t undated;
    };
    // Twenty 0x55 bytes after two whole records stand for a partial record at the end of the log.
    ByteVector withTail = Join({lateOn7th, on8th});
    withTail.resize(withTail.size() + 20, 0x55);
    // Days are expected in date order even when the log is not, as in the clock-set-back case,
    // while records within one day keep their log order.
    const Case cases[] = {
        {"midnight in UTC", Join({lateOn7th, on8th}), &utc,
         {{"2016-09-07", {lateOn7th}}, {"2016-09-08", {on8th}}}, 0},
        {"east of UTC: the next day starts at 22:00", Join({at22On7th, lateOn7th}), &plus2,
         {{"2016-09-08", {at22On7th, lateOn7th}}}, 0},
        {"west of UTC: 03:00 is still the day before", Join({at3On8th, on8th}), &minus0530,
         {{"2016-09-07", {at3On8th, on8th}}}, 0},
        {"across the year at -05:30", Join({newYear}), &minus0530, {{"2016-12-31", {newYear}}}, 0},
        {"the offset at each record's own time", Join({beforeChange, afterChange}), &berlin,
         {{"2016-03-26", {beforeChange}}, {"2016-03-28", {afterChange}}}, 0},
        {"a clock set back: a day's records stay in logging order", Join({on8th, lateOn7th, at3On8th}), &utc,
         {{"2016-09-07", {lateOn7th}}, {"2016-09-08", {on8th, at3On8th}}}, 0},
        {"invalid times and dates are in no day", Join({badSecond, lateOn7th, february30}), &utc,
         {{"2016-09-07", {lateOn7th}}}, 2},
        {"a trailing part of a record is ignored", withTail, &utc,
         {{"2016-09-07", {lateOn7th}}, {"2016-09-08", {on8th}}}, 0},
        {"empty", {}, &utc, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each day's bytes must equal its records concatenated in order, with nothing added or
        // reordered.
        const DaySplit split = SplitByDay(c.log, *c.zone);
        EXPECT_EQ(split.undated, c.undated);
        ASSERT_EQ(split.days.size(), c.days.size());
        for (std::size_t i = 0; i < c.days.size(); ++i) {
            EXPECT_EQ(split.days[i].date, c.days[i].date);
            EXPECT_TRUE(split.days[i].bytes == Join(c.days[i].records)) << split.days[i].date;
        }
    }
}

// days.state is written once every day's files are in place: a run in which
// one cannot be written leaves it as it was, so the next run judges the days
// against what is really on the disk. Nothing is left beside the files.
TEST(DayFiles, ARunThatFailsLeavesTheRecordOfMadeDaysAsItWas)
{
    test::TempDir dir;
    // The folder name holds a space and non-ASCII letters, so the paths must pass through every
    // write intact.
    const std::filesystem::path folder = dir.path() / "Tür öffnen";
    const std::string days = (folder / "log-0001").string();
    TimeZone utc;
    utc.name = "UTC";
    TrackExportOptions options;
    options.writer = GpxKmlWriter::Builtin;
    RecordingFrontend ui;
    std::vector<std::string> problems;
    // Two records on two UTC days, so the first run makes files for two days.
    const ByteVector first = Join({Record(2016, 9, 6, 12, 0, 0, 1), Record(2016, 9, 7, 12, 0, 0, 2)});
    ASSERT_TRUE(WriteDayFiles(ui, first, utc, days, options, problems)) << ::testing::PrintToString(problems);
    const std::string state = (folder / "log-0001/days.state").string();
    std::ifstream in(state, std::ios::binary);
    const std::string made{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The first run must have written a nonempty days.state to compare against later.
    ASSERT_NE(made, "");

    // The second day grew; its PLT file cannot be put in place.
    const std::filesystem::path plt = folder / "log-0001/2016-09-07.plt";
    // A directory put where the PLT file was makes writing that one file fail.
    std::filesystem::remove(plt);
    std::filesystem::create_directory(plt);
    // A third record on the 7th makes that day differ, so it must be rewritten.
    const ByteVector grown = Join({first, Record(2016, 9, 7, 13, 0, 0, 3)});
    EXPECT_FALSE(WriteDayFiles(ui, grown, utc, days, options, problems));
    // problems is not cleared between runs, so a count of one also shows that the first run
    // reported nothing.
    EXPECT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    std::ifstream again(state, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), made);
    // The listing matches the first run's files exactly, so no temporary or partial file is left
    // after the failure.
    EXPECT_EQ(test::FilesIn(folder / "log-0001"),
              (std::vector<std::string>{"2016-09-06.NMEA", "2016-09-06.gpx", "2016-09-06.kml", "2016-09-06.plt",
                                        "2016-09-07.NMEA", "2016-09-07.gpx", "2016-09-07.kml", "2016-09-07.plt",
                                        "days.state"}));
}

}  // namespace
}  // namespace kr29
