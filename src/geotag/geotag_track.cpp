// SPDX-License-Identifier: GPL-3.0-or-later
#include "geotag/geotag_track.h"

#include <algorithm>
#include <filesystem>

#include "base/file_names.h"
#include "base/text_format.h"
#include "base/whole_file.h"
#include "track/sbp_record.h"

namespace kr29 {

namespace {

// Milliseconds per day, turning the day number from DecodeRecordDay into a millisecond time since
// the epoch.
constexpr std::int64_t kMsPerDaySbp = 86400000;

bool IsSbpName(const std::filesystem::path& path)
{
    std::string extension = TextOf(path.extension());
    // Only ASCII A to Z are lowered, so ".SBP" and ".Sbp" match as well as ".sbp".
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".sbp";
}

// Appends one log's fixes unsorted. On a read failure error gets LoadProblemText's text or, when
// that is empty, "NAME: cannot be read"; track keeps what earlier logs added.
bool LoadOneLog(const std::string& name, std::vector<GeoFix>& track, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    const int result = LoadWholeFile(name, bytes);
    if (result != kLoadOk) {
        const std::string problem = LoadProblemText(name, result);
        error = problem.empty() ? name + ": cannot be read" : problem;
        return false;
    }
    AppendLogFixes(bytes, track);
    return true;
}

}  // namespace

void AppendLogFixes(const std::vector<std::uint8_t>& file, std::vector<GeoFix>& fixes)
{
    const std::span<const std::uint8_t> data = SbpRecordData(file);
    // Only whole records are decoded: a trailing piece shorter than kSbpRecordSize is skipped.
    for (std::size_t at = 0; at + kSbpRecordSize <= data.size(); at += kSbpRecordSize) {
        const SbpRecord record = DecodeSbpRecord(data.data() + at);
        DateTimeParts parts;
        std::int64_t day = 0;
        // Records without a fix, or whose date DecodeRecordDay rejects, are dropped silently.
        if (!HasFix(record) || !DecodeRecordDay(record.utc, parts, day)) continue;
        GeoFix fix;
        // msec % 1000 keeps only the sub-second part. Example: day 19000 at 12:34:56 with msec 789
        // gives 1641600000000 + 45296000 + 789 = 1641645296789.
        fix.timeMs = day * kMsPerDaySbp + ((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 +
                     record.msec % 1000;
        // The record holds degrees in units of 1e-7 and the other values in hundredths of metres,
        // metres per second and degrees.
        fix.latitude = record.latitude / 1e7;
        fix.longitude = record.longitude / 1e7;
        fix.altitude = record.altitude / 100.0;
        fix.speed = record.speed / 100.0;
        fix.course = record.course / 100.0;
        fixes.push_back(fix);
    }
}

void SortGeoTrack(std::vector<GeoFix>& track)
{
    // The stable sort keeps fixes of equal time in load order, so unique keeps the one loaded
    // first: from the earlier name, or the earlier path in a folder.
    std::stable_sort(track.begin(), track.end(),
                     [](const GeoFix& a, const GeoFix& b) { return a.timeMs < b.timeMs; });
    track.erase(std::unique(track.begin(), track.end(),
                            [](const GeoFix& a, const GeoFix& b) { return a.timeMs == b.timeMs; }),
                track.end());
}

bool LoadGeoTrack(const std::vector<std::string>& names, std::vector<GeoFix>& track, std::string& error)
{
    namespace fs = std::filesystem;
    // On false, track holds the unsorted fixes loaded before the failing name.
    track.clear();
    for (const std::string& name : names) {
        std::error_code ec;
        // The error of is_directory is ignored: a name that does not exist is tried as a log and
        // fails there with its read error.
        if (!fs::is_directory(PathOf(name), ec)) {
            if (!LoadOneLog(name, track, error)) return false;
            continue;
        }
        // The logs in the folder, and those of each device's folder in it when
        // it is an archive (download --archive keeps DIR/<serial>/log-NNNN.sbp
        // beside an archive.state).
        std::vector<std::string> logs;
        std::vector<fs::path> folders{PathOf(name)};
        // folders grows while it is walked; only entries of the named folder itself (f == 0) add
        // device folders, so the search goes one level deep.
        for (std::size_t f = 0; f < folders.size(); ++f) {
            for (fs::directory_iterator it(folders[f], ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code kind;
                if (IsSbpName(it->path()) && it->is_regular_file(kind))
                    logs.push_back(TextOf(it->path()));
                else if (f == 0 && it->is_directory(kind) && fs::is_regular_file(it->path() / "archive.state", kind))
                    folders.push_back(it->path());
            }
            // An error listing any folder ends the whole load with "FOLDER: message".
            if (ec) {
                error = TextOf(folders[f]) + ": " + ec.message();
                return false;
            }
        }
        // Sorted path text gives a fixed load order, which decides which of two fixes at the same
        // moment survives.
        std::sort(logs.begin(), logs.end());
        for (const std::string& log : logs)
            if (!LoadOneLog(log, track, error)) return false;
    }
    SortGeoTrack(track);
    return true;
}

Placement PlaceAt(const std::vector<GeoFix>& track, std::int64_t utcMs, std::int64_t maxGapMs,
                  std::int64_t maxExtMs)
{
    Placement placement;
    if (track.empty()) return placement;
    // The first fix at or after utcMs.
    const auto after = std::lower_bound(track.begin(), track.end(), utcMs,
                                        [](const GeoFix& fix, std::int64_t t) { return fix.timeMs < t; });
    if (after != track.end() && after->timeMs == utcMs) {
        placement.result = PlaceResult::Found;
        placement.fix = *after;
        return placement;
    }
    const bool before = after == track.begin();
    if (before || after == track.end()) {
        const GeoFix& end = before ? track.front() : track.back();
        // Example with maxExtMs 60000 and the first fix at 1000000: a photo at 970000 is 30000 ms
        // early and takes that fix's position with beyondMs -30000; one at 930000 is 70000 ms
        // early and gets BeforeTrack.
        if ((before ? end.timeMs - utcMs : utcMs - end.timeMs) > maxExtMs) {
            placement.result = before ? PlaceResult::BeforeTrack : PlaceResult::AfterTrack;
            return placement;
        }
        placement.result = PlaceResult::Found;
        placement.fix = end;
        placement.fix.timeMs = utcMs;
        placement.beyondMs = utcMs - end.timeMs;
        return placement;
    }
    const GeoFix& a = *(after - 1);
    const GeoFix& b = *after;
    const std::int64_t span = b.timeMs - a.timeMs;
    // A gap of exactly maxGapMs is still interpolated.
    if (span > maxGapMs) {
        placement.result = PlaceResult::InGap;
        placement.gapMs = span;
        return placement;
    }
    // Times are unique and an exact match returned above, so a.timeMs < utcMs < b.timeMs and f
    // lies strictly between 0 and 1.
    const double f = static_cast<double>(utcMs - a.timeMs) / static_cast<double>(span);
    double toLongitude = b.longitude;
    // Across the 180th meridian the short way round.
    if (toLongitude - a.longitude > 180) toLongitude -= 360;
    if (toLongitude - a.longitude < -180) toLongitude += 360;
    GeoFix& fix = placement.fix;
    // Exactly midway (f 0.5) takes b.
    fix = f < 0.5 ? a : b;  // speed and course of the nearer fix
    fix.timeMs = utcMs;
    fix.latitude = a.latitude + (b.latitude - a.latitude) * f;
    fix.longitude = a.longitude + (toLongitude - a.longitude) * f;
    if (fix.longitude > 180) fix.longitude -= 360;
    if (fix.longitude < -180) fix.longitude += 360;
    fix.altitude = a.altitude + (b.altitude - a.altitude) * f;
    placement.result = PlaceResult::Found;
    return placement;
}

std::string PlacementReason(const Placement& placement)
{
    switch (placement.result) {
    case PlaceResult::Found:
        return {};
    case PlaceResult::BeforeTrack:
        return "before the track";
    case PlaceResult::AfterTrack:
        return "after the track";
    case PlaceResult::InGap:
        return FormatText("in a gap of %lld s in the track", static_cast<long long>(placement.gapMs / 1000));
    case PlaceResult::NoTrack:
        break;
    }
    // NoTrack, and any value the switch does not name, reads as no fix.
    return "no fix in the logs";
}

}  // namespace kr29
