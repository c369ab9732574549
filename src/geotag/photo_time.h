// SPDX-License-Identifier: GPL-3.0-or-later
// A photo's time as the camera wrote it ("2024:03:31 10:15:00", its
// subseconds, its offset from UTC) and the moment in UTC it stands for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "track/time_zone.h"

namespace kr29 {

// "YYYY:MM:DD HH:MM:SS" as seconds since 1970 of that wall-clock time (read
// as if it were UTC). False for any other text or an impossible date.
bool ParseExifDateTime(std::string_view text, std::int64_t& wallSeconds);

// The subsecond digits ("5", "123", "1234") as milliseconds, rounded; 0 for
// empty text, false for anything but digits.
bool ParseSubSeconds(std::string_view text, std::int64_t& ms);

// A correction of the camera's clock: "[-]SECONDS" or "[-]H:MM:SS", in
// milliseconds. False for anything else.
bool ParseClockOffset(std::string_view text, std::int64_t& ms);

// "HH:MM:SS" as seconds since midnight. False for anything else.
bool ParseTimeOfDay(std::string_view text, std::int64_t& seconds);

// The camera's offset from a photo of a clock: the photo's wall time of day
// minus the true time of day the clock showed, in milliseconds, taken within
// half a day either way.
std::int64_t SyncOffsetMs(std::int64_t photoWallMs, std::int64_t trueSecondsOfDay);

// The UTC instant of a wall-clock time in a zone (daylight saving included): the
// offset in force at that instant. In the hour a clock goes back, the earlier.
std::int64_t WallToUtcMs(std::int64_t wallMs, const TimeZone& zone);
// The same in the machine's own zone.
std::int64_t WallToUtcMsMachineZone(std::int64_t wallMs);

// "2024-03-31T08:15:00.500Z", and "2024:03:31 10:15:00.5" for wall times
// (milliseconds shown only when there are any).
std::string UtcTimeText(std::int64_t utcMs);
std::string WallTimeText(std::int64_t wallMs);

}  // namespace kr29
