// The kr29 command line: global options and every subcommand, apart from main()
// so that the argument fuzz target parses with the very same definitions.
#include "cli/cli_context.h"

namespace kr29::cli {

void DefineCommandLine(CLI::App& app, Context& context)
{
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
    RegisterDoctorCommand(app, context);
}

}  // namespace kr29::cli
