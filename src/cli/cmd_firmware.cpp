// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 update FILE: the firmware update, as the window's "Update" runs it.
#include <iostream>

#include "cli/cli_context.h"
#include "cli/exit_codes.h"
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
    request.force = update.force;
    std::string label;
    request.showVersionLabel = [&outcome, &ui, &label](std::string_view shown) {
        label = shown;
        outcome.data.Add("versionLabel", label);
        ui.AddProgressLine("Version label: " + label);
    };
    const FirmwareUpdateResult result = UpdateFirmware(session, request);
    // programmed: the image went and the device was let go; confirmed: it came
    // back running the image's label (an image without one confirms nothing).
    const bool programmed = result == FirmwareUpdateResult::Programmed || result == FirmwareUpdateResult::Unconfirmed ||
                            result == FirmwareUpdateResult::OtherVersion;
    outcome.data.Add("file", update.file)
        .Add("programmed", programmed)
        .Add("confirmed", result == FirmwareUpdateResult::Programmed && IsFirmwareLabel(label))
        .Add("runningVersion", session.firmwareVersionText);
    if (result == FirmwareUpdateResult::LabelRefused) std::cerr << "--force programs it anyway.\n";
    const bool portFailed =
        result == FirmwareUpdateResult::PortOpenFailed || result == FirmwareUpdateResult::PortReopenFailed;
    outcome.exitCode = portFailed ? PortFailureExit(options, session.link.port) : ExitCodeOf(result);
    return outcome;
}

}  // namespace kr29::cli
