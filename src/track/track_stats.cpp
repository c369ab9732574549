// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/track_stats.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kr29 {

namespace {

constexpr double kEarthRadiusMetres = 6371000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kMaxLatitude = 900000000;
constexpr std::int32_t kMaxLongitude = 1800000000;

double Radians(std::int32_t degreesE7) { return degreesE7 * 1e-7 * kPi / 180.0; }

// The climb of one summary as its points come: the altitude rises are
// measured from, and whether a climb is under way.
struct ClimbCount {
    bool started = false;
    std::int32_t base = 0;
    bool climbing = false;
};

// Rises from the base count once they clear the hysteresis, and from then on
// until the altitude falls as far again; outside a climb the base follows the
// altitude down. first starts the count afresh (a new segment or day).
void AddClimb(TrackSummary& s, ClimbCount& c, std::int32_t altitude, bool first)
{
    if (first || !c.started) {
        c = {true, altitude, false};
    } else if (altitude > c.base) {
        if (!c.climbing && altitude - c.base < kClimbHysteresisCm) return;
        s.climbCm += static_cast<std::int64_t>(altitude) - c.base;
        c.base = altitude;
        c.climbing = true;
    } else if (!c.climbing || c.base - altitude >= kClimbHysteresisCm) {
        c.base = altitude;
        c.climbing = false;
    }
}

// The altitudes the climb is counted on: each sample's, except that a run of
// samples standing still in one segment takes the run's average.
std::vector<std::int32_t> ClimbAltitudes(const std::vector<TrackSample>& samples)
{
    std::vector<std::int32_t> altitudes;
    altitudes.reserve(samples.size());
    std::size_t runStart = 0;
    std::int64_t runSum = 0;
    auto endRun = [&] {
        const std::size_t count = altitudes.size() - runStart;
        if (count < 2) return;
        const auto average = static_cast<std::int32_t>(runSum / static_cast<std::int64_t>(count));
        std::fill(altitudes.begin() + static_cast<std::ptrdiff_t>(runStart), altitudes.end(), average);
    };
    bool standing = false;
    for (const TrackSample& p : samples) {
        const bool still = p.speed < kMovingSpeedCmPerSecond;
        if (!still || !standing || p.segmentStart) {
            if (standing) endRun();
            runStart = altitudes.size();
            runSum = 0;
        }
        standing = still;
        runSum += p.altitude;
        altitudes.push_back(p.altitude);
    }
    if (standing) endRun();
    return altitudes;
}

// A point taken into a summary; the leg that ends at it when there is one,
// and whether that leg crosses a gap in the fix.
void AddPoint(TrackSummary& s, const TrackSample& point, const TrackSample* legStart, bool acrossGap)
{
    if (s.points == 0) {
        s.firstMs = s.lastMs = point.timeMs;
        s.minAltitude = s.maxAltitude = point.altitude;
    }
    ++s.points;
    s.firstMs = std::min(s.firstMs, point.timeMs);
    s.lastMs = std::max(s.lastMs, point.timeMs);
    s.minAltitude = std::min(s.minAltitude, point.altitude);
    s.maxAltitude = std::max(s.maxAltitude, point.altitude);
    s.maxSpeed = std::max(s.maxSpeed, point.speed);
    if (!legStart || acrossGap) return;
    const std::int64_t legMs = point.timeMs - legStart->timeMs;
    if (legMs <= 0 || point.speed < kMovingSpeedCmPerSecond) return;
    s.movingMs += legMs;
    s.distanceMetres += HaversineMetres(legStart->latitude, legStart->longitude, point.latitude, point.longitude);
}

// The day of an instant in zone, counted from 1970-01-01.
std::int64_t LocalDay(std::int64_t utcMs, const TimeZone& zone)
{
    const std::int64_t local = utcMs / 1000 + zone.OffsetAt(utcMs / 1000);
    return local / 86400 - (local % 86400 < 0 ? 1 : 0);
}

}  // namespace

double TrackSummary::AverageSpeedKmh() const
{
    if (movingMs <= 0) return 0;
    return distanceMetres / (static_cast<double>(movingMs) / 1000.0) * 3.6;
}

