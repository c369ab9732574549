// kr29: every device and file operation of the window, for scripts and stations.
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

int main(int argc, char** argv)
{
    using namespace kr29::cli;
    Context context;
    CLI::App app{"kr29: KR29 GPS logger tool", "kr29"};
    app.set_version_flag("--version", "kr29 " KR29_VERSION);
    app.require_subcommand(1);
    app.add_option("--port", context.options.port, "COMn or a device path");
    app.add_option("--baud", context.options.baud, "Baud rate: " + BaudRatesText())->check(BaudRateValidator());
    app.add_flag("--yes", context.options.yes, "Answer every question Yes");
    app.add_flag("--quiet", context.options.quiet, "No progress lines");

    RegisterConnectionCommands(app, context);
    RegisterTrackCommands(app, context);
    RegisterLogDataCommands(app, context);
    RegisterFirmwareCommands(app, context);
    RegisterServiceCommands(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    return context.exitCode;
}
