// SPDX-License-Identifier: GPL-3.0-or-later
// What a track log holds, measured for the track report: every record is
// counted, and the points with a fix, a valid time and a position on the globe
// are measured (distance, time, speed, altitude), for the whole log and per day.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "track/sbp_record.h"
#include "track/time_zone.h"

namespace kr29 {

// Why a record is left out of the drawing and the measures; the first that
// applies counts. NoFix and BadTime are the converter's "No Fix" and "Bad".
enum class RecordClass { Valid, NoFix, BadTime, BadPosition };

// BadPosition: latitude beyond 90°, longitude beyond 180°, or exactly 0°/0°,
// where a receiver without a position leaves its fields.
RecordClass ClassifyRecord(const SbpRecord& record);

// A leg ending at a point at least this fast (speed over ground, cm/s: 1.8 km/h)
// counts as moving; slower, the logger stood still and drifted.
constexpr std::uint16_t kMovingSpeedCmPerSecond = 50;
// A leg across records without a usable fix that lasts longer than this
// counts as neither moving time nor distance: where the logger went in
// between is unknown.
constexpr std::int64_t kFixGapMs = 5000;
// The altitude must rise this far (cm) above the lowest point since the last
// descent before it counts as climb, and fall this far to end a climb. Before
// that, each stretch of points standing still (slower than
// kMovingSpeedCmPerSecond, in one segment) takes the average of its altitudes:
// the logger's height did not change there, only the altitude's noise did,
// which can swing further than this both ways.
constexpr std::int32_t kClimbHysteresisCm = 500;

// One valid record, as drawn and measured.
struct TrackSample {
    std::int64_t timeMs = 0;    // UTC, milliseconds since 1970
    std::int32_t latitude = 0;  // degrees x 10^7
    std::int32_t longitude = 0;
    std::int32_t altitude = 0;  // centimetres
    std::uint16_t speed = 0;    // cm/s
    bool segmentStart = false;  // the first point, or one flagged as a break in the line
};

// The measures of a set of points. Legs join each point to the valid point
// before it, except across a break. A leg that ends at a moving point and
// crosses no gap in the fix adds its length to the distance and its time to
// the moving time; the climb adds rises beyond the hysteresis (see
// kClimbHysteresisCm).
struct TrackSummary {
    std::uint32_t points = 0;  // valid points
    std::uint32_t noFix = 0;   // records without a fix (per day: those with a valid date)
    std::int64_t firstMs = 0;  // earliest and latest point, when there are points
    std::int64_t lastMs = 0;
    std::int64_t movingMs = 0;
    double distanceMetres = 0;  // of the moving legs
    std::uint16_t maxSpeed = 0;     // cm/s
    std::int32_t minAltitude = 0;   // cm, when there are points
    std::int32_t maxAltitude = 0;
    std::int64_t climbCm = 0;

    std::int64_t SpanMs() const { return lastMs - firstMs; }
    // Distance over moving time, km/h; 0 without moving time.
    double AverageSpeedKmh() const;
};

struct DaySummary {
    std::int64_t daysSince1970 = 0;  // the day in the statistics' zone
    TrackSummary summary;            // its points, and the legs that end on it
};

struct TrackStatistics {
    std::uint32_t records = 0;      // every record of the file
    std::uint32_t badTime = 0;      // left out for their date or time
    std::uint32_t badPosition = 0;  // left out for their position
    TrackSummary whole;
    std::vector<DaySummary> days;      // in date order
    std::vector<TrackSample> samples;  // the valid points, in logging order
    TimeZone zone;                     // the days' zone; UTC when it has no name
};

// Great-circle distance in metres by the haversine formula, on a sphere of
// the Earth's mean radius (6371 km); coordinates in degrees x 10^7.
double HaversineMetres(std::int32_t lat1, std::int32_t lon1, std::int32_t lat2, std::int32_t lon2);

// The statistics of an SBP file's bytes (a 64-byte header is skipped as the
// converter skips it; a trailing partial record is ignored), with the days
// taken in zone.
TrackStatistics ComputeTrackStatistics(std::span<const std::uint8_t> sbpFile, const TimeZone& zone = {});

}  // namespace kr29
