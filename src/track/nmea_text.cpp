// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/nmea_text.h"

#include <cmath>
#include <cstdio>

#include "base/fixed_text.h"

namespace kr29 {

void AppendNmeaChecksum(std::string& text, std::size_t start)
{
    std::uint8_t sum = 0;
    // Starts after the '$' at text[start], so neither the '$' nor any text before start enters the
    // XOR.
    for (std::size_t i = start + 1; i < text.size(); ++i) sum ^= static_cast<std::uint8_t>(text[i]);
    static const char kHex[] = "0123456789ABCDEF";
    // Each nibble of the sum picks an upper-case hex digit; for example, sum 0x4F gives "*4F".
    const char tail[5] = {'*', kHex[sum >> 4], kHex[sum & 0x0F], '\r', '\n'};  // "*%02X\r\n"
    text.append(tail, sizeof tail);
}

void AppendNmeaSentence(std::string& text, std::string_view sentence)
{
    const std::size_t start = text.size();
    text.append(sentence);
    AppendNmeaChecksum(text, start);
}

NmeaCoordinate ToNmeaCoordinate(std::int32_t value, char positive, char negative)
{
    NmeaCoordinate c;
    const double degrees = static_cast<double>(value) * 1e-7;
    const double whole = std::trunc(degrees);
    c.degrees = static_cast<int>(std::fabs(whole));
    *fixed_text::PutFixed(c.minutes, std::fabs((degrees - whole) * 60.0), 4, 7, '0') = '\0';
    // The sign is kept only in hemisphere: -1234567 gives degrees 0, minutes "07.4074" and the
    // negative letter.
    c.hemisphere = value >= 0 ? positive : negative;
    return c;
}

std::string NmeaDateText(const DateTimeParts& parts)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", parts.day, parts.month, parts.year % 100);
    return text;
}

}  // namespace kr29
