// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 download, track-download, clear, set-serial and set-username: the Log
// Data and Settings pages of the window.
#include <iostream>
#include <string>

#include "cli/cli_context.h"
#include "cli/exit_codes.h"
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
    // Each problem goes into the JSON array as a string.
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
    ArchiveReport report;
    // The zone is loaded before connecting, so a bad zone is a usage error and no port is opened;
    // the data still carries the empty report's fields.
    if (!LoadTimeZone(download.tz, options.zone, error)) {
        std::cerr << error << '\n';
        return {kExitUsage, ArchiveData(report, false), {}};
    }
    Outcome outcome;
    bool updated = false;
    // Gives the data of the report as far as it got, complete always false, for a result line when
    // the command is interrupted.
    const auto dataSoFar = [&report] { return ArchiveData(report, false); };
    outcome.exitCode = RunConnected(global, Operation::DataLink, [&](Session& session, CliFrontend&) {
        // blockKb 0 keeps the session's block size; 64 gives 65536 bytes.
        if (download.blockKb != 0) session.logBlockSize = download.blockKb * 1024;
        updated = UpdateLogArchive(session, options, report) == ArchiveResult::Updated;
        // A failed update prints neither problems nor the end line.
        if (!updated) return kExitFailed;
        for (const std::string& problem : report.problems) std::cerr << problem << '\n';
        outcome.text = ArchiveEndLine(report) + '\n';
        // Problems after an update still give exit 1, though the end line is printed.
        return report.problems.empty() ? kExitOk : kExitFailed;
    }, dataSoFar);
    // Rebuilt from the final report after RunConnected returns; when no connection came about,
    // updated stays false.
    outcome.data = ArchiveData(report, updated);
    return outcome;
}

// The values are checked before connecting: a typing error is a usage error.
Outcome WriteIdentity(const GlobalOptions& options, const std::string& value, bool serial)
{
    std::uint32_t number = 0;
    std::string message;
    // Blanks are removed before the check; a failing check prints its message and ends with a
    // usage error before any port is opened.
    const bool valid = serial ? CheckSerialNumberText(RemoveBlanks(value), number, message)
                              : CheckUsernameText(RemoveBlanks(value), message);
    if (!valid) {
        std::cerr << message << '\n';
        return {kExitUsage, {}, {}};
    }
    return {RunConnected(options, Operation::DataLink, [&value, serial](Session& session, CliFrontend&) {
                // The update functions take a modifiable string, so the body passes them a copy of
                // value.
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
    // With --archive the whole command runs as an archive; file and firstPercent are not read
    // there.
    if (!download.archive.empty()) return RunArchive(options, download);
    Outcome outcome;
    outcome.exitCode = RunConnected(options, Operation::DataLink, [&](Session& session, CliFrontend&) {
        if (download.blockKb != 0) session.logBlockSize = download.blockKb * 1024;
        // With no file given, the name the session proposes is used.
        const std::string file = download.file.empty() ? session.proposedLogFile : download.file;
        const DownloadResult result =
            download.firstPercent != 0
                ? DownloadFirstPercent(session, file, nullptr, static_cast<std::uint32_t>(download.firstPercent))
                : BlockDownload(session, DownloadKind::Log, file, nullptr);
        // Set only inside the body, so when connecting fails the data stays empty.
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
                             // The track image always goes to the same fixed file name.
                             return ExitCodeOf(BlockDownload(session, DownloadKind::Track, kTrackImageFileName, nullptr));
                         }),
            {},
            {}};
}

Outcome RunClear(const GlobalOptions& options, const ClearOptions& clear)
{
    return {RunConnected(options, Operation::DataLink,
                         [&clear](Session& session, CliFrontend&) {
                             // Any result other than Cleared gives exit 1.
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

}  // namespace kr29::cli
