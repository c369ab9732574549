// The kr29 command line: global options and every subcommand, apart from main()
// so that the argument fuzz target parses with the very same definitions.
#include <iostream>

#include "cli/cli_context.h"

namespace kr29::cli {

void PrintJsonLine(const JsonObject& object) { std::cout << object.Text() << '\n' << std::flush; }

void AddJsonFlag(CLI::App* sub, Context& context)
{
    sub->add_flag("--json", context.options.json, "JSON lines on stdout: progress events, then one result object");
}

void PrintJsonResult(const std::string& command, const Context& context)
{
    JsonObject line;
    line.Add("type", "result").Add("command", command).Add("ok", context.exitCode == kExitOk);
    line.Add("exitCode", static_cast<long long>(context.exitCode));
    if (!context.result.Empty()) line.AddJson("data", context.result.Text());
    PrintJsonLine(line);
}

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
    RegisterStationCommands(app, context);
    RegisterPoolCommands(app, context);
    RegisterDoctorCommand(app, context);
}

}  // namespace kr29::cli
