// SPDX-License-Identifier: GPL-3.0-or-later
// The tracks that a GPX or KML file holds for a log: the points GPSBabel's
// NMEA reader makes of the two sentences we hand it per record ($GPGGA, then
// $GPRMC), built from the records without writing or parsing that text.
//
// That reader opens a point at each $GPGGA (and at a $GPRMC with no $GPGGA
// before it), completes it with the $GPRMC that follows, and keeps a point
// only when the time of the sentences changes. So each record is one point
// at its own time and place: the place, altitude, satellites and HDOP of its
// $GPGGA, the date, speed and course of its $GPRMC; a record at the time of
// the one before adds nothing. Values are those the sentences carry (minutes
// to four decimals, speed to 0.01 knot), and a bad date borrows the day of
// the point before.
//
// (Fed $GPRMC first, as the .NMEA file has them, the same reader gives each
// place the next record's time: the first place twice, the last one never.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kr29 {

struct GpsPoint {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    bool fromGga = false;  // altitude, fix, satellites and HDOP known
    double altitude = 0;   // metres
    int satellites = 0;
    float hdop = 0;
    bool hasTime = false;
    std::int64_t timeMs = 0;  // since 1970-01-01 UTC
    bool hasMotion = false;   // speed and course known
    float speed = 0;          // metres per second
    float course = 0;         // degrees
};

struct GpsTrack {
    std::string name;  // empty unless split
    std::vector<GpsPoint> points;
};

// The tracks of the SBP data (after any 64-byte header), as the NMEA file's
// blocks hold them. splitTrack starts a new track after a gap of more than
// two hours, named by its first time (yyyyMMddhhmmss UTC).
std::vector<GpsTrack> GpsTracksOfLog(std::span<const std::uint8_t> data, bool splitTrack);

}  // namespace kr29
