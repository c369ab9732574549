// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/sbp_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/fixed_text.h"
#include "track/nmea_text.h"
#include "track/sbp_record.h"

namespace kr29 {

// The six lines that open the PLT file. WritePltBlock appends them, without the terminating null,
// only to a block written with withHeader set.
const char kPltHeader[] =
    "OziExplorer Track Point File Version 2.1\r\n"
    "WGS 84\r\n"
    "Altitude is in feet,UTC \r\n"
    "Track \r\n"
    "0,2,255,GPS Track 0 ,0,0,2,8421376\r\n"
    "0\r\n";

namespace {

// Indexed by month minus one; WritePltBlock reaches it only after DecodeRecordDay has accepted the
// record's date.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads bytes 2 and 3 only, so the caller must have at least four bytes there.
bool StartsWithHeaderMark(const std::uint8_t* bytes) { return bytes[2] == 0xA0 && bytes[3] == 0xA2; }

// "-1.50": the sign, then whole and hundredths of the absolute centimetres.
char* PutAltitude(char* out, std::int32_t centimetres)
{
    const std::int64_t cm = centimetres;  // INT32_MIN has no 32-bit absolute value
    const std::int64_t magnitude = cm < 0 ? -cm : cm;
    if (cm < 0) *out++ = '-';
    out = fixed_text::PutInt(out, magnitude / 100);
    *out++ = '.';
    // Hundredths always take two digits, so 5 cm gives "0.05" and 12345 cm gives "123.45".
    return fixed_text::PutInt(out, magnitude % 100, 2);
}

// Writes no terminating null and returns the new end. Callers write into 256-byte buffers, so
// every piece they add must fit in what is left.
char* PutText(char* out, const char* text)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

// "hhmmss.sss", as both sentences give the time.
char* PutNmeaTime(char* out, const DateTimeParts& t, int msec)
{
    out = fixed_text::PutInt(out, t.hour, 2);
    out = fixed_text::PutInt(out, t.minute, 2);
    out = fixed_text::PutInt(out, t.second, 2);
    *out++ = '.';
    return fixed_text::PutInt(out, msec, 3);
}

// "ddmm.mmmm,N,dddmm.mmmm,E", as both sentences give the position.
char* PutNmeaPosition(char* out, const NmeaCoordinate& lat, const NmeaCoordinate& lon)
{
    out = fixed_text::PutInt(out, lat.degrees, 2);
    out = PutText(out, lat.minutes);
    *out++ = ',';
    *out++ = lat.hemisphere;
    *out++ = ',';
    out = fixed_text::PutInt(out, lon.degrees, 3);
    out = PutText(out, lon.minutes);
    *out++ = ',';
    *out++ = lon.hemisphere;
    return out;
}

// Days from 1899-12-30, where the PLT format counts from, to 1970-01-01.
constexpr long kPltDaysTo1970 = 25569;

}  // namespace

std::size_t NmeaBlockSkippedRecords(const std::uint8_t* firstRecord, std::size_t count)
{
    // Byte 6 is read only when count is above zero, so an empty block touches no memory. The min
    // caps the skip, so a one-record block skips that one record.
    if (count > 0 && firstRecord[6] == 0xFD && StartsWithHeaderMark(firstRecord)) return std::min<std::size_t>(count, 2);
    return 0;
}

std::size_t WriteNmeaBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text, NmeaOrder order)
{
    text.clear();
    const std::size_t skipped = NmeaBlockSkippedRecords(firstRecord, count);
    // Moving the pointer past the skipped records keeps index i relative to the first record that
    // is written.
    firstRecord += skipped * kSbpRecordSize;
    count -= skipped;
    using fixed_text::PutInt;
    char rmc[256];
    char gga[256];
    for (std::size_t i = 0; i < count; ++i) {
        const SbpRecord r = DecodeSbpRecord(firstRecord + i * kSbpRecordSize);
        DateTimeParts t;
        DecodePackedDateTime(r.utc, t);  // written whatever its validity
        const NmeaCoordinate lat = ToNmeaCoordinate(r.latitude, 'N', 'S');
        const NmeaCoordinate lon = ToNmeaCoordinate(r.longitude, 'E', 'W');
        // The three-digit field takes only the remainder, so a stored 1234 is written as .234.
        const int msec = r.msec % 1000;

        // $GPRMC,hhmmss.sss,A,position,speed,course,ddmmyy,,
        char* out = PutText(rmc, "$GPRMC,");
        out = PutNmeaTime(out, t, msec);
        out = PutText(out, ",A,");
        out = PutNmeaPosition(out, lat, lon);
        *out++ = ',';
        // Knots with two decimals: 100 cm/s becomes 3600 times the factor, about 1.94.
        out = fixed_text::PutFixed(out, r.speed * 36 * kKnotsPer36CmPerSecond, 2, 0, ' ');
        *out++ = ',';
        // Hundredths of a degree as whole and fraction: 12345 is written as 123.45.
        out = PutInt(out, r.course / 100);
        *out++ = '.';
        out = PutInt(out, r.course % 100, 2);
        *out++ = ',';
        out = PutInt(out, t.day, 2);
        out = PutInt(out, t.month, 2);
        // ddmmyy. The year part counts from 2000 in eight bits, so mod 100 keeps it to two digits:
        // 105 is written as 05.
        out = PutInt(out, t.year % 100, 2);
        out = PutText(out, ",,");
        // Views into the stack buffers. They stay valid until the next iteration rewrites the
        // buffers, which happens only after both are appended.
        const std::string_view rmcText(rmc, static_cast<std::size_t>(out - rmc));

        // $GPGGA,hhmmss.sss,position,1,satellites,hdop,altitude,M,,,,
        out = PutText(gga, "$GPGGA,");
        out = PutNmeaTime(out, t, msec);
        *out++ = ',';
        out = PutNmeaPosition(out, lat, lon);
        out = PutText(out, ",1,");
        out = PutInt(out, r.satellites, 2);
        *out++ = ',';
        // hdop is stored times five, so the whole part is hdop/5 and the tenths are the remainder
        // times two: 7 gives 1.4.
        out = PutInt(out, r.hdop / 5);
        *out++ = '.';
        out = PutInt(out, (r.hdop % 5) * 2);
        *out++ = ',';
        // Metres with two decimals, taken from the altitude in centimetres.
        out = PutAltitude(out, r.altitude);
        out = PutText(out, ",M,,,,");
        const std::string_view ggaText(gga, static_cast<std::size_t>(out - gga));

        // Both sentences are built first, so order only picks which view is appended first.
        AppendNmeaSentence(text, order == NmeaOrder::RmcFirst ? rmcText : ggaText);
        AppendNmeaSentence(text, order == NmeaOrder::RmcFirst ? ggaText : rmcText);
    }
    return text.size();
}

