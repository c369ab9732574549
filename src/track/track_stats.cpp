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

// A stand: the samples first to last of one segment, where the logger stood.
struct Stand {
    std::size_t first = 0;
    std::size_t last = 0;
};

// More fixes than two minutes hold at ten a second make a stand whatever their
// times say: a log whose time stands still (a receiver's clock stuck) would
// otherwise have each of its fixes look through all the others.
constexpr std::size_t kStandFixesAnyway = 1200;

// Where b lies from a, in metres north and east on a plane touching the globe
// at a (over 20 m the plane and the sphere differ by far less than a
// millimetre); cosLatitude is the cosine of a's latitude.
struct Offset {
    double north = 0;
    double east = 0;
};
Offset OffsetMetres(const TrackSample& a, const TrackSample& b, double cosLatitude)
{
    constexpr double metresPerDegreeE7 = kEarthRadiusMetres * kPi / 180.0 * 1e-7;
    std::int64_t east = static_cast<std::int64_t>(b.longitude) - a.longitude;
    if (east > kMaxLongitude) east -= 2 * static_cast<std::int64_t>(kMaxLongitude);  // across the date line
    if (east < -kMaxLongitude) east += 2 * static_cast<std::int64_t>(kMaxLongitude);
    return {(static_cast<double>(b.latitude) - a.latitude) * metresPerDegreeE7,
            static_cast<double>(east) * metresPerDegreeE7 * cosLatitude};
}

bool WithinStandingRadius(double north, double east)
{
    return north * north + east * east <= kStandingRadiusMetres * kStandingRadiusMetres;
}

// The stands, in order. From each sample in turn, the samples of its segment
// that follow it within the standing radius; when they last kStandingMs they
// are a stand, and it goes on while the next fix stays within the radius of
// the mean of its fixes so far: the first fix may be off, or one of the last
// before the stop, and a stand cut short by one fix drifting away would leave
// its rest, too short for a stand, to count its drift as distance. Its ends
// are then trimmed to the fixes within half the radius of that mean, so that
// it takes in only a few metres of the way to the stop and away from it. The
// next stand is looked for after it.
std::vector<Stand> FindStands(const std::vector<TrackSample>& samples)
{
    std::vector<Stand> stands;
    auto follows = [&samples](std::size_t last) { return last + 1 < samples.size() && !samples[last + 1].segmentStart; };
    std::size_t first = 0;
    while (first < samples.size()) {
        const TrackSample& anchor = samples[first];
        const double cosLatitude = std::cos(Radians(anchor.latitude));
        auto lasted = [&](std::size_t last) {
            return samples[last].timeMs - anchor.timeMs >= kStandingMs || last - first >= kStandFixesAnyway;
        };
        Offset sum;
        std::size_t last = first;
        while (!lasted(last) && follows(last)) {
            const Offset o = OffsetMetres(anchor, samples[last + 1], cosLatitude);
            if (!WithinStandingRadius(o.north, o.east)) break;
            sum.north += o.north;
            sum.east += o.east;
            ++last;
        }
        if (!lasted(last)) {
            ++first;
            continue;
        }
        while (follows(last)) {
            const auto count = static_cast<double>(last - first + 1);
            const Offset o = OffsetMetres(anchor, samples[last + 1], cosLatitude);
            if (!WithinStandingRadius(o.north - sum.north / count, o.east - sum.east / count)) break;
            sum.north += o.north;
            sum.east += o.east;
            ++last;
        }
        const auto count = static_cast<double>(last - first + 1);
        const Offset mean{sum.north / count, sum.east / count};
        auto nearMean = [&](std::size_t i) {
            const Offset o = OffsetMetres(anchor, samples[i], cosLatitude);
            return WithinStandingRadius(2 * (o.north - mean.north), 2 * (o.east - mean.east));
        };
        const std::size_t next = last + 1;
        while (first < last && !nearMean(first)) ++first;
        while (last > first && !nearMean(last)) --last;
        stands.push_back({first, last});
        first = next;
    }
    return stands;
}

