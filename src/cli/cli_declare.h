// SPDX-License-Identifier: GPL-3.0-or-later
// The whole kr29 command line declared for CLI11. Only the file that declares
// it and the argument fuzz target include this (and so CLI11).
#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

namespace kr29::cli {

// The global options and every subcommand's, declared into line. Parsing
// fills line and runs nothing.
void DefineCommandLine(CLI::App& app, CommandLine& line);

}  // namespace kr29::cli
