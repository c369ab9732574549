// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/day_split.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "base/file_names.h"
#include "track/sbp_record.h"

namespace kr29 {
namespace {

// UTC seconds since 1970 of a record's time; false when it is no real time.
bool RecordTime(const std::uint8_t* record, std::int64_t& seconds)
{
    using namespace std::chrono;
    DateTimeParts t;
    // Any time the packed decoder does not call valid counts as undated; the field is the
    // little-endian word at byte 4 of the record.
    if (DecodePackedDateTime(ReadLe32(record + 4), t) != kDateTimeValid) return false;
    const year_month_day date{year{2000 + t.year}, month{t.month}, day{t.day}};
    if (!date.ok()) return false;
    seconds = sys_days{date}.time_since_epoch().count() * std::int64_t{86400} + t.hour * 3600 + t.minute * 60 +
              t.second;
    return true;
}

// Division that rounds toward negative infinity: -1 / 86400 truncates to 0 with remainder -1, so 1
// is taken off and a second before 1970 falls on day -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

DaySplit SplitByDay(std::span<const std::uint8_t> log, const TimeZone& zone)
{
    DaySplit split;
    // An ordered map, so the days come out in date order.
    std::map<std::int64_t, std::vector<std::uint8_t>> byDay;
    const std::size_t records = log.size() / kSbpRecordSize;
    for (std::size_t i = 0; i < records; ++i) {
        const std::uint8_t* record = log.data() + i * kSbpRecordSize;
        std::int64_t utc = 0;
        if (!RecordTime(record, utc)) {
            ++split.undated;
            continue;
        }
        // The zone's offset at that UTC instant decides the day: 23:30 UTC under a +3600 s offset
        // lands on the next date.
        const std::int64_t local = utc + zone.OffsetAt(utc);
        std::vector<std::uint8_t>& day = byDay[FloorDiv(local, 86400)];
        day.insert(day.end(), record, record + kSbpRecordSize);
    }
    for (auto& [dayNumber, bytes] : byDay) split.days.push_back({DateText(dayNumber), std::move(bytes)});
    return split;
}

}  // namespace kr29
