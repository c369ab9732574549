// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/track_image.h"

#include "base/fixed_text.h"
#include "base/file_names.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/find_file.h"
#include "track/nmea_text.h"
#include "platform/output_file.h"
#include "track/sbp_text.h"
#include "base/whole_file.h"

namespace kr29 {

// Turns the device's 64 KB track memory image into four NMEA text files, one per 16 KB area.
// DecodeTrackPoint and EncodeTrackPoint map one 16-byte little-endian record to a TrackPoint and
// back. TrackToNmea reads records from one area until an end marker or the point limit, and
// appends a $GPGGA and a $GPRMC sentence for each. TrackImageToRmc loads the image and checks its
// size, runs TrackToNmea on each area's slice, and writes each result to TRK_n_RMC.TXT. It reports
// progress and problems through the Frontend.
TrackPoint DecodeTrackPoint(const std::uint8_t* bytes)
{
    TrackPoint p;
    // Record layout, all little-endian: bytes 0-3 are the date word, 4-7 latitude, 8-11 longitude,
    // 12-13 altitude, 14 course and 15 speed; the casts reinterpret the unsigned words as
    // two's-complement signed values.
    p.utc = ReadLe32(bytes);
    p.latitude = static_cast<std::int32_t>(ReadLe32(bytes + 4));
    p.longitude = static_cast<std::int32_t>(ReadLe32(bytes + 8));
    p.altitude = ReadLe16(bytes + 12);
    p.course = bytes[14];
    p.speed = bytes[15];
    return p;
}

// Writes the same 16-byte layout that DecodeTrackPoint reads, so decoding the written bytes gives
// back p field for field.
void EncodeTrackPoint(const TrackPoint& p, std::uint8_t* bytes)
{
    WriteLe32(bytes, p.utc);
    WriteLe32(bytes + 4, static_cast<std::uint32_t>(p.latitude));
    WriteLe32(bytes + 8, static_cast<std::uint32_t>(p.longitude));
    WriteLe16(bytes + 12, p.altitude);
    bytes[14] = p.course;
    bytes[15] = p.speed;
}

std::size_t TrackToNmea(const std::uint8_t* firstPoint, std::size_t maxPoints, std::string& text)
{
    // Cleared first, so the caller can reuse one string across areas without text from the
    // previous area carrying over.
    text.clear();
    char sentence[256];
    for (std::size_t i = 0; i < maxPoints; ++i) {
        // Point i starts at byte i * 16 from firstPoint; the caller must provide maxPoints whole
        // records.
        const TrackPoint p = DecodeTrackPoint(firstPoint + i * kTrackPointSize);
        // The first record whose date word is 0 or all ones ends the track; any records after it
        // are ignored, even if they hold data.
        if (p.utc == 0 || p.utc == 0xFFFFFFFFu) break;
        DateTimeParts t;
        DecodePackedDateTime(p.utc, t);  // written as decoded, valid or not
        const NmeaCoordinate lat = ToNmeaCoordinate(p.latitude, 'N', 'S');
        const NmeaCoordinate lon = ToNmeaCoordinate(p.longitude, 'E', 'W');

        char altitude[16];
        // Altitude is stored as metres + 1000, so a stored 1250 prints as "250.0".
        std::snprintf(altitude, sizeof altitude, "%d.0", static_cast<int>(p.altitude) - 1000);
        std::snprintf(sentence, sizeof sentence, "$GPGGA,%02d%02d%02d,%02d%s,%c,%03d%s,%c,1,04,,%s,M,,,,", t.hour,
                      t.minute, t.second, lat.degrees, lat.minutes, lat.hemisphere, lon.degrees, lon.minutes,
                      lon.hemisphere, altitude);
        AppendNmeaSentence(text, sentence);

        char speed[fixed_text::kMaxFixedLength];
        *fixed_text::PutFixed(speed, p.speed * 1000 * kKnotsPer36CmPerSecond, 2, 0, ' ') = '\0';
        char course[16];
        std::snprintf(course, sizeof course, "%d.00", p.course);
        std::snprintf(sentence, sizeof sentence, "%s$GPRMC,%02d%02d%02d.000,%c,%02d%s,%c,%03d%s,%c,%s,%s,%s,,", "",
                      t.hour, t.minute, t.second, 'A', lat.degrees, lat.minutes, lat.hemisphere, lon.degrees,
                      lon.minutes, lon.hemisphere, speed, course, NmeaDateText(t).c_str());
        AppendNmeaSentence(text, sentence);
    }
    return text.size();
}

std::string TrackRmcFileName(int area) { return "TRK_" + std::to_string(area) + "_RMC.TXT"; }

std::string FindTrackImage(const std::string& directory) { return FindFileIgnoringCase(directory, kTrackImageName); }

TrackImageResult TrackImageToRmc(Frontend& ui, const std::string& imageFileName, const std::string& outputDirectory)
{
    std::vector<std::uint8_t> image;
    if (const int loaded = LoadWholeFile(imageFileName, image); loaded != kLoadOk) {
        AddLoadProblemLine(ui, imageFileName, loaded);
        ui.ShowMessage("import trk file(64K bin) failed!");
        return TrackImageResult::Failed;
    }
    // Only an image of exactly 65536 bytes is converted; any other size is rejected before any
    // output file is opened.
    if (image.size() != kTrackImageSize) {
        ui.ShowMessage("Import trk file(64K bin) file size error!");
        return TrackImageResult::Failed;
    }

    std::string text;
    // Reserved once and reused for all four areas, because TrackToNmea clears it on each call.
    text.reserve(kTrackPointsConverted * 137);
    std::string failures;
    for (int area = 0; area < kTrackAreaCount; ++area) {
        const std::string name = TrackRmcFileName(area);
        // An empty output directory leaves the bare name, which resolves against the current
        // directory.
        const std::string path =
            outputDirectory.empty() ? name : TextOf(PathOf(outputDirectory) / PathOf(name));
        OutputFile file(path);
        // Area n starts at n * 16384 bytes, so area 2 begins at byte 32768; only the first 1000 of
        // its 1024 record slots are read.
        TrackToNmea(image.data() + area * kTrackAreaSize, kTrackPointsConverted, text);
        // Written in slices of at most 1024 bytes; for example, 2500 characters go out as 1024,
        // 1024 and 452.
        for (std::size_t at = 0; at < text.size(); at += kTrackWritePiece)
            file.Write(std::string_view(text).substr(at, kTrackWritePiece));
        // An area that cannot be written is still skipped, but no longer silently.
        if (const std::string problem = file.Close(); !problem.empty())
            failures += (failures.empty() ? "" : "\n") + problem;
    }
    // All four areas are attempted before anything is reported; the Close problems from failing
    // areas are shown together, one per line.
    if (!failures.empty()) {
        ui.ShowMessage(failures);
        return TrackImageResult::Failed;
    }
    ui.ShowMessage("TRK To RMC conversion complete!");
    return TrackImageResult::Written;
}

}  // namespace kr29
