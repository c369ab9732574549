// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/gps_track.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/fixed_text.h"
#include "track/nmea_text.h"
#include "track/sbp_record.h"
#include "track/sbp_text.h"

namespace kr29 {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// A time of day as "hhmmss.sss" reads: nothing when a field is out of range.
using DayTime = std::optional<int>;  // milliseconds since midnight

// A date and time as the reader keeps them: a date may be missing while the
// time is known (filled in later); a known date without a time is midnight.
struct ReaderTime {
    std::optional<std::int64_t> day;  // days since 1970-01-01
    DayTime time;
    bool Valid() const { return day && time; }
    std::int64_t Ms() const { return *day * kMsPerDay + *time; }
};

ReaderTime MakeTime(std::optional<std::int64_t> day, DayTime time)
{
    if (day && !time) time = 0;
    return {day, time};
}

bool Later(const ReaderTime& a, const ReaderTime& b) { return a.Valid() && b.Valid() && a.Ms() > b.Ms(); }

// What one record's $GPRMC and $GPGGA say, read back from their text.
struct Sentences {
    DayTime time;
    std::optional<std::int64_t> day;
    double latitude = 0;
    double longitude = 0;
    float speed = 0;
    float course = 0;
    double altitude = 0;
    int satellites = 0;
    float hdop = 0;
};

double ParseNumber(const char* begin, const char* end)
{
    double value = 0;
    fixed_text::ParseFixed(std::string_view(begin, static_cast<std::size_t>(end - begin)), value);
    return value;
}

// "ddmm.mmmm" and its hemisphere as the reader turns them into degrees.
double ReadCoordinate(const NmeaCoordinate& c, int degreeDigits, char negative)
{
    char text[32];
    char* out = fixed_text::PutInt(text, c.degrees, degreeDigits);
    for (const char* m = c.minutes; *m != '\0'; ++m) *out++ = *m;
    const double ddmm = ParseNumber(text, out);
    double degrees = static_cast<int>(ddmm / 100.0);
    degrees += (ddmm - degrees * 100.0) / 60.0;
    return c.hemisphere == negative ? -degrees : degrees;
}

// "%d.%02d" or "%d.%d" of whole and part, read as a number.
double ReadDecimal(int whole, int part, int partDigits)
{
    char text[32];
    char* out = fixed_text::PutInt(text, whole);
    *out++ = '.';
    return ParseNumber(text, fixed_text::PutInt(out, part, partDigits));
}

// The date "ddmmyy" read as day, month and 20yy: nothing when no calendar date.
std::optional<std::int64_t> ReadDate(const DateTimeParts& t)
{
    using namespace std::chrono;
    const year_month_day date{year{2000 + t.year % 100}, month{t.month}, day{t.day}};
    if (!date.ok()) return std::nullopt;
    return sys_days{date}.time_since_epoch().count();
}

Sentences ReadSentences(const SbpRecord& r)
{
    Sentences s;
    DateTimeParts t;
    DecodePackedDateTime(r.utc, t);
    if (t.hour <= 23 && t.minute <= 59 && t.second <= 59)
        s.time = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + r.msec % 1000;
    s.day = ReadDate(t);
    s.latitude = ReadCoordinate(ToNmeaCoordinate(r.latitude, 'N', 'S'), 2, 'S');
    s.longitude = ReadCoordinate(ToNmeaCoordinate(r.longitude, 'E', 'W'), 3, 'W');
    char text[32];
    const double knots = ParseNumber(text, fixed_text::PutFixed(text, r.speed * 36 * kKnotsPer36CmPerSecond, 2, 0, ' '));
    s.speed = static_cast<float>(knots * 1.852 * 1000 / 3600);
    s.course = static_cast<float>(ReadDecimal(r.course / 100, r.course % 100, 2));
    s.altitude = r.altitude / 100.0;  // "-1.50" reads as the nearest double, as this division gives
    s.satellites = r.satellites;
    s.hdop = static_cast<float>(ReadDecimal(r.hdop / 5, (r.hdop % 5) * 2, 1));
    return s;
}

// A point being read, with its time as the reader keeps it.
struct ReadPoint {
    GpsPoint point;
    ReaderTime time;
    bool withoutDate = false;  // its date is to be filled in at the end
};

// The reader's state between sentences.
class SentenceReader {
public:
    explicit SentenceReader(std::size_t records) { kept_.reserve(records); }

    void Rmc(const Sentences& s)
    {
        lastReadTime_ = s.time;
        if (ggaSeen_) {
            // Completes the point of the $GPGGA before (the same record's), which takes this time and date.
            ReadPoint& p = Current();
            if (!p.point.hasMotion) SetMotion(p.point, s);
            SetTime(p, s.day, s.time);
        } else {
            ReadPoint& p = Replace();
            SetMotion(p.point, s);
            SetTime(p, s.day, s.time);
            p.point.latitude = s.latitude;
            p.point.longitude = s.longitude;
        }
        KeepOnNewTime();
    }

    void Gga(const Sentences& s)
    {
        ggaSeen_ = true;
        lastReadTime_ = s.time;
        ReadPoint& p = Replace();
        SetTime(p, std::nullopt, s.time);
        p.point.latitude = s.latitude;
        p.point.longitude = s.longitude;
        p.point.fromGga = true;
        p.point.altitude = s.altitude;
        p.point.satellites = s.satellites;
        p.point.hdop = s.hdop;
        KeepOnNewTime();
    }

