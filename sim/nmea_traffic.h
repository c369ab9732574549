// SPDX-License-Identifier: GPL-3.0-or-later
// What a KR29 sends on its virtual COM port between KRLink frames: its GPS
// receiver's NMEA sentences once a second while "Enable NMEA" is on, and a line
// of debug text with them while the KRLink debug flag is set.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kr29 {

// A position that moves on by a few metres each second, like a walker's.
struct SimulatedFix {
    double latitude = 22.5123456;  // degrees, north positive
    double longitude = 114.0512347;
    double altitude = 123.0;  // metres
    void Advance();
};

// "$GPRMC,...*hh\r\n$GPGGA,...*hh\r\n" for the fix at utc.
std::string NmeaSentencePair(const SimulatedFix& fix, std::time_t utc);

// One line of the firmware's debug output.
std::string DebugTextLine(std::uint64_t tick);

}  // namespace kr29
