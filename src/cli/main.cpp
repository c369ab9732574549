// kr29: every device and file operation of the window, for scripts and stations.
#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/console.h"

namespace {

using namespace kr29::cli;

// Wrong usage. A script that asked for JSON gets its result line too.
int UsageError(CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& args, GlobalOptions& options)
{
    if (app.exit(error) == 0) return kExitOk;  // --help, --version
    options.json = std::find(args.begin(), args.end(), "--json") != args.end();
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    options.command = chosen.empty() ? std::string() : chosen.front()->get_name();
    PrintOutcome(options, {kExitUsage, {}, {}});
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    SetUpConsole();
    // CLI11 reads char* arguments: hand it the UTF-8 copies.
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    CommandLine line;
    CLI::App app{"kr29: KR29 GPS logger tool", "kr29"};
    DefineCommandLine(app, line);
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        return UsageError(app, e, args, line.global);
    }
    line.global.command = app.get_subcommands().front()->get_name();
    kr29::LineRecorder recorder;
    std::string error;
    if (!StartRecording(line.global, recorder, args, error)) {
        std::cerr << "--record: " << error << '\n';
        PrintOutcome(line.global, {kExitUsage, {}, {}});
        return kExitUsage;
    }
    const Outcome outcome = RunCommand(line);
    PrintOutcome(line.global, outcome);
    return outcome.exitCode;
}