std::size_t WritePltBlock(const std::uint8_t* firstRecord, std::size_t count, std::string& text, bool withHeader,
                          std::uint32_t* skipped)
{
    text.clear();
    if (withHeader) text.append(kPltHeader);
    using fixed_text::PutInt;
    char line[256];
    for (std::size_t i = 0; i < count; ++i) {
        const SbpRecord r = DecodeSbpRecord(firstRecord + i * kSbpRecordSize);
        DateTimeParts t;
        std::int64_t days = 0;
        if (!DecodeRecordDay(r.utc, t, days)) {
            // Only this record is left out: the rest of its block is good data.
            if (skipped) ++*skipped;
            continue;
        }
        // PLT time is days since 1899-12-30 plus the fraction of the day: day 0 since 1970 at
        // 12:00:00 gives 25569.5.
        const double serial =
            static_cast<double>(days + kPltDaysTo1970) + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
        // Centimetres to feet, with 0.5 added before truncation: 1000 cm gives 32.8 + 0.5, written
        // as 33.
        const int feet = static_cast<int>(r.altitude * 0.03280839 + 0.5);
        // "%10.6f,%10.6f,%2d,%8d, %15.7f, %02d-%s-%02d, %02d:%02d:%02d\r\n"
        char* out = fixed_text::PutFixed(line, r.latitude * 1e-7, 6, 10, ' ');
        *out++ = ',';
        out = fixed_text::PutFixed(out, r.longitude * 1e-7, 6, 10, ' ');
        *out++ = ',';
        // The record's track-break flag, written as 0 or 1 in a field two wide.
        out = PutInt(out, (r.flags & kSbpFlagBreak) ? 1 : 0, 2, ' ');
        *out++ = ',';
        out = PutInt(out, feet, 8, ' ');
        out = PutText(out, ", ");
        out = fixed_text::PutFixed(out, serial, 7, 15, ' ');
        out = PutText(out, ", ");
        out = PutInt(out, t.day, 2);
        *out++ = '-';
        out = PutText(out, kMonthNames[t.month - 1]);
        *out++ = '-';
        out = PutInt(out, 2000 + t.year, 2);
        out = PutText(out, ", ");
        out = PutInt(out, t.hour, 2);
        *out++ = ':';
        out = PutInt(out, t.minute, 2);
        *out++ = ':';
        out = PutInt(out, t.second, 2);
        out = PutText(out, "\r\n");
        // Only records that were accepted add a line, so a block can come back as just the header,
        // or empty.
        text.append(line, out);
    }
    return text.size();
}

