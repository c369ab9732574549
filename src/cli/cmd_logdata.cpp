// kr29 download, track-download, clear, set-serial and set-username: the Log
// Data and Settings pages of the window.
#include <iostream>
#include <string>

#include "cli/cli_context.h"
#include "device/identity.h"
#include "device/log_clear.h"
#include "transfer/block_download.h"
#include "transfer/log_archive.h"

namespace kr29::cli {

namespace {

// What a run of the archive did, for --json. complete: the current file equals
// the device's log and every file of the run was written.
JsonObject ArchiveData(const ArchiveReport& report, bool updated)
{
    JsonArray problems;
    for (const std::string& problem : report.problems) problems.Append(JsonString(problem));
    JsonObject data;
    data.Add("file", report.file)
        .Add("complete", updated && report.problems.empty())
        .Add("newPoints", static_cast<long long>(report.newPoints))
        .Add("points", static_cast<long long>(report.points))
        .Add("newFile", report.newFile)
        .Add("seconds", static_cast<long long>(report.elapsedMs / 1000))
        .AddJson("problems", problems.Text());
    return data;
}

// download --archive: the archive's lines come from the core; the end line is printed always.
Outcome RunArchive(const GlobalOptions& global, const DownloadOptions& download)
{
    ArchiveOptions options;
    options.directory = download.archive;
    options.byDay = download.byDay;
    std::string error;
    if (!LoadTimeZone(download.tz, options.zone, error)) {
        std::cerr << error << '\n';
        return {kExitUsage, {}, {}};
    }
    Outcome outcome;
    ArchiveReport report;
    bool updated = false;
    outcome.exitCode = RunConnected(global, Operation::DataLink, [&](Session& session, CliFrontend&) {
        if (download.blockKb != 0) session.logBlockSize = download.blockKb * 1024;
        updated = UpdateLogArchive(session, options, report) == ArchiveResult::Updated;
        if (!updated) return kExitFailed;
        for (const std::string& problem : report.problems) std::cerr << problem << '\n';
        outcome.text = ArchiveEndLine(report) + '\n';
        return report.problems.empty() ? kExitOk : kExitFailed;
    });
    outcome.data = ArchiveData(report, updated);
    return outcome;
}

int ExitCodeOf(DownloadResult result) { return result == DownloadResult::Complete ? kExitOk : kExitFailed; }

void DeclareDownload(CLI::App& app, CommandLine& line)
{
    DownloadOptions& args = line.download;
    auto* download = app.add_subcommand("download", "Download the log into an SBP file");
    download->add_option("-o,--output", args.file,
                         "SBP file (default: <serial>_<username>_<date>_<time>.sbp in the current directory)");
    download->add_option("--first", args.firstPercent, "Only the first PERCENT of the points (1 to 100)")
        ->check(CLI::Range(1, 100));
    download->add_option("--block-kb", args.blockKb, "Block size in KB (1 to 31; default 8)")
        ->check(CLI::Range(kMinPkSizeKb, kMaxPkSizeKb));
    AddJsonFlag(download, line.global);
    auto* archive = download->add_option(
        "--archive", args.archive, "Keep the log in DIR/<serial>/: read only what the device logged since the last run");
    auto* byDay = download->add_flag("--by-day", args.byDay,
                                     "With --archive: also write each day as DATE.NMEA, .plt, .gpx, .kml");
    download->add_option("--tz", args.tz,
                         "The days' zone: an offset (+02:00, -0530) or a zone name (Europe/Berlin); default UTC")
        ->needs(byDay);
    byDay->needs(archive);
    archive->excludes("--output")->excludes("--first");
}

// The values are checked before connecting: a typing error is a usage error.
Outcome WriteIdentity(const GlobalOptions& options, const std::string& value, bool serial)
{
    std::uint32_t number = 0;
    std::string message;
    const bool valid = serial ? CheckSerialNumberText(RemoveBlanks(value), number, message)
                              : CheckUsernameText(RemoveBlanks(value), message);
    if (!valid) {
        std::cerr << message << '\n';
        return {kExitUsage, {}, {}};
    }
    return {RunConnected(options, Operation::DataLink, [&value, serial](Session& session, CliFrontend&) {
                std::string text = value;
                const IdentityResult result = serial ? UpdateSerialNumber(session, text) : UpdateUsername(session, text);
                return result == IdentityResult::Updated ? kExitOk : kExitFailed;
            }),
            {},
            {}};
}

}  // namespace

Outcome RunDownload(const GlobalOptions& options, const DownloadOptions& download)
{
    if (!download.archive.empty()) return RunArchive(options, download);
    Outcome outcome;
    outcome.exitCode = RunConnected(options, Operation::DataLink, [&](Session& session, CliFrontend&) {
        if (download.blockKb != 0) session.logBlockSize = download.blockKb * 1024;
        const std::string file = download.file.empty() ? session.proposedLogFile : download.file;
        const DownloadResult result =
            download.firstPercent != 0
                ? DownloadFirstPercent(session, file, nullptr, static_cast<std::uint32_t>(download.firstPercent))
                : BlockDownload(session, DownloadKind::Log, file, nullptr);
        outcome.data.Add("file", file).Add("complete", result == DownloadResult::Complete);
        if (result == DownloadResult::Complete) outcome.text = "Saved " + file + '\n';
        return ExitCodeOf(result);
    });
    return outcome;
}

Outcome RunTrackDownload(const GlobalOptions& options)
{
    return {RunConnected(options, Operation::DataLink,
                         [](Session& session, CliFrontend&) {
                             return ExitCodeOf(BlockDownload(session, DownloadKind::Track, kTrackImageFileName, nullptr));
                         }),
            {},
            {}};
}

Outcome RunClear(const GlobalOptions& options, const ClearOptions& clear)
{
    return {RunConnected(options, Operation::DataLink,
                         [&clear](Session& session, CliFrontend&) {
                             return ClearDeviceLog(session, clear.quick) == ClearResult::Cleared ? kExitOk : kExitFailed;
                         }),
            {},
            {}};
}

Outcome RunSetSerial(const GlobalOptions& options, const IdentityOptions& serial)
{
    return WriteIdentity(options, serial.value, true);
}

Outcome RunSetUsername(const GlobalOptions& options, const IdentityOptions& username)
{
    return WriteIdentity(options, username.value, false);
}

void DeclareLogDataCommands(CLI::App& app, CommandLine& line)
{
    DeclareDownload(app, line);
    app.add_subcommand("track-download", std::string("Download the 64 KB track memory into ") + kTrackImageFileName +
                                             " in the current directory");
    auto* clear = app.add_subcommand("clear", "Clear the device's log (asks first; --yes answers)");
    clear->add_flag("--quick", line.clear.quick, "Quick clear instead of the full clear");
    auto* setSerial = app.add_subcommand("set-serial", "Write the device's serial number (0 to 999999999)");
    setSerial->add_option("N", line.serial.value, "Serial number")->required();
    auto* setUsername = app.add_subcommand("set-username", "Write the device's username (1 to 15 characters)");
    setUsername->add_option("NAME", line.username.value, "Username; blanks are removed")->required();
}

}  // namespace kr29::cli
