// kr29 convert, report and track-to-rmc: the file conversions, which need no device.
#include <iostream>
#include <map>
#include <memory>

#include "cli/cli_context.h"
#include "convert/sbp_convert.h"
#include "track/track_image.h"
#include "track/track_report.h"

namespace kr29::cli {

namespace {

struct ConvertArguments {
    std::string file;
    bool split = false;
    bool open = false;
    std::string gpsbabel = kDefaultGpsbabelProgram;
    GpxKmlWriter writer = GpxKmlWriter::Auto;
};

struct ReportArguments {
    std::string file;
    std::string output;
    bool open = false;
    std::string tiles;
    std::string tz;
};

}  // namespace

void RegisterTrackCommands(CLI::App& app, Context& context)
{
    auto args = std::make_shared<ConvertArguments>();
    auto* convert = app.add_subcommand("convert", "Convert an SBP log into NMEA, PLT, GPX and KML");
    convert->add_option("FILE", args->file, "SBP log file")->required();
    convert->add_flag("--split", args->split, "Split the GPX and KML track at gaps of more than 2 hours");
    convert->add_flag("--open", args->open, "Open the KML file with the desktop's program for it");
    convert->add_option("--gpsbabel", args->gpsbabel, "GPSBabel program (default: gpsbabel from PATH)");
    const std::map<std::string, GpxKmlWriter> writers = {
        {"auto", GpxKmlWriter::Auto}, {"builtin", GpxKmlWriter::Builtin}, {"gpsbabel", GpxKmlWriter::Gpsbabel}};
    convert->add_option("--writer", args->writer,
                        "Who writes GPX and KML: auto (GPSBabel when found, else kr29), builtin (kr29), gpsbabel")
        ->transform(CLI::CheckedTransformer(writers));
    convert->callback([&context, args] {
        CliFrontend ui(context.options);
        TrackExportOptions options;
        options.splitTrack = args->split;
        options.openKml = args->open;
        options.gpsbabelProgram = args->gpsbabel;
        options.writer = args->writer;
        ConvertStatistics statistics;
        bool showStatistics = false;
        const int result = ConvertLogFile(ui, args->file, options, statistics, showStatistics);
        if (showStatistics) std::cout << StatisticsText(statistics) << '\n' << std::flush;
        context.exitCode = result == kConvertOk ? kExitOk : kExitFailed;
    });

    auto reportArgs = std::make_shared<ReportArguments>();
    auto* report = app.add_subcommand(
        "report", "Write a track report: one HTML page with the track on a map, its profiles and statistics");
    report->add_option("FILE", reportArgs->file, "SBP log file")->required();
    report->add_option("-o,--output", reportArgs->output,
                       "HTML file to write (default: FILE's name with .html, in the current directory)");
    report->add_flag("--open", reportArgs->open, "Open the page with the desktop's program for it");
    report->add_option("--tiles", reportArgs->tiles,
                       "Draw the track on map tiles from this server (a URL with {z}, {x} and {y}); without it the "
                       "page asks no server for anything");
    report->add_option("--tz", reportArgs->tz,
                       "Times and days in this zone: an offset like +02:00 or a name like Europe/Berlin (default UTC)");
    report->callback([&context, reportArgs] {
        TrackReportOptions options;
        options.tilesUrl = reportArgs->tiles;
        std::string error;
        if (!reportArgs->tz.empty() && !LoadTimeZone(reportArgs->tz, options.zone, error)) {
            std::cerr << error << '\n';
            context.exitCode = kExitUsage;
            return;
        }
        CliFrontend ui(context.options);
        const int result = WriteTrackReport(ui, reportArgs->file, reportArgs->output, reportArgs->open, nullptr, options);
        context.exitCode = result == kConvertOk ? kExitOk : kExitFailed;
    });

    auto image = std::make_shared<std::string>();
    auto* toRmc = app.add_subcommand(
        "track-to-rmc", "Convert a track memory image into TRK_0_RMC.TXT to TRK_3_RMC.TXT in the current directory");
    toRmc->add_option("IMAGE", *image,
                      std::string("Track memory image (default: ") + kTrackImageName +
                          " in the current directory, in any letter case)");
    toRmc->callback([&context, image] {
        CliFrontend ui(context.options);
        const std::string name = image->empty() ? FindTrackImage("") : *image;
        context.exitCode = TrackImageToRmc(ui, name, "") == kConvertOk ? kExitOk : kExitFailed;
    });
}

}  // namespace kr29::cli
