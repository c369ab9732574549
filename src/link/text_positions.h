// SPDX-License-Identifier: GPL-3.0-or-later
// Positions written as text on the line: the NMEA sentences a KR29 sends
// between frames once NMEA is on ($GPRMC, $GPGGA, $GPGLL, ...), and any other
// text that writes a position the same way: degrees and minutes followed by
// the hemisphere's letter, "4916.4500,N,12311.1200,W".
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr29 {

// Writes into out (count bytes, a copy of raw to begin with) the text of raw
// with every such position moved by the shift (degrees x 10^7), each number
// keeping its width and its decimals, the letter turned where the shift takes
// it across the equator or the 180th meridian; every sentence whose checksum
// was right gets the right one again.
void MoveTextPositions(const std::uint8_t* raw, std::uint8_t* out, std::size_t count, std::int32_t latitudeShift,
                       std::int32_t longitudeShift);

}  // namespace kr29
