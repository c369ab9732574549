// kr29 download, track-download, clear, set-serial and set-username: the Log
// Data and Settings pages of the window.
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "device/identity.h"
#include "device/log_clear.h"
#include "transfer/block_download.h"
#include "transfer/log_archive.h"

namespace kr29::cli {

namespace {

struct DownloadArguments {
    std::string file;
    int firstPercent = 0;  // 0: the whole log
    int blockKb = 0;       // 0: LogBlockSize as it starts
    std::string archive;   // --archive DIR: bring the archive there up to date instead
    bool byDay = false;
    std::string tz = "UTC";
};

// download --archive: the archive's lines come from the core; the end line is printed always.
int RunArchive(Context& context, const DownloadArguments& args)
{
    ArchiveOptions options;
    options.directory = args.archive;
    options.byDay = args.byDay;
    std::string error;
    if (!LoadTimeZone(args.tz, options.zone, error)) {
        std::cerr << error << '\n';
        return kExitUsage;
    }
    return RunConnected(context, Operation::DataLink, [&](Session& session, CliFrontend&) {
        if (args.blockKb != 0) session.logBlockSize = args.blockKb * 1024;
        ArchiveReport report;
        const ArchiveResult result = UpdateLogArchive(session, options, report);
        if (result != ArchiveResult::Updated) return kExitFailed;
        for (const std::string& problem : report.problems) std::cerr << problem << '\n';
        if (context.options.json) {
            JsonArray problems;
            for (const std::string& problem : report.problems) problems.Append(JsonString(problem));
            context.result.Add("file", report.file)
                .Add("complete", true)
                .Add("newPoints", static_cast<long long>(report.newPoints))
                .Add("points", static_cast<long long>(report.points))
                .Add("newFile", report.newFile)
                .Add("seconds", static_cast<long long>(report.elapsedMs / 1000))
                .AddJson("problems", problems.Text());
        } else {
            std::cout << ArchiveEndLine(report) << '\n';
        }
        return report.problems.empty() ? kExitOk : kExitFailed;
    });
}

int ExitCodeOf(DownloadResult result) { return result == DownloadResult::Complete ? kExitOk : kExitFailed; }

}  // namespace

void RegisterLogDataCommands(CLI::App& app, Context& context)
{
    auto args = std::make_shared<DownloadArguments>();
    auto* download = app.add_subcommand("download", "Download the log into an SBP file");
    download->add_option("-o,--output", args->file,
                         "SBP file (default: <serial>_<username>_<date>_<time>.sbp in the current directory)");
    download->add_option("--first", args->firstPercent, "Only the first PERCENT of the points (1 to 100)")
        ->check(CLI::Range(1, 100));
    download->add_option("--block-kb", args->blockKb, "Block size in KB (1 to 31; default 8)")
        ->check(CLI::Range(kMinPkSizeKb, kMaxPkSizeKb));
    AddJsonFlag(download, context);
    auto* archive = download->add_option(
        "--archive", args->archive,
        "Keep the log in DIR/<serial>/: read only what the device logged since the last run");
    auto* byDay = download->add_flag("--by-day", args->byDay,
                                     "With --archive: also write each day as DATE.NMEA, .plt, .gpx, .kml");
    download->add_option("--tz", args->tz,
                         "The days' zone: an offset (+02:00, -0530) or a zone name (Europe/Berlin); default UTC")
        ->needs(byDay);
    byDay->needs(archive);
    archive->excludes("--output")->excludes("--first");
    download->callback([&context, args] {
        if (!args->archive.empty()) {
            context.exitCode = RunArchive(context, *args);
            return;
        }
        context.exitCode = RunConnected(context, Operation::DataLink, [&context, args](Session& session, CliFrontend&) {
            if (args->blockKb != 0) session.logBlockSize = args->blockKb * 1024;
            const std::string file = args->file.empty() ? session.proposedLogFile : args->file;
            const DownloadResult result =
                args->firstPercent != 0
                    ? DownloadFirstPercent(session, file, nullptr, static_cast<std::uint32_t>(args->firstPercent))
                    : BlockDownload(session, DownloadKind::Log, file, nullptr);
            if (context.options.json) {
                context.result.Add("file", file).Add("complete", result == DownloadResult::Complete);
            } else if (result == DownloadResult::Complete) {
                std::cout << "Saved " << file << '\n';
            }
            return ExitCodeOf(result);
        });
    });

    auto* trackDownload = app.add_subcommand(
        "track-download", std::string("Download the 64 KB track memory into ") + kTrackImageFileName +
                              " in the current directory");
    trackDownload->callback([&context] {
        context.exitCode = RunConnected(context, Operation::DataLink, [](Session& session, CliFrontend&) {
            return ExitCodeOf(BlockDownload(session, DownloadKind::Track, kTrackImageFileName, nullptr));
        });
    });

    auto quick = std::make_shared<bool>(false);
    auto* clear = app.add_subcommand("clear", "Clear the device's log (asks first; --yes answers)");
    clear->add_flag("--quick", *quick, "Quick clear instead of the full clear");
    clear->callback([&context, quick] {
        context.exitCode = RunConnected(context, Operation::DataLink, [quick](Session& session, CliFrontend&) {
            return ClearDeviceLog(session, *quick) == ClearResult::Cleared ? kExitOk : kExitFailed;
        });
    });

    // The values are checked before connecting: a typing error is a usage error.
    auto serial = std::make_shared<std::string>();
    auto* setSerial = app.add_subcommand("set-serial", "Write the device's serial number (0 to 999999999)");
    setSerial->add_option("N", *serial, "Serial number")->required();
    setSerial->callback([&context, serial] {
        std::uint32_t value = 0;
        std::string message;
        if (!CheckSerialNumberText(RemoveBlanks(*serial), value, message)) {
            std::cerr << message << '\n';
            context.exitCode = kExitUsage;
            return;
        }
        context.exitCode = RunConnected(context, Operation::DataLink, [serial](Session& session, CliFrontend&) {
            std::string text = *serial;
            return UpdateSerialNumber(session, text) == IdentityResult::Updated ? kExitOk : kExitFailed;
        });
    });

    auto username = std::make_shared<std::string>();
    auto* setUsername = app.add_subcommand("set-username", "Write the device's username (1 to 15 characters)");
    setUsername->add_option("NAME", *username, "Username; blanks are removed")->required();
    setUsername->callback([&context, username] {
        std::string message;
        if (!CheckUsernameText(RemoveBlanks(*username), message)) {
            std::cerr << message << '\n';
            context.exitCode = kExitUsage;
            return;
        }
        context.exitCode = RunConnected(context, Operation::DataLink, [username](Session& session, CliFrontend&) {
            std::string text = *username;
            return UpdateUsername(session, text) == IdentityResult::Updated ? kExitOk : kExitFailed;
        });
    });
}

}  // namespace kr29::cli