RecordClass ClassifyRecord(const SbpRecord& record)
{
    if (!HasFix(record)) return RecordClass::NoFix;
    DateTimeParts parts;
    std::int64_t day = 0;
    if (!DecodeRecordDay(record.utc, parts, day)) return RecordClass::BadTime;
    const bool onTheGlobe = record.latitude >= -kMaxLatitude && record.latitude <= kMaxLatitude &&
                            record.longitude >= -kMaxLongitude && record.longitude <= kMaxLongitude;
    if (!onTheGlobe || (record.latitude == 0 && record.longitude == 0)) return RecordClass::BadPosition;
    return RecordClass::Valid;
}

double HaversineMetres(std::int32_t lat1, std::int32_t lon1, std::int32_t lat2, std::int32_t lon2)
{
    const double phi1 = Radians(lat1);
    const double phi2 = Radians(lat2);
    const double sinHalfDeltaPhi = std::sin((phi2 - phi1) / 2);
    // The longitude difference in 64 bits: from -180° to 180° overflows 32.
    const double sinHalfDeltaLambda =
        std::sin((static_cast<std::int64_t>(lon2) - lon1) * 1e-7 * kPi / 180.0 / 2);
    const double a =
        sinHalfDeltaPhi * sinHalfDeltaPhi + std::cos(phi1) * std::cos(phi2) * sinHalfDeltaLambda * sinHalfDeltaLambda;
    return 2 * kEarthRadiusMetres * std::asin(std::sqrt(std::min(1.0, a)));
}

TrackStatistics ComputeTrackStatistics(std::span<const std::uint8_t> sbpFile, const TimeZone& zone)
{
    const std::span<const std::uint8_t> data = SbpRecordData(sbpFile);
    TrackStatistics stats;
    stats.zone = zone;
    stats.records = static_cast<std::uint32_t>(data.size() / kSbpRecordSize);
    stats.samples.reserve(stats.records);
    std::map<std::int64_t, TrackSummary> days;
    bool fixLost = false;  // records without a usable fix since the last point

    for (std::size_t i = 0; i < stats.records; ++i) {
        const SbpRecord record = DecodeSbpRecord(data.data() + i * kSbpRecordSize);
        DateTimeParts t;
        std::int64_t day = 0;
        const bool dated = DecodeRecordDay(record.utc, t, day);
        const std::int64_t timeMs = ((day * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + record.msec % 1000;
        const RecordClass kind = ClassifyRecord(record);
        fixLost = fixLost || kind != RecordClass::Valid;
        switch (kind) {
        case RecordClass::NoFix:
            ++stats.whole.noFix;
            if (dated) ++days[LocalDay(timeMs, zone)].noFix;
            continue;
        case RecordClass::BadTime:
            ++stats.badTime;
            continue;
        case RecordClass::BadPosition:
            ++stats.badPosition;
            continue;
        case RecordClass::Valid:
            break;
        }
        TrackSample point;
        point.timeMs = timeMs;
        point.latitude = record.latitude;
        point.longitude = record.longitude;
        point.altitude = record.altitude;
        point.speed = record.speed;
        point.segmentStart = stats.samples.empty() || (record.flags & kSbpFlagBreak) != 0;
        const TrackSample* legStart = point.segmentStart ? nullptr : &stats.samples.back();
        const bool acrossGap = legStart != nullptr && fixLost && point.timeMs - legStart->timeMs > kFixGapMs;
        AddPoint(stats.whole, point, legStart, acrossGap);
        AddPoint(days[LocalDay(timeMs, zone)], point, legStart, acrossGap);
        stats.samples.push_back(point);
        fixLost = false;
    }

    // The climb, once the stretches standing still are known: the whole log's
    // and each day's, each day starting afresh at its first point.
    const std::vector<std::int32_t> climbAltitudes = ClimbAltitudes(stats.samples);
    ClimbCount wholeClimb;
    std::map<std::int64_t, ClimbCount> dayClimbs;
    for (std::size_t i = 0; i < stats.samples.size(); ++i) {
        const TrackSample& p = stats.samples[i];
        AddClimb(stats.whole, wholeClimb, climbAltitudes[i], p.segmentStart);
        const std::int64_t day = LocalDay(p.timeMs, zone);
        AddClimb(days[day], dayClimbs[day], climbAltitudes[i], p.segmentStart);
    }
    for (const auto& [day, summary] : days) stats.days.push_back({day, summary});
    return stats;
}

}  // namespace kr29
