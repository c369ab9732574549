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

// A point taken into a summary; the leg that ends at it when there is one.
void AddPoint(TrackSummary& s, const TrackSample& point, const TrackSample* legStart)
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
    if (!legStart) return;
    s.distanceMetres +=
        HaversineMetres(legStart->latitude, legStart->longitude, point.latitude, point.longitude);
    const std::int64_t legMs = point.timeMs - legStart->timeMs;
    if (legMs > 0 && point.speed >= kMovingSpeedCmPerSecond) s.movingMs += legMs;
    if (point.altitude > legStart->altitude)
        s.climbCm += static_cast<std::int64_t>(point.altitude) - legStart->altitude;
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

TrackStatistics ComputeTrackStatistics(std::span<const std::uint8_t> sbpFile)
{
    const std::span<const std::uint8_t> data = SbpRecordData(sbpFile);
    TrackStatistics stats;
    stats.records = static_cast<std::uint32_t>(data.size() / kSbpRecordSize);
    stats.samples.reserve(stats.records);
    std::map<std::int64_t, TrackSummary> days;

    for (std::size_t i = 0; i < stats.records; ++i) {
        const SbpRecord record = DecodeSbpRecord(data.data() + i * kSbpRecordSize);
        DateTimeParts t;
        std::int64_t day = 0;
        const bool dated = DecodeRecordDay(record.utc, t, day);
        switch (ClassifyRecord(record)) {
        case RecordClass::NoFix:
            ++stats.whole.noFix;
            if (dated) ++days[day].noFix;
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
        point.timeMs = ((day * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + record.msec % 1000;
        point.latitude = record.latitude;
        point.longitude = record.longitude;
        point.altitude = record.altitude;
        point.speed = record.speed;
        point.segmentStart = stats.samples.empty() || (record.flags & kSbpFlagBreak) != 0;
        const TrackSample* legStart = point.segmentStart ? nullptr : &stats.samples.back();
        AddPoint(stats.whole, point, legStart);
        AddPoint(days[day], point, legStart);
        stats.samples.push_back(point);
    }
    for (const auto& [day, summary] : days) stats.days.push_back({day, summary});
    return stats;
}

}  // namespace kr29
