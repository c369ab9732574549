// SPDX-License-Identifier: GPL-3.0-or-later
// Geotagging: each photo's time placed on the logs' track, and its position
// written into the photo (or a sidecar beside it). Each photo is written
// whole into a temporary file in its folder and renamed over the original; a
// photo that cannot be read or written stays as it was, and the others go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/frontend.h"
#include "geotag/geotag_track.h"
#include "track/time_zone.h"
#include "track/track_report.h"

namespace kr29 {

constexpr std::int64_t kDefaultMaxGapMs = 300000;
constexpr std::int64_t kDefaultMaxExtMs = 60000;

struct GeotagOptions {
    std::vector<std::string> logs;    // SBP files or folders of them
    std::vector<std::string> photos;  // photos or folders of them (not their subfolders)
    bool hasCameraZone = false;       // cameraZone applies; else the machine's zone
    TimeZone cameraZone;              // for photos without OffsetTimeOriginal
    std::int64_t offsetMs = 0;        // the camera's clock minus the true time
    std::int64_t maxGapMs = kDefaultMaxGapMs;
    std::int64_t maxExtMs = kDefaultMaxExtMs;  // the track's end fixes taken this far beyond it
    bool dryRun = false;
    bool overwrite = false;  // replace a position a photo has
};

enum class PhotoOutcome {
    Tagged,        // written (or, in a dry run, would be)
    NoPosition,    // no time, or no fix near it: reason says which
    HasPosition,   // left alone: it has one and overwrite is off
    Failed         // not a photo, unreadable, or not written: reason says why
};

struct PhotoRow {
    std::string path;
    PhotoOutcome outcome = PhotoOutcome::Failed;
    std::string reason;      // why not Tagged
    std::string cameraTime;  // as the camera wrote it, subseconds included
    std::string zone;        // the zone its time was read in, and from where
    bool hasUtc = false;
    std::int64_t utcMs = 0;
    GeoFix fix;              // Tagged: the position
    std::int64_t beyondTrackMs = 0;  // Tagged: before the first fix (< 0) or after the last, whose position it is
    bool sidecar = false;    // Tagged: into its XMP sidecar
};

struct GeotagSummary {
    int photos = 0;
    int tagged = 0;
    int noPosition = 0;
    int hadPosition = 0;
    int failed = 0;
    bool interrupted = false;
    std::string error;  // the logs could not be read: nothing was done
};

// The photos a list of names stands for: files as named, folders' files in name
// order (neither sidecars, hidden files nor temporary files of an earlier run),
// each file once however often it is named (directly, through its folder or
// a link).
std::vector<std::string> ListPhotos(const std::vector<std::string>& names);

// The camera's clock offset from a photo of a clock that showed trueTime
// ("HH:MM:SS"). False with the reason when the photo or the text cannot be read.
bool OffsetFromSyncPhoto(const std::string& photo, const std::string& trueTime, std::int64_t& offsetMs,
                         std::string& error);

// "machine zone" when none is given, else the zone's name.
std::string CameraZoneText(const GeotagOptions& options);

// Runs over the photos: onRow gets each photo's row as it is done, stop is
// asked before each photo (true ends the run there, with nothing half
// written); progress lines go to ui.
GeotagSummary RunGeotag(Frontend& ui, const GeotagOptions& options, const std::function<void(const PhotoRow&)>& onRow,
                        const std::function<bool()>& stop);

// The photos among names (as ListPhotos finds them) that have a position, in
// their XMP sidecar or their EXIF GPS tags, for the report's map: name,
// camera time, a link.
std::vector<ReportPhoto> GeotaggedPhotos(const std::vector<std::string>& names);

// "file:///..." of a file, its bytes beyond letters, digits and "/-._~"
// percent-encoded.
std::string FileUrl(const std::string& path);

// The position as the table shows it: "48.1234567 N, 11.1234567 E, 520.3 m".
std::string PositionText(const GeoFix& fix);

}  // namespace kr29
