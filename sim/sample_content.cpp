// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_content.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace kr29 {
namespace {

// Metres in one degree of latitude; for longitude it is scaled by the cosine of the latitude.
constexpr double kMetresPerDegree = 111320.0;

// Little-endian, low byte first: 0x1234 is written 34 12.
void PutU16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutI32(std::uint8_t* at, std::int32_t value)
{
    // The bits are kept as they are, so -1 is written FF FF FF FF.
    PutU32(at, static_cast<std::uint32_t>(value));
}

std::int32_t ScaledDegrees(double degrees)
{
    // Units of 1e-7 degree, rounded to the nearest: 22.5123456 becomes 225123456.
    return static_cast<std::int32_t>(std::llround(degrees * 1e7));
}

// Seconds since 1970 to the packed UTC form.
std::uint32_t PackUnixTime(std::int64_t unixSeconds)
{
    using namespace std::chrono;
    const sys_seconds when{seconds{unixSeconds}};
    // floor rounds toward earlier days, so the time of day in when - day always lies in 0 to 86399
    // s, even before 1970.
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    return PackDateTime(static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
                        static_cast<int>(unsigned{date.day()}), static_cast<int>(time.hours().count()),
                        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
}

std::int64_t UnixTime(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    const sys_days date{std::chrono::year{year} / month / day};
    // Days since 1970 times 86400 plus the time of day, with no time zone: 1970-01-02 00:00:01
    // gives 86401.
    return date.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

// A rider moving smoothly: course and speed vary slowly, altitude rolls.
class Ride {
public:
    Ride(double lat, double lon, double baseCourse, double courseSwing)
        : lat_(lat), lon_(lon), baseCourse_(baseCourse), courseSwing_(courseSwing)
    {
    }

    void Advance(double seconds)
    {
        // t_ counts seconds since the ride began; speed, course and altitude all follow from it.
        t_ += seconds;
        const double metres = SpeedMs() * seconds;
        const double course = CourseDeg() * std::numbers::pi / 180.0;
        // Course 0 is north and 90 east: the cosine part moves latitude, the sine part longitude.
        // Longitude uses metres per degree at the latitude just updated.
        lat_ += metres * std::cos(course) / kMetresPerDegree;
        lon_ += metres * std::sin(course) / (kMetresPerDegree * std::cos(lat_ * std::numbers::pi / 180.0));
    }

    double Lat() const { return lat_; }
    double Lon() const { return lon_; }
    // Between 4 and 7 m/s, one cycle about every 609 s (2π·97).
    double SpeedMs() const { return 5.5 + 1.5 * std::sin(t_ / 97.0); }
    double CourseDeg() const
    {
        double c = baseCourse_ + courseSwing_ * std::sin(t_ / 240.0) + 10.0 * std::sin(t_ / 53.0);
        // fmod keeps the sign of c, so a negative course is lifted by 360: -30 becomes 330.
        c = std::fmod(c, 360.0);
        return c < 0 ? c + 360.0 : c;
    }
    // Between 80 and 160 m.
    double AltitudeM() const { return 120.0 + 35.0 * std::sin(t_ / 410.0) + 5.0 * std::sin(t_ / 37.0); }
    // The time derivative of AltitudeM, so the climb rate agrees with how the altitude changes.
    double ClimbMs() const { return 35.0 / 410.0 * std::cos(t_ / 410.0) + 5.0 / 37.0 * std::cos(t_ / 37.0); }
    double Seconds() const { return t_; }

private:
    double lat_;
    double lon_;
    double baseCourse_;
    double courseSwing_;
    double t_ = 0;
};

}  // namespace

std::vector<std::uint8_t> GenerateLogRecords(std::uint32_t points)
{
    // One record a second in stretches of half an hour with a pause between,
    // so a long log crosses midnight and month ends like a real one.
    constexpr std::uint32_t kStretch = 1800;
    // Across a pause the time jumps: record 1799 is at start + 1799 s and record 1800 at start +
    // 2999 s.
    constexpr std::int64_t kPauseSeconds = 1200;
    constexpr std::uint32_t kSatellites[] = {2, 6, 7, 9, 13, 14, 16, 19, 21, 23, 27, 30};

    // Records lie back to back, points times 32 bytes, zero-filled, so fields not written stay
    // zero.
    std::vector<std::uint8_t> log(static_cast<std::size_t>(points) * kLogRecordSize);
    Ride ride(22.5123456, 114.0512347, 40.0, 120.0);
    std::int64_t when = UnixTime(2016, 9, 7, 6, 30, 0);
    for (std::uint32_t i = 0; i < points; ++i) {
        if (i > 0) {
            const bool newStretch = i % kStretch == 0;
            // The position still advances by one second at a pause, so a new stretch goes on from
            // where the last one stopped.
            when += newStretch ? kPauseSeconds : 1;
            ride.Advance(1.0);
        }
        std::uint8_t* r = log.data() + static_cast<std::size_t>(i) * kLogRecordSize;
        // The count rises by one each minute from 7 to 11 and then starts over: records 0 to 59
        // have 7, and 60 to 119 have 8.
        const std::uint8_t satellites = static_cast<std::uint8_t>(7 + (i / 60) % 5);
        std::uint32_t satelliteSet = 0;
        // Bit n is set for each of the first satellites ids in kSatellites: with 7 satellites, ids
        // 2, 6, 7, 9, 13, 14 and 16.
        for (std::uint8_t s = 0; s < satellites; ++s) satelliteSet |= 1u << kSatellites[s];

        r[0] = static_cast<std::uint8_t>(5 + i % 7);  // HDOP 1.0 to 2.2
        r[1] = satellites;
        PutU16(r + 2, 0);
        PutU32(r + 4, PackUnixTime(when));
        PutU32(r + 8, satelliteSet);
        PutI32(r + 12, ScaledDegrees(ride.Lat()));
        PutI32(r + 16, ScaledDegrees(ride.Lon()));
        // Altitude in centimetres, speed in cm/s, course in hundredths of a degree; the % 36000
        // turns a course that rounds up to 360.00 into 0.
        PutI32(r + 20, static_cast<std::int32_t>(std::lround(ride.AltitudeM() * 100.0)));
        PutU16(r + 24, static_cast<std::uint16_t>(std::lround(ride.SpeedMs() * 100.0)));
        PutU16(r + 26, static_cast<std::uint16_t>(std::lround(ride.CourseDeg() * 100.0) % 36000));
        // Climb may be negative; the cast through int16 keeps two's complement, so -0.05 m/s
        // becomes -5, written FB FF.
        PutU16(r + 28, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(ride.ClimbMs() * 100.0))));
        r[30] = i % kStretch == 0 ? 0x08 : 0x00;  // a break starts each stretch
        // Between 90 and 140, one cycle about every 1885 s.
        r[31] = static_cast<std::uint8_t>(std::lround(115.0 + 25.0 * std::sin(ride.Seconds() / 300.0)));
    }
    return log;
}