std::string StatisticsText(const ConvertStatistics& s)
{
    return "[Total:" + std::to_string(s.total) + ",No Fix:" + std::to_string(s.noFix) +
           ",Bad:" + std::to_string(s.bad) + "]";
}

void ExportSbpText(std::span<const std::uint8_t> data, ConvertStatistics& statistics,
                   const std::function<void(std::string_view)>& nmeaText,
                   const std::function<void(std::string_view)>& pltText)
{
    data = SbpRecordData(data);
    const std::size_t records = data.size() / kSbpRecordSize;
    // Reset first so that counts from an earlier file never mix in; bad is filled later by the PLT
    // pass.
    statistics = {};
    statistics.total = static_cast<std::uint32_t>(records);
    // noFix counts every record, including any that the NMEA blocks skip as a header.
    for (std::size_t i = 0; i < records; ++i)
        if (!HasFix(DecodeSbpRecord(data.data() + i * kSbpRecordSize))) ++statistics.noFix;

    std::string text;
    // One buffer serves every block of both passes. Each writer clears it, so the callback must
    // use the text before the next block replaces it.
    text.reserve(kExportTextBufferSize);
    // Blocks of kExportBlockRecords records, the last one shorter: 5000 records give 4096, then
    // 904.
    for (std::size_t first = 0; first < records; first += kExportBlockRecords) {
        WriteNmeaBlock(data.data() + first * kSbpRecordSize, std::min(kExportBlockRecords, records - first), text);
        nmeaText(text);
    }
    // The PLT pass starts over from the first record after every NMEA block has been delivered;
    // only the block with first == 0 gets the header.
    for (std::size_t first = 0; first < records; first += kExportBlockRecords) {
        WritePltBlock(data.data() + first * kSbpRecordSize, std::min(kExportBlockRecords, records - first), text,
                      first == 0, &statistics.bad);
        pltText(text);
    }
}

// Same blocks as the NMEA pass of ExportSbpText, but no statistics are touched.
void WriteGgaFirstNmeaText(std::span<const std::uint8_t> data, const std::function<void(std::string_view)>& nmeaText)
{
    data = SbpRecordData(data);
    const std::size_t records = data.size() / kSbpRecordSize;
    std::string text;
    text.reserve(kExportTextBufferSize);
    for (std::size_t first = 0; first < records; first += kExportBlockRecords) {
        WriteNmeaBlock(data.data() + first * kSbpRecordSize, std::min(kExportBlockRecords, records - first), text,
                       NmeaOrder::GgaFirst);
        nmeaText(text);
    }
}

}  // namespace kr29
