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

// Standing is judged by where the logger stays, never by the speed it reports:
// walking up a steep path at 1.5 km/h reports less than a stop's fixes do now
// and then. Where every fix stays within kStandingRadiusMetres of the first
// for at least kStandingMs (in one segment), the logger stood: a stand (how it
// goes on and where it ends: FindStands in track_stats.cpp). A fix drifts a
// few metres while the logger stands, under trees and beside walls now and
// then 10 m; the radius leaves room for that from a first fix that is itself
// off. Anyone going on at 0.6 km/h or more (20 m in 2 min) is out of it in
// time, and walkers are seldom slower than 1 km/h.
constexpr double kStandingRadiusMetres = 20;
constexpr std::int64_t kStandingMs = 120000;
// A leg across records without a usable fix that lasts longer than this
// counts as neither moving time nor distance: where the logger went in
// between is unknown.
constexpr std::int64_t kFixGapMs = 5000;
// The altitude must rise this far (cm) above the lowest point since the last
// descent before it counts as climb, and fall this far to end a climb. Before
// that, a stand's altitudes take their average, unless a straight line through
// them (over time) rises or falls over the stand by more than
// kStandTrendOverNoise times their RMS distance from the line: the logger's
// height did not change there, only the altitude's noise did, which can swing
// further than the hysteresis both ways; a lift's rise is larger than its
// noise and stays. Twice the RMS either side holds nearly all of the noise.
// Then each altitude is averaged with those up to kClimbSmoothingMs before and
// after it in its segment (as many on each side, so a steady rise keeps its
// ends): noise of ±6 m from fix to fix at one fix a second shrinks to under
// 1 m RMS, and a slow walk's noise no longer clears the hysteresis again and
// again as its altitude rises through it.
constexpr std::int32_t kClimbHysteresisCm = 500;
constexpr double kStandTrendOverNoise = 4;
constexpr std::int64_t kClimbSmoothingMs = 10000;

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
// before it, except across a break. A leg that lies in no stand (see
// kStandingRadiusMetres) and crosses no gap in the fix adds its length to the
// distance and its time to the moving time, whatever the speed; the climb adds
// rises beyond the hysteresis (see kClimbHysteresisCm).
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
