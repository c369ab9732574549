// SPDX-License-Identifier: GPL-3.0-or-later
// Starting an outside program (GPSBabel) and waiting for it. One file per OS
// implements this (run_program_posix.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kr29 {

struct ProgramRun {
    enum class Status {
        Exited,      // ran to its end; exitCode holds its status
        Signalled,   // ended by a signal; exitCode holds the signal number
        NotFound,    // no such program
        CannotStart, // found but could not be started
        TimedOut,    // still running at the time limit; it was stopped
    };
    Status status = Status::CannotStart;
    int exitCode = -1;
    std::string output;  // what it wrote to stdout and stderr (the first 64 KiB)
    std::string error;   // why it could not be started
};

// Runs argv[0] (looked up in PATH unless it names a path) with argv[1..] as its
// arguments, each passed as it stands: no shell sees them. The program runs in
// workingDirectory (empty: ours) with no input. Waits at most timeoutMs, calling
// whileWaiting (when given) about every 50 ms; when whileWaiting throws, the
// program is stopped and the exception goes on to the caller.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& workingDirectory,
                      int timeoutMs, const std::function<void()>& whileWaiting = {});

// The file RunProgram would start for name; empty when there is none.
std::string FindProgram(const std::string& name);

}  // namespace kr29
