// SPDX-License-Identifier: GPL-3.0-or-later
// Each day of a log written as its own NMEA/PLT/GPX/KML set, named by its date
// ("2016-09-07.NMEA", ...): the archive's --by-day files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/frontend.h"
#include "convert/sbp_convert.h"
#include "track/time_zone.h"

namespace kr29 {

// Writes every day of log into directory (created when missing) with the
// exporters of the "Convert" button, a progress line per day. problems gets a
// line per file not written or not generated. True when every file was made.
bool WriteDayFiles(Frontend& ui, std::span<const std::uint8_t> log, const TimeZone& zone,
                   const std::string& directory, const TrackExportOptions& options,
                   std::vector<std::string>& problems);

}  // namespace kr29