// Whether a stand's altitudes keep a trend beyond their noise (a lift): the
// rise or fall of the least-squares line over time across the stand against
// the RMS distance of the altitudes from it.
bool AltitudeTrendBeyondNoise(const std::vector<TrackSample>& samples, const Stand& stand)
{
    const double count = static_cast<double>(stand.last - stand.first + 1);
    double meanSeconds = 0, meanAltitude = 0;
    for (std::size_t i = stand.first; i <= stand.last; ++i) {
        meanSeconds += static_cast<double>(samples[i].timeMs - samples[stand.first].timeMs) / 1000.0;
        meanAltitude += samples[i].altitude;
    }
    meanSeconds /= count;
    meanAltitude /= count;
    double sxx = 0, sxy = 0, syy = 0;
    for (std::size_t i = stand.first; i <= stand.last; ++i) {
        const double x = static_cast<double>(samples[i].timeMs - samples[stand.first].timeMs) / 1000.0 - meanSeconds;
        const double y = samples[i].altitude - meanAltitude;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
    }
    if (sxx <= 0) return false;
    const double slope = sxy / sxx;  // cm/s
    const double residualRms = std::sqrt(std::max(0.0, syy - slope * sxy) / count);
    const double seconds = static_cast<double>(samples[stand.last].timeMs - samples[stand.first].timeMs) / 1000.0;
    const double trend = std::abs(slope) * seconds;
    return trend > kStandTrendOverNoise * residualRms;
}

// The altitudes the climb is counted on: a stand without a trend beyond its
// noise takes the average of its altitudes; then each altitude is averaged with
// as many on each side, in its segment, as lie within kClimbSmoothingMs on both.
std::vector<std::int32_t> ClimbAltitudes(const std::vector<TrackSample>& samples, const std::vector<Stand>& stands)
{
    std::vector<std::int64_t> altitudes(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) altitudes[i] = samples[i].altitude;
    for (const Stand& stand : stands) {
        if (AltitudeTrendBeyondNoise(samples, stand)) continue;
        std::int64_t sum = 0;
        for (std::size_t i = stand.first; i <= stand.last; ++i) sum += altitudes[i];
        const auto count = static_cast<std::int64_t>(stand.last - stand.first + 1);
        std::fill(altitudes.begin() + static_cast<std::ptrdiff_t>(stand.first),
                  altitudes.begin() + static_cast<std::ptrdiff_t>(stand.last + 1), sum / count);
    }

    // Sums of the altitudes before each sample, for the averages.
    std::vector<std::int64_t> before(samples.size() + 1, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) before[i + 1] = before[i] + altitudes[i];
    std::vector<std::int32_t> smoothed(samples.size());
    for (std::size_t first = 0; first < samples.size();) {
        std::size_t last = first;
        while (last + 1 < samples.size() && !samples[last + 1].segmentStart) ++last;
        std::size_t side = 0;  // samples averaged on each side
        for (std::size_t i = first; i <= last; ++i) {
            // At most one more on each side than for the sample before.
            side = std::min({side + 1, i - first, last - i});
            while (side > 0 && samples[i + side].timeMs - samples[i - side].timeMs > 2 * kClimbSmoothingMs) --side;
            const std::int64_t sum = before[i + side + 1] - before[i - side];
            smoothed[i] = static_cast<std::int32_t>(
                std::llround(static_cast<double>(sum) / static_cast<double>(2 * side + 1)));
        }
        first = last + 1;
    }
    return smoothed;
}

// A point taken into a summary; the leg that ends at it when there is one,
// and whether that leg counts as moving.
void AddPoint(TrackSummary& s, const TrackSample& point, const TrackSample* legStart, bool moving)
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
    if (!legStart || !moving) return;
    const std::int64_t legMs = point.timeMs - legStart->timeMs;
    if (legMs <= 0) return;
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
    std::vector<bool> legAcrossGap;  // per sample: the leg ending there crosses a gap in the fix
    legAcrossGap.reserve(stats.records);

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
        legAcrossGap.push_back(!point.segmentStart && fixLost && point.timeMs - stats.samples.back().timeMs > kFixGapMs);
        stats.samples.push_back(point);
        fixLost = false;
    }

    // The measures, once the stands are known: a leg in a stand or across a
    // gap in the fix counts as neither distance nor moving time.
    const std::vector<Stand> stands = FindStands(stats.samples);
    std::vector<bool> legInStand(stats.samples.size(), false);
    for (const Stand& stand : stands)
        std::fill(legInStand.begin() + static_cast<std::ptrdiff_t>(stand.first + 1),
                  legInStand.begin() + static_cast<std::ptrdiff_t>(stand.last + 1), true);
    for (std::size_t i = 0; i < stats.samples.size(); ++i) {
        const TrackSample& point = stats.samples[i];
        const TrackSample* legStart = point.segmentStart ? nullptr : &stats.samples[i - 1];
        const bool moving = !legAcrossGap[i] && !legInStand[i];
        AddPoint(stats.whole, point, legStart, moving);
        AddPoint(days[LocalDay(point.timeMs, zone)], point, legStart, moving);
    }

    // The climb, on the altitudes made steady: the whole log's and each day's,
    // each day starting afresh at its first point.
    const std::vector<std::int32_t> climbAltitudes = ClimbAltitudes(stats.samples, stands);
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
