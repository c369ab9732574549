// SPDX-License-Identifier: GPL-3.0-or-later
// A log split into the days of a time zone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "track/time_zone.h"

namespace kr29 {

struct DayRecords {
    std::string date;                 // "YYYY-MM-DD", the local date in the zone
    std::vector<std::uint8_t> bytes;  // the day's records, in logging order
};

struct DaySplit {
    std::vector<DayRecords> days;  // in date order
    std::uint32_t undated = 0;     // records whose date and time are not valid: in no day
};

// Sorts whole 32-byte records (a trailing part is ignored) into days by their
// UTC time moved into zone. A record whose time is invalid or whose date is
// not a calendar date belongs to no day.
DaySplit SplitByDay(std::span<const std::uint8_t> log, const TimeZone& zone);

}  // namespace kr29
