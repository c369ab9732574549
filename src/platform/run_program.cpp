// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/run_program.h"

#include <algorithm>
#include <chrono>

#include "platform/run_program_os.h"

namespace kr29 {

namespace {

using Clock = std::chrono::steady_clock;
// What RunProgram keeps of the output, 64 KiB.
constexpr std::size_t kOutputLimit = 65536;
constexpr int kSliceMs = 50;

// Truncates toward zero and turns negative once until has passed.
int MsUntil(Clock::time_point until, Clock::time_point now)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
}

// Reads and reaps until the program ends or the deadline passes; whileWaiting
// runs about every slice, however often output arrives.
void Supervise(run_program_os::Child& child, const std::string& name, int timeoutMs,
               const std::function<void()>& whileWaiting, ProgramRun& run)
{
    // A negative timeout counts as zero: the program is killed on the first pass that does not
    // find it ended.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    auto nextCall = Clock::now() + std::chrono::milliseconds(kSliceMs);
    while (!run_program_os::ReapChild(child, run)) {
        const auto now = Clock::now();
        if (now >= deadline) {
            run_program_os::KillChild(child);
            run.status = ProgramRun::Status::TimedOut;
            run.error = name + " did not finish in time";
            return;
        }
        // Waits the time left plus one, between 1 ms and a slice: with 7.4 ms left MsUntil gives
        // 7, so it waits 8 and the next pass is past the deadline; with 300 ms left it waits 50.
        run_program_os::AwaitChild(child, std::clamp(MsUntil(deadline, now) + 1, 1, kSliceMs), run.output);
        // nextCall is set only here, so output arriving often wakes the loop but does not call
        // whileWaiting more than about once a slice.
        if (whileWaiting && Clock::now() >= nextCall) {
            nextCall = Clock::now() + std::chrono::milliseconds(kSliceMs);
            try {
                whileWaiting();
            } catch (...) {
                // The caller stops waiting (Ctrl+C): the program must not
                // go on writing files its caller is about to remove.
                run_program_os::KillChild(child);
                // The killed program is already reaped; run is left as it was when the exception
                // went out.
                throw;
            }
        }
    }
}

}  // namespace

namespace run_program_os {

void AppendOutput(std::string& output, const char* data, std::size_t size)
{
    // The min keeps room from wrapping when output is over the cap: with 65000 bytes kept and 1000
    // arriving, 536 are appended.
    const std::size_t room = kOutputLimit - std::min(kOutputLimit, output.size());
    output.append(data, std::min(room, size));
}

}  // namespace run_program_os

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& workingDirectory, int timeoutMs,
                      const std::function<void()>& whileWaiting)
{
    ProgramRun run;
    // Status stays CannotStart here, as it does when StartChild fails and writes its reason into
    // run.error.
    if (argv.empty() || argv[0].empty()) {
        run.error = "no program given";
        return run;
    }
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        run.status = ProgramRun::Status::NotFound;
        run.error = argv[0] + ": program not found";
        return run;
    }
    run_program_os::ChildHandle child = run_program_os::StartChild(program, argv, workingDirectory, run.error);
    // argv[0], not the resolved path, names the program in the time-out message.
    if (child) Supervise(*child, argv[0], timeoutMs, whileWaiting, run);
    return run;
}

}  // namespace kr29
