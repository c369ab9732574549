// kr29 download, track-download, clear, set-serial and set-username: the Log
// Data and Settings pages of the window.
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "device/identity.h"
#include "device/log_clear.h"
#include "transfer/block_download.h"

namespace kr29::cli {

namespace {

struct DownloadArguments {
    std::string file;
    int firstPercent = 0;  // 0: the whole log
    int blockKb = 0;       // 0: LogBlockSize as it starts
};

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
    download->callback([&context, args] {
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
