// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 convert, report and track-to-rmc: the file conversions, which need no device.
#include <iostream>

#include "cli/cli_context.h"
#include "convert/sbp_convert.h"
#include "geotag/geotag.h"
#include "track/track_image.h"
#include "track/track_report.h"

namespace kr29::cli {

// Needs no device. The options are copied into the export settings, and the result's data lists
// every file written together with its writer.
Outcome RunConvert(const GlobalOptions& global, const ConvertOptions& convert)
{
    CliFrontend ui(global);
    TrackExportOptions options;
    options.splitTrack = convert.split;
    options.openKml = convert.open;
    options.gpsbabelProgram = convert.gpsbabel;
    options.writer = convert.writer;
    ConvertStatistics statistics;
    bool showStatistics = false;
    std::vector<std::pair<std::string, std::string>> written;
    // ConvertLogFile fills statistics, showStatistics and written. Only Converted means success,
    // yet the file list is reported either way.
    const ConvertResult result = ConvertLogFile(ui, convert.file, options, statistics, showStatistics, &written);
    Outcome outcome;
    outcome.exitCode = result == ConvertResult::Converted ? kExitOk : kExitFailed;
    outcome.data.Add("file", convert.file);
    JsonArray files;
    for (const auto& [name, writer] : written)
        files.Append(JsonObject().Add("name", name).Add("writer", writer).Text());
    outcome.data.AddJson("files", files.Text());
    // Statistics reach the data and the text only when the converter set showStatistics; otherwise
    // the text stays empty.
    if (showStatistics) {
        outcome.data.Add("total", static_cast<long long>(statistics.total))
            .Add("noFix", static_cast<long long>(statistics.noFix))
            .Add("bad", static_cast<long long>(statistics.bad));
        outcome.text = StatisticsText(statistics) + '\n';
    }
    return outcome;
}

Outcome RunReport(const GlobalOptions& options, const ReportOptions& report)
{
    TrackReportOptions pageOptions;
    pageOptions.tilesUrl = report.tiles;
    std::string error;
    // A time zone that cannot be loaded is a usage error, reported before any page is written; an
    // empty tz skips loading.
    if (!report.tz.empty() && !LoadTimeZone(report.tz, pageOptions.zone, error)) {
        std::cerr << error << '\n';
        return {kExitUsage, {}, {}};
    }
    if (!report.photos.empty()) pageOptions.photos = GeotaggedPhotos(report.photos);
    CliFrontend ui(options);
    std::string page;
    // page receives whatever WriteTrackReport stores there, and it is added to the data even when
    // the result is not Written.
    const ReportResult result = WriteTrackReport(ui, report.file, report.output, report.open, &page, pageOptions);
    Outcome outcome;
    outcome.exitCode = result == ReportResult::Written ? kExitOk : kExitFailed;
    outcome.data.Add("file", report.file).Add("page", page);
    // The photo count is the size of what GeotaggedPhotos returned, not the number of paths given.
    if (!report.photos.empty()) outcome.data.Add("photos", static_cast<long long>(pageOptions.photos.size()));
    return outcome;
}

Outcome RunTrackToRmc(const GlobalOptions& options, const ImageOptions& image)
{
    CliFrontend ui(options);
    // With no image given, FindTrackImage("") chooses the file; the empty second argument goes to
    // TrackImageToRmc as it stands.
    const std::string name = image.image.empty() ? FindTrackImage("") : image.image;
    return {TrackImageToRmc(ui, name, "") == TrackImageResult::Written ? kExitOk : kExitFailed, {}, {}};
}

}  // namespace kr29::cli
