// SPDX-License-Identifier: GPL-3.0-or-later
// The zone in which a day starts and ends for the per-day files: a fixed UTC
// offset ("+02:00", "-0530") or a named zone read from the system's TZif
// files (Europe/Berlin), with its changes of offset over the years.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "track/posix_tz.h"

namespace kr29 {

struct TimeZone {
    std::string name;  // as the user gave it
    // Before the first transition the offset is initialOffset; from
    // transitions[i] (UTC seconds since 1970) on it is offsets[i].
    std::int32_t initialOffset = 0;
    std::vector<std::int64_t> transitions;
    std::vector<std::int32_t> offsets;
    // After the last transition (or throughout, when there is none): the
    // zone file's closing rule, where it has one.
    std::optional<PosixTzRule> rule;

    // Seconds to add to UTC for local time at that UTC instant.
    std::int32_t OffsetAt(std::int64_t utcSeconds) const;
};

// "YYYY-MM-DD" of a day counted from 1970-01-01 (negative before it).
std::string DateText(std::int64_t daysSince1970);

// "+02:00", "-0530", "+2", "Z", "UTC": seconds east of UTC (at most 15 hours).
// False for anything else.
bool ParseUtcOffset(std::string_view text, std::int32_t& seconds);

// A zone name becomes a path under the zoneinfo folder, so only names like
// "Europe/Berlin" or "Etc/GMT+5" pass: letters, digits, '_', '-', '+', '/',
// not absolute, no empty, "." or ".." component.
bool IsSafeZoneName(std::string_view name);

// Reads a TZif file (versions 1 to 4; the 64-bit block where there is one).
// After the last transition the footer's rule gives the offsets; where there is
// none (version 1) or it cannot be read, the last transition's offset stays.
// False with a reason when the bytes are not a sound TZif file.
bool ReadTzif(std::span<const std::uint8_t> bytes, TimeZone& zone, std::string& error);

// An offset, or a zone name read from ZoneInfoDirectory(). False with a reason.
bool LoadTimeZone(const std::string& text, TimeZone& zone, std::string& error);

}  // namespace kr29
