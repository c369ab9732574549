// SPDX-License-Identifier: GPL-3.0-or-later
// The track photos are placed on: the valid fixes of one or more SBP logs in
// time order, and the position at a moment between two of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr29 {

struct GeoFix {
    std::int64_t timeMs = 0;  // UTC, since 1970-01-01
    double latitude = 0;      // degrees, north positive
    double longitude = 0;     // degrees, east positive
    double altitude = 0;      // metres
    double speed = 0;         // metres per second
    double course = 0;        // degrees from true north
};

// The fixes of every log named, in time order, one per moment. A name may be
// a folder: its *.sbp files (any letter case) are read, and those of each
// device folder in it (one with an archive.state): an archive's folder, or one
// device's. False with error ("NAME: reason") when a name cannot be read.
bool LoadGeoTrack(const std::vector<std::string>& names, std::vector<GeoFix>& track, std::string& error);

// The fixes of one log's bytes (after any header block): records with a fix and
// a sound date, in the order logged.
void AppendLogFixes(const std::vector<std::uint8_t>& file, std::vector<GeoFix>& fixes);

// Sorts by time and keeps one fix per moment.
void SortGeoTrack(std::vector<GeoFix>& track);

enum class PlaceResult { Found, BeforeTrack, AfterTrack, InGap, NoTrack };

struct Placement {
    PlaceResult result = PlaceResult::NoTrack;
    GeoFix fix;                // the position, when Found (its time is the one asked for)
    std::int64_t gapMs = 0;    // InGap: the length of the gap
    // Found beyond the track's end: how far the moment lies before its first
    // fix (negative) or after its last, whose position it took. 0 within it.
    std::int64_t beyondMs = 0;
};

// The position at utcMs, linear between the two fixes around it when they are
// at most maxGapMs apart; a fix at that very moment is taken as it is. Speed and
// course are those of the nearer fix. Up to maxExtMs before the first fix or
// after the last one, that fix's position (the logger was just switched on,
// or off); none beyond.
Placement PlaceAt(const std::vector<GeoFix>& track, std::int64_t utcMs, std::int64_t maxGapMs,
                  std::int64_t maxExtMs = 0);

// Why a photo got no position, as the table shows it.
std::string PlacementReason(const Placement& placement);

}  // namespace kr29
