// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/sbp_record.h"

#include <chrono>

namespace kr29 {

std::uint8_t DecodePackedDateTime(PackedDateTime packed, DateTimeParts& parts)
{
    // Bits 0-5 hold the second, 6-11 the minute, 12-16 the hour and 17-21 the day; bit 22 and up
    // hold 12 × (year - 2000) + month.
    parts.second = static_cast<std::uint8_t>(packed & 0x3F);
    parts.minute = static_cast<std::uint8_t>((packed >> 6) & 0x3F);
    parts.hour = static_cast<std::uint8_t>((packed >> 12) & 0x1F);
    parts.day = static_cast<std::uint8_t>((packed >> 17) & 0x1F);
    const std::uint32_t n = packed >> 22;

    // The device keeps year and month in bytes; the December rule wraps the same way.
    std::uint8_t year = static_cast<std::uint8_t>(n / 12);
    // A month of 0 means December of the year before. For example, n = 108 gives year 9, month 0,
    // which becomes month 12 of year 8, the same value PackDateTime(2008, 12, ...) produces.
    std::uint8_t month = static_cast<std::uint8_t>(n - 12u * year);
    if (month == 0) {
        month = 12;
        year = static_cast<std::uint8_t>(year - 1);
    }
    parts.year = year;
    parts.month = month;

    std::uint8_t result = kDateTimeValid;
    if (parts.second > 59 || parts.minute > 59 || parts.hour > 23) result = kDateTimeBadTime;
    // Checked after the time, so a bad date wins over a bad time. Day 31 passes here in every
    // month.
    if (parts.day == 0 || parts.day > 31 || parts.month == 0 || parts.month > 12) result = kDateTimeBadDate;
    return result;
}

PackedDateTime PackDateTime(int fullYear, int month, int day, int hour, int minute, int second)
{
    // month runs from 1 to 12, so December 2008 packs as 8 * 12 + 12 = 108, not as 9 * 12 + 0.
    const auto n = static_cast<std::uint32_t>((fullYear - 2000) * 12 + month);
    return (n << 22) | (static_cast<std::uint32_t>(day & 0x1F) << 17) |
           (static_cast<std::uint32_t>(hour & 0x1F) << 12) | (static_cast<std::uint32_t>(minute & 0x3F) << 6) |
           static_cast<std::uint32_t>(second & 0x3F);
}

std::span<const std::uint8_t> SbpRecordData(std::span<const std::uint8_t> file)
{
    // A file whose bytes 2 and 3 are A0 A2 starts with a header of kSbpHeaderSize bytes, and a
    // file no longer than that header yields no records. Any other file is read as records from
    // its first byte.
    if (file.size() >= 4 && file[2] == 0xA0 && file[3] == 0xA2)
        return file.size() <= kSbpHeaderSize ? file.first(0) : file.subspan(kSbpHeaderSize);
    return file;
}

bool DecodeRecordDay(PackedDateTime packed, DateTimeParts& parts, std::int64_t& daysSince1970)
{
    if (DecodePackedDateTime(packed, parts) != kDateTimeValid) return false;
    using namespace std::chrono;
    const year_month_day date{year{2000 + parts.year}, month{parts.month}, day{parts.day}};
    // Catches days the range check lets through, such as February 30.
    if (!date.ok()) return false;
    // For example, 2000-01-01 gives 10957.
    daysSince1970 = sys_days{date}.time_since_epoch().count();
    return true;
}

SbpRecord DecodeSbpRecord(const std::uint8_t* bytes)
{
    SbpRecord r;
    // Each record is 32 bytes with its multi-byte fields in little-endian order; latitude,
    // longitude, altitude and climbRate read their bytes as signed values.
    r.hdop = bytes[0];
    r.satellites = bytes[1];
    r.msec = ReadLe16(bytes + 2);
    r.utc = ReadLe32(bytes + 4);
    r.svidList = ReadLe32(bytes + 8);
    r.latitude = static_cast<std::int32_t>(ReadLe32(bytes + 12));
    r.longitude = static_cast<std::int32_t>(ReadLe32(bytes + 16));
    r.altitude = static_cast<std::int32_t>(ReadLe32(bytes + 20));
    r.speed = ReadLe16(bytes + 24);
    r.course = ReadLe16(bytes + 26);
    r.climbRate = static_cast<std::int16_t>(ReadLe16(bytes + 28));
    r.flags = bytes[30];
    r.bpm = bytes[31];
    return r;
}

void EncodeSbpRecord(const SbpRecord& r, std::uint8_t* bytes)
{
    // Writes each field at the same offset and width from which DecodeSbpRecord reads it.
    bytes[0] = r.hdop;
    bytes[1] = r.satellites;
    WriteLe16(bytes + 2, r.msec);
    WriteLe32(bytes + 4, r.utc);
    WriteLe32(bytes + 8, r.svidList);
    WriteLe32(bytes + 12, static_cast<std::uint32_t>(r.latitude));
    WriteLe32(bytes + 16, static_cast<std::uint32_t>(r.longitude));
    WriteLe32(bytes + 20, static_cast<std::uint32_t>(r.altitude));
    WriteLe16(bytes + 24, r.speed);
    WriteLe16(bytes + 26, r.course);
    WriteLe16(bytes + 28, static_cast<std::uint16_t>(r.climbRate));
    bytes[30] = r.flags;
    bytes[31] = r.bpm;
}

}  // namespace kr29
