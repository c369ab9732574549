// A log split into days of a time zone, and each day written as its own
// NMEA/PLT/GPX/KML set named by its date ("2016-09-07.NMEA", ...).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/frontend.h"
#include "track/time_zone.h"
#include "track/track_export.h"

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

// Writes every day of log into directory (created when missing) with the
// exporters of the "Convert" button, a progress line per day. problems gets a
// line per file not written or not generated. True when every file was made.
bool WriteDayFiles(Frontend& ui, std::span<const std::uint8_t> log, const TimeZone& zone,
                   const std::string& directory, const TrackExportOptions& options,
                   std::vector<std::string>& problems);

}  // namespace kr29
