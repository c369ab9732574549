// kr29 convert, report and track-to-rmc: the file conversions, which need no device.
#include <iostream>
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
};

struct ReportArguments {
    std::string file;
    std::string output;
    bool open = false;
};

}  // namespace

void RegisterTrackCommands(CLI::App& app, Context& context)
{
    auto args = std::make_shared<ConvertArguments>();
    auto* convert = app.add_subcommand("convert", "Convert an SBP log into NMEA, PLT, and (with GPSBabel) GPX and KML");
    convert->add_option("FILE", args->file, "SBP log file")->required();
    convert->add_flag("--split", args->split, "Let GPSBabel split the track at gaps of 2 hours");
    convert->add_flag("--open", args->open, "Open the KML file with the desktop's program for it");
    convert->add_option("--gpsbabel", args->gpsbabel, "GPSBabel program (default: gpsbabel from PATH)");
    convert->callback([&context, args] {
        CliFrontend ui(context.options);
        TrackExportOptions options;
        options.splitTrack = args->split;
        options.openKml = args->open;
        options.gpsbabelProgram = args->gpsbabel;
        ConvertStatistics statistics;
        bool showStatistics = false;
        const ConvertResult result = ConvertLogFile(ui, args->file, options, statistics, showStatistics);
        if (showStatistics) std::cout << StatisticsText(statistics) << '\n' << std::flush;
        context.exitCode = result == ConvertResult::Converted ? kExitOk : kExitFailed;
    });

    auto reportArgs = std::make_shared<ReportArguments>();
    auto* report = app.add_subcommand(
        "report", "Write a track report: one HTML page with the track on a map, its profiles and statistics");
    report->add_option("FILE", reportArgs->file, "SBP log file")->required();
    report->add_option("-o,--output", reportArgs->output,
                       "HTML file to write (default: FILE's name with .html, in the current directory)");
    report->add_flag("--open", reportArgs->open, "Open the page with the desktop's program for it");
    report->callback([&context, reportArgs] {
        CliFrontend ui(context.options);
        const ReportResult result = WriteTrackReport(ui, reportArgs->file, reportArgs->output, reportArgs->open);
        context.exitCode = result == ReportResult::Written ? kExitOk : kExitFailed;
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
        context.exitCode = TrackImageToRmc(ui, name, "") == TrackImageResult::Written ? kExitOk : kExitFailed;
    });
}

}  // namespace kr29::cli
