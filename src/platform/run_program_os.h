// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system's half of RunProgram: start a program, read what it
// writes, reap it, kill it (run_program_posix.cpp, run_program_win32.cpp).
// The portable half (run_program.cpp) checks the arguments, finds the program,
// keeps the deadline and caps the output.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_program.h"

namespace kr29::run_program_os {

// A started program and our end of its output pipe; defined by each OS file.
struct Child;
struct ChildCloser {
    void operator()(Child* child) const;
};
using ChildHandle = std::unique_ptr<Child, ChildCloser>;

// Starts program (the file FindProgram found) with argv, in workingDirectory
// (empty: ours), its input from the null device, its stdout and stderr into
// one pipe. Null, with the reason in error, when it could not be started.
ChildHandle StartChild(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& workingDirectory, std::string& error);

// Without waiting: true once the program has ended, its last output read into
// run.output and its status and exit code set in run.
bool ReapChild(Child& child, ProgramRun& run);

// Waits at most waitMs for the program to write or end, reading what it wrote.
void AwaitChild(Child& child, int waitMs, std::string& output);

// Ends the program at once and waits for it.
void KillChild(Child& child);

// Appends what was read, up to RunProgram's cap; the rest is dropped (it was
// read all the same, so the program never waits on a full pipe).
void AppendOutput(std::string& output, const char* data, std::size_t size);

}  // namespace kr29::run_program_os
