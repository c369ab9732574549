// SPDX-License-Identifier: GPL-3.0-or-later
// What the geotagging tests work on: a log along a track with a gap, and
// photos made on the spot with ImageMagick, their times set with Exiv2's own
// command line. Nothing of it is kept in the repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "track/sbp_record.h"
#include "unit/track_test_support.h"

namespace kr29::test {

// 2024-03-31, the night the clocks in Berlin go forward (01:00 UTC).
constexpr std::int64_t kGeoLogStart = 1711845000;  // 00:30:00 UTC
constexpr int kGeoLogStepSeconds = 5;
constexpr int kGeoLogRecords = 1440;  // to 02:29:55 UTC
// No record strictly between these (a gap of 600 s).
constexpr std::int64_t kGeoGapFrom = kGeoLogStart + 70 * 60;  // 01:40:00 UTC
constexpr std::int64_t kGeoGapTo = kGeoLogStart + 80 * 60;    // 01:50:00 UTC

// Records every five seconds moving north-east from 48.1 N 11.5 E and climbing
// from 500 m, with the gap above.
inline std::vector<std::uint8_t> GeoLogBytes()
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < kGeoLogRecords; ++i) {
        const std::int64_t t = kGeoLogStart + static_cast<std::int64_t>(i) * kGeoLogStepSeconds;
        if (t > kGeoGapFrom && t < kGeoGapTo) continue;
        SbpRecord r;
        r.hdop = 5;
        r.satellites = 8;
        r.utc = PackUnixTime(t);
        r.latitude = 481000000 + i * 123;
        r.longitude = 115000000 + i * 217 + (i % 7) * 31;
        r.altitude = 50000 + i * 10 - (i % 3) * 7;
        r.speed = 500;
        r.course = 9000;
        std::uint8_t record[kSbpRecordSize];
        EncodeSbpRecord(r, record);
        bytes.insert(bytes.end(), record, record + kSbpRecordSize);
    }
    return bytes;
}

// A small JPEG with a gradient, made once per folder and copied for each photo.
inline bool MakeBaseJpeg(const std::filesystem::path& path, std::string& output)
{
    int status = -1;
    output = RunShell("convert -size 96x64 gradient:orange-navy -quality 90 " + ShellWord(path.string()), status);
    return status == 0;
}

// A copy of the base photo with its camera time tags (empty ones left out).
inline bool MakePhoto(const std::filesystem::path& base, const std::filesystem::path& path,
                      const std::string& dateTimeOriginal, const std::string& subSec, const std::string& offset,
                      std::string& output)
{
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    std::string command = "exiv2 -M" + ShellWord("set Exif.Photo.DateTimeOriginal Ascii " + dateTimeOriginal);
    if (!subSec.empty()) command += " -M" + ShellWord("set Exif.Photo.SubSecTimeOriginal Ascii " + subSec);
    if (!offset.empty()) command += " -M" + ShellWord("set Exif.Photo.OffsetTimeOriginal Ascii " + offset);
    int status = -1;
    output = RunShell(command + " " + ShellWord(path.string()), status);
    return status == 0;
}

}  // namespace kr29::test
