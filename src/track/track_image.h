// SPDX-License-Identifier: GPL-3.0-or-later
// The device's 64 KB track memory image: four areas of 16-byte points, each
// turned into a text file of $GPGGA and $GPRMC sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/frontend.h"
#include "track/sbp_record.h"

namespace kr29 {

// The image is looked for under this name; the track download writes it as
// "KR29_TRK_64KB.bin", so the lookup ignores letter case (FindTrackImage).
constexpr char kTrackImageName[] = "KR29_TRK_64KB.BIN";
constexpr std::size_t kTrackImageSize = 65536;
constexpr int kTrackAreaCount = 4;
constexpr std::size_t kTrackAreaSize = 16384;
constexpr std::size_t kTrackPointSize = 16;
// An area has room for 1024 points; the conversion reads the first 1000.
constexpr std::size_t kTrackPointsConverted = 1000;
// The area files are written in pieces of at most this many bytes.
constexpr std::size_t kTrackWritePiece = 1024;

struct TrackPoint {
    PackedDateTime utc = 0;     // 0 or FFFFFFFF ends the track
    std::int32_t latitude = 0;  // degrees x 10^7
    std::int32_t longitude = 0;
    std::uint16_t altitude = 0;  // metres + 1000
    std::uint8_t course = 0;     // whole degrees
    std::uint8_t speed = 0;      // km/h
};
static_assert(sizeof(TrackPoint) == kTrackPointSize);

TrackPoint DecodeTrackPoint(const std::uint8_t* bytes);
void EncodeTrackPoint(const TrackPoint& point, std::uint8_t* bytes);

// Appends $GPGGA and $GPRMC (with checksums) for each point from firstPoint,
// at most maxPoints, up to the first point whose date word is 0 or FFFFFFFF.
// text is replaced. Returns the number of characters.
std::size_t TrackToNmea(const std::uint8_t* firstPoint, std::size_t maxPoints, std::string& text);

// "TRK_%d_RMC.TXT"
std::string TrackRmcFileName(int area);

// The path of the track image in directory (empty: the current one): the entry
// named kTrackImageName in any letter case (FindFileIgnoringCase).
std::string FindTrackImage(const std::string& directory);

// Button_TRK_TO_RMCClick: reads the image and writes TRK_0_RMC.TXT to
// TRK_3_RMC.TXT into outputDirectory (empty: the current one).
// Written when all four were written.
enum class TrackImageResult { Written, Failed };
TrackImageResult TrackImageToRmc(Frontend& ui, const std::string& imageFileName, const std::string& outputDirectory);

}  // namespace kr29
