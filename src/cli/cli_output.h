// SPDX-License-Identifier: GPL-3.0-or-later
// How a kr29 command ends: its exit status, its result, and the one printer
// that shows the result as text or, with --json, as JSON lines. With --json
// every line on stdout is one JSON object: events while the command runs
// ("type": "progress", "message", "gauge", ...), then one "type": "result"
// object, always the last line, whatever way the program ends.
#pragma once

#include <string>

#include "base/json_text.h"
#include "cli/cli_options.h"

namespace kr29::cli {

using kr29::JsonArray;
using kr29::JsonObject;
using kr29::JsonString;

// 3 and 4 tell a script why no connection came about; 130: ended by Ctrl+C,
// as a shell reports a program ended by SIGINT.
enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNoPort = 3,    // no device or port
    kExitPortBusy = 4,  // the port is busy or not permitted
    kExitUnconfirmed = 5,  // update: the image was sent, but the device did not come back to show it runs
    kExitInterrupted = 130
};

// What a command leaves behind: its exit status, the result's data for
// --json, and the lines that say the same without it.
struct Outcome {
    int exitCode = kExitOk;
    JsonObject data;
    std::string text;  // whole lines, each ending in '\n'
};

// Writes one object as a line on stdout.
void PrintJsonLine(const JsonObject& object);

// The end of every command: with --json its result line (command, ok,
// exitCode, data), else its text on stdout.
void PrintOutcome(const GlobalOptions& options, const Outcome& outcome);
// What PrintOutcome prints, as one text.
std::string OutcomeText(const GlobalOptions& options, const Outcome& outcome);

}  // namespace kr29::cli
