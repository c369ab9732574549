#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <timeapi.h>

#include <atomic>

#include "cli/console.h"
#include "base/win32_text.h"

namespace kr29::cli {
namespace {

std::atomic<int> interrupts{0};

// Runs on a thread of its own. The first Ctrl+C (or Ctrl+Break) is taken as a
// request; the second is left to the system, which ends the program.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return interrupts.fetch_add(1) == 0 ? TRUE : FALSE;
}

void EnableEscapes(DWORD which)
{
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
        ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

void SetUpConsole()
{
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    // The progress line redraws itself with escape sequences (cmd.exe and
    // PowerShell on Windows 10 and later understand them once asked to).
    EnableEscapes(STD_OUTPUT_HANDLE);
    EnableEscapes(STD_ERROR_HANDLE);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // The port's 1 ms read time-outs and the 1 ms sleeps of the waits need the
    // system timer at 1 ms; by default it ticks every 15.6 ms.
    ::timeBeginPeriod(1);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(kr29::Utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

bool IsTerminal(Stream stream)
{
    const DWORD which = stream == Stream::In ? STD_INPUT_HANDLE : stream == Stream::Out ? STD_OUTPUT_HANDLE
                                                                                          : STD_ERROR_HANDLE;
    // A console answers GetConsoleMode; a pipe, a file or NUL does not.
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

bool InterruptRequested() { return interrupts.load() > 0; }

}  // namespace kr29::cli
