// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cli/console.h"
#include "platform/whole_file_writer.h"

namespace kr29::cli {
namespace {

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t ending = 0;

// Made before the command runs: a signal handler may only write what is ready.
char resultText[1024];
volatile sig_atomic_t resultLength = 0;

void WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void OnInterrupt(int)
{
    if (interrupted == 0) {
        interrupted = 1;  // the first asks for a clean stop
        return;
    }
    if (ending != 0) return;
    ending = 1;
    // The second ends the program here, with the result line a script waits for.
    static const char kInterrupted[] = "\nInterrupted.\n";
    WriteAll(STDERR_FILENO, kInterrupted, sizeof kInterrupted - 1);
    WriteAll(STDOUT_FILENO, resultText, static_cast<std::size_t>(resultLength));
    RemoveTemporariesAtOnce();  // no destructor runs after _exit
    ::_exit(130);
}

}  // namespace

void SetUpConsole()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler stays for the second Ctrl+C too: it ends the program itself.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

void SetInterruptedResult(const std::string& text)
{
    resultLength = 0;
    const std::size_t length = std::min(text.size(), sizeof resultText);
    std::memcpy(resultText, text.data(), length);
    resultLength = static_cast<sig_atomic_t>(length);
}

void MarkEnding() { ending = 1; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool IsTerminal(Stream stream)
{
    const int fd = stream == Stream::In ? STDIN_FILENO : stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
    return ::isatty(fd) != 0;
}

bool CanRedraw(Stream stream) { return IsTerminal(stream); }

bool InterruptRequested() { return interrupted != 0; }

}  // namespace kr29::cli
