// SPDX-License-Identifier: GPL-3.0-or-later
// The log record the device writes once per track point (32 bytes, little-endian),
// and the packed UTC date and time it shares with the track memory points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kr29 {

constexpr std::size_t kSbpRecordSize = 32;
// A file may start with a 64-byte block recognised by A0 A2 at offsets 2 and 3.
constexpr std::size_t kSbpHeaderSize = 64;

// Speed in cm/s times 36, times this factor, gives knots (it is not 1/1852).
constexpr double kKnotsPer36CmPerSecond = 1.0 / 1851.9648;

// Bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-31 (year - 2000) * 12 + month.
using PackedDateTime = std::uint32_t;

struct DateTimeParts {
    std::uint8_t year = 0;  // since 2000
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

// Results of DecodePackedDateTime.
constexpr std::uint8_t kDateTimeValid = 0;
constexpr std::uint8_t kDateTimeBadTime = 1;
constexpr std::uint8_t kDateTimeBadDate = 2;

// Fills all six parts, whatever the result: 0 valid, 1 bad time, 2 bad date.
// December is stored as month 0 of the next year, so month 0 reads as 12 of
// the year before (in 8 bits: N = 0 gives year 255).
std::uint8_t DecodePackedDateTime(PackedDateTime packed, DateTimeParts& parts);

// The inverse for a full year from 2000: what the device stores for that time.
PackedDateTime PackDateTime(int fullYear, int month, int day, int hour, int minute, int second);

struct SbpRecord {
    std::uint8_t hdop = 0;          // x 5
    std::uint8_t satellites = 0;    // satellites used
    std::uint16_t msec = 0;         // milliseconds of the UTC time
    PackedDateTime utc = 0;
    std::uint32_t svidList = 0;     // bit set of satellites used
    std::int32_t latitude = 0;      // degrees x 10^7, north positive
    std::int32_t longitude = 0;     // degrees x 10^7, east positive
    std::int32_t altitude = 0;      // centimetres
    std::uint16_t speed = 0;        // SOG, cm/s
    std::uint16_t course = 0;       // COG, hundredths of a degree
    std::int16_t climbRate = 0;
    std::uint8_t flags = 0;         // bit 3: break in the track line
    std::uint8_t bpm = 0;           // heart rate
};
static_assert(sizeof(SbpRecord) == kSbpRecordSize);

constexpr std::uint8_t kSbpFlagBreak = 0x08;

// The records of an SBP file's bytes: what follows the 64-byte header block when
// bytes 2 and 3 are A0 A2 (nothing when the file is no longer than that block).
// A trailing partial record is the caller's to ignore.
std::span<const std::uint8_t> SbpRecordData(std::span<const std::uint8_t> file);

// A record logged with no satellite used has no position fix ("No Fix").
inline bool HasFix(const SbpRecord& record) { return record.satellites != 0; }

// The date of a record as days since 1970-01-01, with its parts. False for the
// records counted "Bad": DecodePackedDateTime finds the date or time bad, or
// the day is not in its month (31 April, 29 February 2015).
bool DecodeRecordDay(PackedDateTime packed, DateTimeParts& parts, std::int64_t& daysSince1970);

// Reads the 32 bytes at bytes (no alignment needed, any host byte order).
SbpRecord DecodeSbpRecord(const std::uint8_t* bytes);
// Writes the record as the device does, into 32 bytes.
void EncodeSbpRecord(const SbpRecord& record, std::uint8_t* bytes);

// Little-endian fields, shared by the record and track point readers.
inline std::uint16_t ReadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace kr29
