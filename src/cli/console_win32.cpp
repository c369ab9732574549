// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "base/win32_text.h"
#include "platform/fine_timer.h"
#include "platform/running_mark.h"
#include "platform/whole_file_writer.h"

namespace kr29::cli {
namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> ending{false};

// What a second Ctrl+C prints on stdout; made before the command runs.
char resultText[1024];
std::atomic<DWORD> resultLength{0};

void RestoreConsole();

void WriteAll(DWORD which, const char* text, DWORD length)
{
    HANDLE h = ::GetStdHandle(which);
    while (length > 0) {
        DWORD written = 0;
        if (!::WriteFile(h, text, length, &written, nullptr) || written == 0) return;
        text += written;
        length -= written;
    }
}

// Runs on a thread of its own. The first Ctrl+C (or Ctrl+Break) is taken as a
// request; the second ends the program here, with the result line a script
// waits for. Only the system's own calls are used: the main thread may hold
// the C library's locks.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupts.fetch_add(1) == 0 || ending.exchange(true)) return TRUE;
    static const char kInterrupted[] = "\r\nInterrupted.\r\n";
    WriteAll(STD_ERROR_HANDLE, kInterrupted, sizeof kInterrupted - 1);
    WriteAll(STD_OUTPUT_HANDLE, resultText, resultLength.load());
    RestoreConsole();
    RemoveTemporariesAtOnce();  // no destructor runs after TerminateProcess
    ::TerminateProcess(::GetCurrentProcess(), 130);
    return TRUE;
}

// What the console had before the program changed it: the user's console is
// left as it was found, code pages and modes alike.
struct ConsoleState {
    UINT outputCodePage = 0;
    UINT inputCodePage = 0;
    DWORD outMode = 0;
    DWORD errMode = 0;
    bool outModeSaved = false;
    bool errModeSaved = false;
};

ConsoleState& Saved()
{
    static ConsoleState state;
    return state;
}

void RestoreMode(DWORD which, bool saved, DWORD mode)
{
    if (saved) ::SetConsoleMode(::GetStdHandle(which), mode);
}

void RestoreConsole()
{
    const ConsoleState& s = Saved();
    if (s.outputCodePage != 0) ::SetConsoleOutputCP(s.outputCodePage);
    if (s.inputCodePage != 0) ::SetConsoleCP(s.inputCodePage);
    RestoreMode(STD_OUTPUT_HANDLE, s.outModeSaved, s.outMode);
    RestoreMode(STD_ERROR_HANDLE, s.errModeSaved, s.errMode);
}

void EnableEscapes(DWORD which, DWORD& found, bool& saved)
{
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return;
    found = mode;
    saved = true;
    ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

void SetUpConsole()
{
    ConsoleState& s = Saved();
    s.outputCodePage = ::GetConsoleOutputCP();  // 0 without a console
    s.inputCodePage = ::GetConsoleCP();
    std::atexit([] {
        std::fflush(stdout);
        std::fflush(stderr);
        RestoreConsole();
    });
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    // The progress line redraws itself with escape sequences (cmd.exe and
    // PowerShell on Windows 10 and later understand them once asked to).
    EnableEscapes(STD_OUTPUT_HANDLE, s.outMode, s.outModeSaved);
    EnableEscapes(STD_ERROR_HANDLE, s.errMode, s.errModeSaved);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    UseFineTimer();
    MarkProgramRunning();  // the installer waits for it to end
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

bool CanRedraw(Stream stream)
{
    const DWORD which = stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    // The console took the escape-sequence mode only if it knows it (Windows 10 and later).
    DWORD mode = 0;
    return stream != Stream::In && ::GetConsoleMode(::GetStdHandle(which), &mode) &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool InterruptRequested() { return interrupts.load() > 0; }

void SetInterruptedResult(const std::string& text)
{
    resultLength = 0;
    const std::size_t length = std::min(text.size(), sizeof resultText);
    std::memcpy(resultText, text.data(), length);
    resultLength = static_cast<DWORD>(length);
}

void MarkEnding() { ending = true; }

}  // namespace kr29::cli
