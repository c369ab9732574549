// kr29: every device and file operation of the window, for scripts and stations.
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

int main(int argc, char** argv)
{
    using namespace kr29::cli;
    Context context;
    CLI::App app{"kr29: KR29 GPS logger tool", "kr29"};
    DefineCommandLine(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    return context.exitCode;
}
