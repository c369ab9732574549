// SPDX-License-Identifier: GPL-3.0-or-later
// kr29-sim: a KR29 on a pseudo-terminal for tests, the demo and anyone
// without a device, or with --replay the device's side of a recorded trace.
// First stdout line: "COMn <device path>".
#include <signal.h>

#include <cstdio>
#include <string>

#include "emulator.h"

namespace {

// Until a stop signal, or with --replay also until a request differs.
void WaitToStop(const kr29::Emulator& emulator, const sigset_t& stopSignals)
{
    if (emulator.Options().replayFile.empty()) {
        int received = 0;
        sigwait(&stopSignals, &received);
        return;
    }
    const timespec tick{0, 50 * 1000 * 1000};
    while (!emulator.Replay().failed && sigtimedwait(&stopSignals, nullptr, &tick) < 0) {
    }
}

// 0 unless a replay met a different request or the host stopped before the trace's end.
int ReplayStatus(const kr29::Emulator& emulator)
{
    if (emulator.Options().replayFile.empty()) return 0;
    const kr29::ReplayProgress progress = emulator.Replay();
    if (progress.failed) return 1;
    if (progress.played == progress.total) return 0;
    std::fprintf(stderr, "kr29-sim: replay: the host stopped after exchange %zu of %zu\n", progress.played,
                 progress.total);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    kr29::EmulatorOptions options;
    std::string error;
    switch (kr29::ParseEmulatorOptions(argc, argv, options, error)) {
        case kr29::ParseOutcome::Help:
            std::fputs(kr29::EmulatorUsage().c_str(), stdout);
            return 0;
        case kr29::ParseOutcome::Version:
            std::puts("kr29-sim " KR29_VERSION);
            return 0;
        case kr29::ParseOutcome::Error:
            std::fprintf(stderr, "kr29-sim: %s\nkr29-sim --help lists the options.\n", error.c_str());
            return 2;
        case kr29::ParseOutcome::Run:
            break;
    }

    // Blocked before the device thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    kr29::Emulator emulator(options);
    emulator.SetEventSink([](const std::string& line) { std::fprintf(stderr, "kr29-sim: %s\n", line.c_str()); });
    if (!emulator.Start()) {
        std::fprintf(stderr, "kr29-sim: %s\n", emulator.LastError().c_str());
        return 1;
    }
    // Scripts wait for this line; it must not sit in a buffer.
    std::printf("%s %s\n", emulator.ComName().c_str(), emulator.DevicePath().c_str());
    std::fflush(stdout);

    WaitToStop(emulator, stopSignals);
    emulator.Stop();
    return ReplayStatus(emulator);
}
