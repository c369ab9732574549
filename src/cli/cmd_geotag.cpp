// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 geotag: the logs' positions written into photos, a line per photo.
#include <cmath>
#include <iostream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/fixed_text.h"
#include "base/text_format.h"
#include "cli/cli_context.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "geotag/geotag.h"
#include "geotag/photo_time.h"

namespace kr29::cli {

namespace {

// Gives the name used as "outcome" in the JSON lines; a value outside the enum falls back to
// "failed".
const char* OutcomeName(PhotoOutcome outcome)
{
    switch (outcome) {
    case PhotoOutcome::Tagged: return "tagged";
    case PhotoOutcome::NoPosition: return "no-position";
    case PhotoOutcome::HasPosition: return "has-position";
    case PhotoOutcome::Failed: return "failed";
    }
    return "failed";
}

// One "photo" event line. cameraTime, zone and utc appear only when known. A tagged row gets its
// coordinates (8 decimals for latitude and longitude, 2 for altitude) and where they go; any other
// row gets its reason. "written" is false in a dry run even though the row is tagged.
JsonObject PhotoJson(const PhotoRow& row, bool dryRun)
{
    JsonObject object;
    object.Add("type", "photo").Add("file", row.path).Add("outcome", OutcomeName(row.outcome));
    if (!row.cameraTime.empty()) object.Add("cameraTime", row.cameraTime);
    if (!row.zone.empty()) object.Add("zone", row.zone);
    if (row.hasUtc) object.Add("utc", UtcTimeText(row.utcMs));
    if (row.outcome == PhotoOutcome::Tagged) {
        object.AddJson("latitude", fixed_text::FixedText(row.fix.latitude, 8))
            .AddJson("longitude", fixed_text::FixedText(row.fix.longitude, 8))
            .AddJson("altitude", fixed_text::FixedText(row.fix.altitude, 2))
            .Add("into", row.sidecar ? "sidecar" : "photo")
            .Add("written", !dryRun);
        // Present only when the position came from beyond the track's ends; the sign is kept, so
        // -1500 ms gives -1.500.
        if (row.beyondTrackMs != 0)
            object.AddJson("beyondTrackSeconds",
                           fixed_text::FixedText(static_cast<double>(row.beyondTrackMs) / 1000.0, 3));
    } else {
        object.Add("reason", row.reason);
    }
    return object;
}

// A position taken from the track's end fix: how far the photo lies beyond it.
std::string BeyondTrackText(const PhotoRow& row)
{
    // A photo within the track adds nothing to its line.
    if (row.beyondTrackMs == 0) return {};
    // The absolute value is shown because the words give the side: -2500 ms gives " (the first
    // fix's, 2.500 s before it)".
    const std::string seconds = fixed_text::FixedText(std::fabs(static_cast<double>(row.beyondTrackMs)) / 1000.0, 3);
    return row.beyondTrackMs < 0 ? " (the first fix's, " + seconds + " s before it)"
                                 : " (the last fix's, " + seconds + " s after it)";
}

// The text counterpart of PhotoJson: path, camera time and zone, UTC, then the position or the
// reason, separated by two blanks.
std::string PhotoLine(const PhotoRow& row)
{
    std::string line = row.path;
    if (!row.cameraTime.empty()) line += "  " + row.cameraTime + " " + row.zone;
    if (row.hasUtc) line += "  " + UtcTimeText(row.utcMs);
    if (row.outcome == PhotoOutcome::Tagged)
        line += "  " + PositionText(row.fix) + (row.sidecar ? " (XMP sidecar)" : "") + BeyondTrackText(row);
    else
        line += "  " + row.reason;
    return line;
}

}  // namespace

Outcome RunGeotagCommand(const GlobalOptions& options, const GeotagCommandOptions& geotag)
{
    GeotagOptions run;
    run.logs = geotag.logs;
    run.photos = geotag.photos;
    // The limits come in seconds; the multiplication is done in 64 bits, so 60 s gives 60000 ms.
    run.maxGapMs = static_cast<std::int64_t>(geotag.maxGap) * 1000;
    run.maxExtMs = static_cast<std::int64_t>(geotag.maxExt) * 1000;
    run.dryRun = geotag.dryRun;
    run.overwrite = geotag.overwrite;
    std::string error;
    // The zone is loaded only when given; hasCameraZone marks that run.cameraZone holds one.
    if (!geotag.cameraZone.empty()) {
        if (!LoadTimeZone(geotag.cameraZone, run.cameraZone, error)) {
            std::cerr << error << '\n';
            return {kExitUsage, {}, {}};
        }
        run.hasCameraZone = true;
    }
    // An --offset that does not parse is a usage error, before any log or photo is read.
    if (!geotag.offset.empty() && !ParseClockOffset(geotag.offset, run.offsetMs)) {
        std::cerr << "--offset: not seconds or [-]H:MM:SS: " << geotag.offset << '\n';
        return {kExitUsage, {}, {}};
    }
    // --sync is handled after --offset and writes into the same run.offsetMs.
    if (!geotag.sync.empty()) {
        // Splitting at the last '=' keeps a photo path that holds '=' whole: "a=b.jpg=12:00:00"
        // gives the photo "a=b.jpg" and the time "12:00:00".
        const std::size_t equals = geotag.sync.rfind('=');
        if (equals == std::string::npos) {
            std::cerr << "--sync: PHOTO=HH:MM:SS expected\n";
            return {kExitUsage, {}, {}};
        }
        if (!OffsetFromSyncPhoto(geotag.sync.substr(0, equals), geotag.sync.substr(equals + 1), run.offsetMs, error)) {
            std::cerr << "--sync: " << error << '\n';
            return {kExitUsage, {}, {}};
        }
    }
#if defined(__GLIBC__)
    // Each photo passes through buffers of its own size, made and freed
    // thousands of times in a run. glibc would give each back to the system
    // and fault it in afresh for the next photo, which took longer than the
    // geotagging itself (1000 photos of 260 KB: 2.5 s, 144 000 page faults;
    // 1.0 s, 2 000 faults without). The freed memory stays with the process,
    // which ends with the command.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // 16 << 20 is 16 MiB: smaller blocks come from the heap rather than their own mappings; up to
    // 64 MiB of free heap top is kept before it is trimmed.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    CliFrontend ui(options);
    // The offset shows with three decimals, e.g. -3600000 ms as "-3600.000 s".
    ui.AddProgressLine("Camera clock offset " + fixed_text::FixedText(static_cast<double>(run.offsetMs) / 1000.0, 3) +
                       " s; camera zone " + CameraZoneText(run) + (run.dryRun ? "; dry run: nothing is written" : ""));
    // Rows are printed as RunGeotag reports them, one per photo, before the result line; the last
    // callback lets it stop when the user interrupts.
    const GeotagSummary summary = RunGeotag(
        ui, run,
        [&](const PhotoRow& row) {
            if (options.json)
                PrintJsonLine(PhotoJson(row, run.dryRun));
            else
                std::cout << PhotoLine(row) << '\n' << std::flush;
        },
        [] { return InterruptRequested(); });
    Outcome outcome;
    // The exit code comes from the summary even when it holds an error.
    outcome.exitCode = ExitCodeOf(summary);
    // On an error the data holds only the error and there is no text; the counts are left out.
    if (!summary.error.empty()) {
        std::cerr << summary.error << '\n';
        outcome.data.Add("error", summary.error);
        return outcome;
    }
    // offsetSeconds truncates toward zero: 1500 ms gives 1 and -1500 ms gives -1.
    outcome.data.Add("photos", static_cast<long long>(summary.photos))
        .Add("tagged", static_cast<long long>(summary.tagged))
        .Add("noPosition", static_cast<long long>(summary.noPosition))
        .Add("hasPosition", static_cast<long long>(summary.hadPosition))
        .Add("failed", static_cast<long long>(summary.failed))
        .Add("dryRun", run.dryRun)
        .Add("offsetSeconds", static_cast<long long>(run.offsetMs / 1000));
    // "to tag" in a dry run, since nothing was written.
    outcome.text = FormatText("%d photos: %d %s, %d without a position, %d with one already, %d failed\n",
                              summary.photos, summary.tagged, run.dryRun ? "to tag" : "tagged", summary.noPosition,
                              summary.hadPosition, summary.failed);
    return outcome;
}

}  // namespace kr29::cli