    // The points kept, those without a date completed backwards from the
    // last date read (all dropped when there was none).
    std::vector<GpsPoint> Finish()
    {
        if (withoutDate_ != 0) {
            if (!previous_.day) return {};
            ReaderTime later = previous_;
            for (std::size_t i = kept_.size(); i-- > 0;) {
                ReadPoint& p = kept_[i];
                if (p.withoutDate) {
                    p.time = MakeTime(later.day, p.time.time);
                    if (Later(p.time, later)) *p.time.day -= 1;
                }
                later = p.time;
            }
        }
        std::vector<GpsPoint> points;
        points.reserve(kept_.size());
        for (ReadPoint& p : kept_) {
            p.point.hasTime = p.time.Valid();
            if (p.point.hasTime) p.point.timeMs = p.time.Ms();
            points.push_back(p.point);
        }
        return points;
    }

private:
    ReadPoint& Current() { return currentKept_ ? kept_.back() : pending_; }

    // A new current point; the one before is lost unless it was kept.
    ReadPoint& Replace()
    {
        pending_ = {};
        currentKept_ = false;
        return pending_;
    }

    static void SetMotion(GpsPoint& p, const Sentences& s)
    {
        p.hasMotion = true;
        p.speed = s.speed;
        p.course = s.course;
    }

    // The sentence's date, else the day of the time before (a day later when
    // that would go back in time), else none yet.
    void SetTime(ReadPoint& p, std::optional<std::int64_t> day, DayTime time)
    {
        if (!day && !previous_.day) {
            p.time = MakeTime(std::nullopt, time);
            if (!p.withoutDate) ++withoutDate_;
            p.withoutDate = true;
            return;
        }
        p.time = MakeTime(day ? day : previous_.day, time);
        if (!day && Later(previous_, p.time)) *p.time.day += 1;
        if (p.withoutDate) --withoutDate_;
        p.withoutDate = false;
        previous_ = p.time;
    }

    // A point is kept when the time read changes.
    void KeepOnNewTime()
    {
        if (lastTimeKept_ == lastReadTime_) return;
        if (!currentKept_) {
            kept_.push_back(pending_);
            currentKept_ = true;
        }
        lastTimeKept_ = lastReadTime_;
    }

    std::vector<ReadPoint> kept_;
    ReadPoint pending_;
    bool currentKept_ = false;
    bool ggaSeen_ = false;
    DayTime lastReadTime_;
    DayTime lastTimeKept_;
    ReaderTime previous_;
    int withoutDate_ = 0;
};

std::string TrackName(std::int64_t timeMs)
{
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{timeMs}};
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(t - day)};
    char text[32];
    char* out = fixed_text::PutInt(text, static_cast<int>(date.year()), 4);
    out = fixed_text::PutInt(out, static_cast<unsigned>(date.month()), 2);
    out = fixed_text::PutInt(out, static_cast<unsigned>(date.day()), 2);
    out = fixed_text::PutInt(out, clock.hours().count(), 2);
    out = fixed_text::PutInt(out, clock.minutes().count(), 2);
    out = fixed_text::PutInt(out, clock.seconds().count(), 2);
    return {text, out};
}

// Whole seconds from a to b, as the gap of the split is measured.
bool GapOverTwoHours(const GpsPoint& a, const GpsPoint& b)
{
    return a.hasTime && b.hasTime && b.timeMs / 1000 - a.timeMs / 1000 > 7200;
}

// GPSBabel refuses to split points without a time or out of order; those
// never start a track here, and the rest splits as it would.
std::vector<GpsTrack> SplitAtGaps(std::vector<GpsPoint> points)
{
    std::vector<GpsTrack> tracks(1);
    tracks[0].points.reserve(points.size());
    if (points.size() > 1 && points.front().hasTime) tracks[0].name = TrackName(points.front().timeMs);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0 && GapOverTwoHours(points[i - 1], points[i])) {
            tracks.emplace_back();
            tracks.back().name = TrackName(points[i].timeMs);
        }
        tracks.back().points.push_back(points[i]);
    }
    return tracks;
}

}  // namespace

std::vector<GpsTrack> GpsTracksOfLog(std::span<const std::uint8_t> data, bool splitTrack)
{
    data = SbpRecordData(data);
    const std::size_t records = data.size() / kSbpRecordSize;
    SentenceReader reader(records);
    for (std::size_t first = 0; first < records; first += kExportBlockRecords) {
        const std::size_t count = std::min(kExportBlockRecords, records - first);
        const std::uint8_t* block = data.data() + first * kSbpRecordSize;
        for (std::size_t i = NmeaBlockSkippedRecords(block, count); i < count; ++i) {
            const Sentences s = ReadSentences(DecodeSbpRecord(block + i * kSbpRecordSize));
            reader.Gga(s);
            reader.Rmc(s);
        }
    }
    std::vector<GpsPoint> points = reader.Finish();
    std::vector<GpsTrack> tracks;
    if (points.empty()) return tracks;
    if (splitTrack) return SplitAtGaps(std::move(points));
    tracks.emplace_back().points = std::move(points);
    return tracks;
}

}  // namespace kr29
