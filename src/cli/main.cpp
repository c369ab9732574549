// SPDX-License-Identifier: GPL-3.0-or-later
// kr29: every device and file operation of the window, for scripts and stations.
#include <iostream>

#include "cli/cli_context.h"
#include "cli/console.h"

using namespace kr29::cli;

int main(int argc, char** argv)
{
    SetUpConsole();
    std::vector<std::string> words = Utf8Arguments(argc, argv);
    CommandLine line;
    if (const std::optional<int> ended = ParseCommandLine(words, line)) return *ended;
    kr29::LineRecorder recorder;
    std::string error;
    if (!StartRecording(line, recorder, words, error)) {
        std::cerr << "--record: " << error << '\n';
        PrintOutcome(line.global, {kExitUsage, {}, {}});
        return kExitUsage;
    }
    SetInterruptedResult(OutcomeText(line.global, {kExitInterrupted, {}, {}}));
    Outcome outcome;
    try {
        outcome = RunCommand(line);
    } catch (const CommandInterrupted& stopped) {
        outcome = {kExitInterrupted, stopped.data, {}};
    }
    MarkEnding();
    // A command that never looked for Ctrl+C still ends as stopped by it.
    if (InterruptRequested() && outcome.exitCode != kExitInterrupted) {
        std::cerr << "Interrupted.\n";
        outcome.exitCode = kExitInterrupted;
    }
    PrintOutcome(line.global, outcome);
    return outcome.exitCode;
}
