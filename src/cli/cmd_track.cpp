// kr29 convert, report and track-to-rmc: the file conversions, which need no device.
#include <iostream>
#include <map>

#include "cli/cli_context.h"
#include "convert/sbp_convert.h"
#include "track/track_image.h"
#include "track/track_report.h"

namespace kr29::cli {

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
    const ConvertResult result = ConvertLogFile(ui, convert.file, options, statistics, showStatistics);
    Outcome outcome;
    outcome.exitCode = result == ConvertResult::Converted ? kExitOk : kExitFailed;
    outcome.data.Add("file", convert.file);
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
    if (!report.tz.empty() && !LoadTimeZone(report.tz, pageOptions.zone, error)) {
        std::cerr << error << '\n';
        return {kExitUsage, {}, {}};
    }
    CliFrontend ui(options);
    std::string page;
    const ReportResult result = WriteTrackReport(ui, report.file, report.output, report.open, &page, pageOptions);
    Outcome outcome;
    outcome.exitCode = result == ReportResult::Written ? kExitOk : kExitFailed;
    outcome.data.Add("file", report.file).Add("page", page);
    return outcome;
}

Outcome RunTrackToRmc(const GlobalOptions& options, const ImageOptions& image)
{
    CliFrontend ui(options);
    const std::string name = image.image.empty() ? FindTrackImage("") : image.image;
    return {TrackImageToRmc(ui, name, "") == TrackImageResult::Written ? kExitOk : kExitFailed, {}, {}};
}

void DeclareTrackCommands(CLI::App& app, CommandLine& line)
{
    ConvertOptions& convertArgs = line.convert;
    auto* convert = app.add_subcommand("convert", "Convert an SBP log into NMEA, PLT, GPX and KML");
    convert->add_option("FILE", convertArgs.file, "SBP log file")->required();
    convert->add_flag("--split", convertArgs.split, "Split the GPX and KML track at gaps of more than 2 hours");
    convert->add_flag("--open", convertArgs.open, "Open the KML file with the desktop's program for it");
    convert->add_option("--gpsbabel", convertArgs.gpsbabel, "GPSBabel program (default: gpsbabel from PATH)");
    const std::map<std::string, GpxKmlWriter> writers = {
        {"auto", GpxKmlWriter::Auto}, {"builtin", GpxKmlWriter::Builtin}, {"gpsbabel", GpxKmlWriter::Gpsbabel}};
    convert->add_option("--writer", convertArgs.writer,
                        "Who writes GPX and KML: auto (GPSBabel when found, else kr29), builtin (kr29), gpsbabel")
        ->transform(CLI::CheckedTransformer(writers));
    AddJsonFlag(convert, line.global);

    auto* report = app.add_subcommand(
        "report", "Write a track report: one HTML page with the track on a map, its profiles and statistics");
    report->add_option("FILE", line.report.file, "SBP log file")->required();
    report->add_option("-o,--output", line.report.output,
                       "HTML file to write (default: FILE's name with .html, in the current directory)");
    report->add_flag("--open", line.report.open, "Open the page with the desktop's program for it");
    report->add_option("--tiles", line.report.tiles,
                       "Draw the track on map tiles from this server (a URL with {z}, {x} and {y}); without it the "
                       "page asks no server for anything");
    report->add_option("--tz", line.report.tz,
                       "Times and days in this zone: an offset like +02:00 or a name like Europe/Berlin (default UTC)");
    AddJsonFlag(report, line.global);

    auto* toRmc = app.add_subcommand(
        "track-to-rmc", "Convert a track memory image into TRK_0_RMC.TXT to TRK_3_RMC.TXT in the current directory");
    toRmc->add_option("IMAGE", line.trackToRmc.image,
                      std::string("Track memory image (default: ") + kTrackImageName +
                          " in the current directory, in any letter case)");
}

}  // namespace kr29::cli
