// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 update FILE: the firmware update, as the window's "Update" runs it.
#include "cli/cli_context.h"
#include "firmware/firmware_update.h"

namespace kr29::cli {

Outcome RunUpdate(const GlobalOptions& options, const UpdateOptions& update)
{
    ConnectRequest port;
    int failureExit = kExitFailed;
    if (!BuildConnectRequest(options, Operation::FirmwareUpdate, port, &failureExit)) return {failureExit, {}, {}};
    CliFrontend ui(options);
    Session session(ui);
    AttachRecorder(options, session);
    ui.link = &session.link;
    Outcome outcome;
    FirmwareUpdateRequest request;
    request.portNumber = port.portNumber;
    request.baudIndex = port.baudIndex;
    request.devicePath = port.devicePath;
    request.fileName = update.file;
    request.showVersionLabel = [&outcome, &ui](std::string_view label) {
        outcome.data.Add("versionLabel", label);
        ui.AddProgressLine("Version label: " + std::string(label));
    };
    const FirmwareUpdateResult result = UpdateFirmware(session, request);
    outcome.data.Add("file", update.file).Add("programmed", result == FirmwareUpdateResult::Programmed);
    const bool portFailed =
        result == FirmwareUpdateResult::PortOpenFailed || result == FirmwareUpdateResult::PortReopenFailed;
    outcome.exitCode = result == FirmwareUpdateResult::Programmed ? kExitOk
                       : portFailed                                ? PortFailureExit(options, session.link.port)
                                                                   : kExitFailed;
    return outcome;
}

}  // namespace kr29::cli
