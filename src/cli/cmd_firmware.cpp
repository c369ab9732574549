// kr29 update FILE: the firmware update, as the window's "Update" runs it.
#include <iostream>

#include "cli/cli_context.h"
#include "firmware/firmware_update.h"

namespace kr29::cli {

void RegisterFirmwareCommands(CLI::App& app, Context& context)
{
    auto* update = app.add_subcommand("update", "Program a firmware image (.bin, 1 to 131072 bytes) into the device");
    static std::string file;
    update->add_option("FILE", file, "The firmware image")->required();
    AddJsonFlag(update, context);
    update->callback([&context] {
        ConnectRequest port;
        int failureExit = kExitFailed;
        if (!BuildConnectRequest(context.options, Operation::FirmwareUpdate, port, &failureExit)) {
            context.exitCode = failureExit;
            return;
        }
        CliFrontend ui(context.options);
        Session session(ui);
        AttachRecorder(context, session);
        ui.link = &session.link;
        FirmwareUpdateRequest request;
        request.portNumber = port.portNumber;
        request.baudIndex = port.baudIndex;
        request.devicePath = port.devicePath;
        request.fileName = file;
        request.showVersionLabel = [&context](std::string_view label) {
            if (context.options.json)
                context.result.Add("versionLabel", label);
            else if (!context.options.quiet)
                std::cout << "Version label: " << label << '\n' << std::flush;
        };
        const FirmwareUpdateResult result = UpdateFirmware(session, request);
        if (context.options.json) {
            context.result.Add("file", file).Add("programmed", result == FirmwareUpdateResult::Programmed);
        }
        const bool portFailed =
            result == FirmwareUpdateResult::PortOpenFailed || result == FirmwareUpdateResult::PortReopenFailed;
        context.exitCode = result == FirmwareUpdateResult::Programmed ? kExitOk
                           : portFailed ? PortFailureExit(context.options, session.link.port)
                                        : kExitFailed;
    });
}

}  // namespace kr29::cli
