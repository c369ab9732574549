// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_output.h"

#include <iostream>

namespace kr29::cli {

// The flush after each line lets a script that reads the JSON stream see every event as soon as it
// is written, not when the buffer fills.
void PrintJsonLine(const JsonObject& object) { std::cout << object.Text() << '\n' << std::flush; }

std::string OutcomeText(const GlobalOptions& options, const Outcome& outcome)
{
    // Without --json the text is printed as it stands, so an empty text prints nothing at all.
    if (!options.json) return outcome.text;
    JsonObject line;
    // "ok" is true only for exit code 0; every other code, 130 included, gives false.
    line.Add("type", "result").Add("command", options.command).Add("ok", outcome.exitCode == kExitOk);
    line.Add("exitCode", static_cast<long long>(outcome.exitCode));
    if (!outcome.data.Empty()) line.AddJson("data", outcome.data.Text());
    return line.Text() + '\n';
}

void PrintOutcome(const GlobalOptions& options, const Outcome& outcome)
{
    std::cout << OutcomeText(options, outcome) << std::flush;
}

}  // namespace kr29::cli
