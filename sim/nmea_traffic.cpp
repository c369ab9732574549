// SPDX-License-Identifier: GPL-3.0-or-later
#include "nmea_traffic.h"

#include <cmath>
#include <cstdio>

namespace kr29 {
namespace {

// "ddmm.mmmm" (or "dddmm.mmmm") and the hemisphere letter.
std::string Coordinate(double degrees, int degreeDigits, char positive, char negative, char& hemisphere)
{
    // Picks the hemisphere letter from the sign and formats the absolute value. For example,
    // 22.5123456 with two degree digits gives whole 22 and 0.5123456 × 60 = 30.740736 minutes,
    // written "2230.7407". The width of 7 on the minutes pads values under ten, so 5.1234 minutes
    // becomes "05.1234".
    hemisphere = degrees < 0 ? negative : positive;
    const double absolute = std::fabs(degrees);
    const int whole = static_cast<int>(absolute);
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%07.4f", degreeDigits, whole, (absolute - whole) * 60.0);
    return text;
}

// Written out here rather than taken from the host's code, so the host's
// checksum is not tested against itself.
std::string WithChecksum(const std::string& body)
{
    // XORs every character of the body, which excludes the '$' and the '*'. It then appends the
    // sum as two uppercase hex digits followed by CR LF.
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

}  // namespace

void SimulatedFix::Advance()
{
    // Each call moves the position north by 0.00002° and east by 0.00001°.
    latitude += 0.00002;
    longitude += 0.00001;
}

std::string NmeaSentencePair(const SimulatedFix& fix, std::time_t utc)
{
    std::tm t{};
    // Uses broken-down UTC, so the sentence times and dates do not depend on the local time zone.
    gmtime_r(&utc, &t);
    char ns = 'N';
    char ew = 'E';
    const std::string lat = Coordinate(fix.latitude, 2, 'N', 'S', ns);
    const std::string lon = Coordinate(fix.longitude, 3, 'E', 'W', ew);
    char body[160];
    // The date is ddmmyy: tm_mon counts from 0, hence the +1, and the year is taken modulo 100.
    // Speed and course are fixed.
    std::snprintf(body, sizeof body, "GPRMC,%02d%02d%02d.000,A,%s,%c,%s,%c,2.70,45.00,%02d%02d%02d,,,A", t.tm_hour,
                  t.tm_min, t.tm_sec, lat.c_str(), ns, lon.c_str(), ew, t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    std::string text = WithChecksum(body);
    // Reuses the body buffer, which is safe because the RMC text has already been copied into
    // text.
    std::snprintf(body, sizeof body, "GPGGA,%02d%02d%02d.000,%s,%c,%s,%c,1,07,1.2,%.1f,M,-2.3,M,,", t.tm_hour,
                  t.tm_min, t.tm_sec, lat.c_str(), ns, lon.c_str(), ew, fix.altitude);
    text += WithChecksum(body);
    return text;
}

std::string DebugTextLine(std::uint64_t tick)
{
    // Only the tick changes; the satellite count and HDOP are constant.
    return "dbg: tick " + std::to_string(tick) + " sats 7 hdop 1.2\r\n";
}

}  // namespace kr29