std::vector<std::uint8_t> GenerateTrackMemory()
{
    struct TrackPlan {
        std::size_t area;
        std::uint32_t points;
        std::int64_t start;
        double lat;
        double lon;
    };
    const TrackPlan plans[] = {
        {0, 300, UnixTime(2016, 9, 5, 7, 0, 0), 22.5301234, 114.0201234},
        {1, 120, UnixTime(2016, 9, 6, 17, 10, 0), 22.5456789, 114.0612345},
    };
    constexpr int kIntervalSeconds = 5;

    // Bytes that no track point writes stay FF.
    std::vector<std::uint8_t> memory(kTrackMemorySize, 0xFF);
    for (const TrackPlan& plan : plans) {
        // The course byte holds whole degrees, so this ride stays between 50 and 210.
        Ride ride(plan.lat, plan.lon, 130.0, 70.0);
        for (std::uint32_t i = 0; i < plan.points; ++i) {
            if (i > 0) ride.Advance(kIntervalSeconds);
            // Area start plus point index: point 2 of area 1 is at 16384 + 32. An area holds 1024
            // points, so 300 and 120 fit.
            std::uint8_t* p = memory.data() + plan.area * kTrackAreaSize + i * kTrackPointSize;
            PutU32(p, PackUnixTime(plan.start + static_cast<std::int64_t>(i) * kIntervalSeconds));
            PutI32(p + 4, ScaledDegrees(ride.Lat()));
            PutI32(p + 8, ScaledDegrees(ride.Lon()));
            // Whole metres plus 1000, which keeps the value unsigned: 120 m is stored as 1120.
            PutU16(p + 12, static_cast<std::uint16_t>(std::lround(ride.AltitudeM()) + 1000));
            p[14] = static_cast<std::uint8_t>(std::lround(ride.CourseDeg()));
            // km/h, rounded: 5.5 m/s is 19.8 km/h, stored as 20.
            p[15] = static_cast<std::uint8_t>(std::lround(ride.SpeedMs() * 3.6));
        }
    }
    return memory;
}

std::vector<std::uint8_t> GenerateFirmwareImage(const std::string& version)
{
    constexpr std::size_t kImageSize = 8192;
    constexpr std::size_t kLabelOffset = 0x100;
    std::vector<std::uint8_t> image(kImageSize);
    // A vector table's worth of plausible words, then code-like filler.
    PutU32(image.data(), 0x20004000);
    for (std::size_t i = 4; i < kLabelOffset; i += 4)
        PutU32(image.data() + i, 0x08000101u + 4u * static_cast<std::uint32_t>(i));
    // A linear congruential generator with a fixed seed, so the same version always gives the same
    // image; bits 16 to 23 of each state make one byte.
    std::uint32_t lcg = 0x2916u;
    for (std::size_t i = kLabelOffset; i < kImageSize; ++i) {
        lcg = lcg * 1103515245u + 12345u;
        image[i] = static_cast<std::uint8_t>(lcg >> 16);
    }
    const std::string banner = "KR29 firmware " + version;
    std::copy(banner.begin(), banner.end(), image.begin() + kLabelOffset);
    // The zero byte ends the banner, which overwrites the filler from 0x100 on.
    image[kLabelOffset + banner.size()] = 0;
    return image;
}

std::string FindFirmwareLabel(const std::vector<std::uint8_t>& image)
{
    // V, digit, '.', digit, G or B, four digits, and a tenth byte that is not checked.
    constexpr std::size_t kLabelSize = 10;
    auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    std::string label;
    // Every position is tried and each match replaces label, so the last match in the image is the
    // one returned.
    for (std::size_t i = 0; i + kLabelSize <= image.size(); ++i) {
        const std::uint8_t* p = image.data() + i;
        if (p[0] == 'V' && digit(p[1]) && p[2] == '.' && digit(p[3]) && (p[4] == 'G' || p[4] == 'B') && digit(p[5]) &&
            digit(p[6]) && digit(p[7]) && digit(p[8])) {
            label.assign(reinterpret_cast<const char*>(p), kLabelSize);
        }
    }
    // The tenth byte may be anything; a zero there ends the text.
    if (const auto end = label.find('\0'); end != std::string::npos) label.resize(end);
    return label;
}

}  // namespace kr29
