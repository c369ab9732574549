// SPDX-License-Identifier: GPL-3.0-or-later
// The track image conversion on any bytes taken as 16-byte points: the text is
// whole NMEA sentences, two a point, up to the first point that ends the track.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "track/track_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kr29;
    const std::size_t points = size / kTrackPointSize;
    std::string text;
    const std::size_t length = TrackToNmea(data, points, text);
    FUZZ_REQUIRE(length == text.size());
    fuzz::CheckNmeaText(text);

    std::size_t converted = 0;
    while (converted < points) {
        const TrackPoint p = DecodeTrackPoint(data + converted * kTrackPointSize);
        if (p.utc == 0 || p.utc == 0xFFFFFFFFu) break;
        ++converted;
    }
    FUZZ_REQUIRE(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) == 2 * converted);

    // What the upload writes back is the point read.
    for (std::size_t i = 0; i < points; ++i) {
        std::uint8_t bytes[kTrackPointSize];
        EncodeTrackPoint(DecodeTrackPoint(data + i * kTrackPointSize), bytes);
        FUZZ_REQUIRE(std::equal(bytes, bytes + kTrackPointSize, data + i * kTrackPointSize));
    }
    return 0;
}
