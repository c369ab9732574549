// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces of NMEA 0183 text shared by the SBP export and the track image conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "track/sbp_record.h"

namespace kr29 {

// XORs the characters after the '$' at text[start] up to the end of text and
// appends "*%02X\r\n".
void AppendNmeaChecksum(std::string& text, std::size_t start = 0);

// Appends the sentence ("$GPRMC,...") and its checksum to text.
void AppendNmeaSentence(std::string& text, std::string_view sentence);

// A latitude or longitude (degrees x 10^7) as NMEA writes it.
struct NmeaCoordinate {
    int degrees = 0;     // truncated toward zero, without sign
    char minutes[16]{};  // |fraction| x 60, "%07.4f" (59.99996 reads 60.0000, no carry)
    char hemisphere = 'N';
};
NmeaCoordinate ToNmeaCoordinate(std::int32_t value, char positive, char negative);

// "%02d%02d%02d": day, month, year since 2000 mod 100.
std::string NmeaDateText(const DateTimeParts& parts);

}  // namespace kr29
