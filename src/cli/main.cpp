// kr29: every device and file operation of the window, for scripts and stations.
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/console.h"

int main(int argc, char** argv)
{
    using namespace kr29::cli;
    SetUpConsole();
    // CLI11 reads char* arguments: hand it the UTF-8 copies.
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    Context context;
    context.commandWords = args;
    CLI::App app{"kr29: KR29 GPS logger tool", "kr29"};
    DefineCommandLine(app, context);
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (context.options.json) {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        PrintJsonResult(chosen.empty() ? std::string() : chosen.front()->get_name(), context);
    }
    return context.exitCode;
}
