// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal side of the command line, one file per OS (console_posix.cpp,
// console_win32.cpp): how arguments arrive, whether a stream is a terminal,
// and Ctrl+C.
#pragma once

#include <string>
#include <vector>

namespace kr29::cli {

enum class Stream { In, Out, Err };

// Prepares the terminal: UTF-8 output on Windows (the console's own code pages
// and modes put back when the program ends), and Ctrl+C turned into a request
// that InterruptRequested reports, so a transfer can close its port before the
// program ends. A second Ctrl+C ends the program at once, with exit status 130,
// "Interrupted." on stderr and the text SetInterruptedResult gave on stdout.
void SetUpConsole();

// What a second Ctrl+C prints on stdout as it ends the program (the result
// line with --json, else nothing). Set before the command runs.
void SetInterruptedResult(const std::string& text);
// The program is writing its end: a second Ctrl+C from now on is ignored, so
// that no second result line follows the one being written.
void MarkEnding();

// The program's arguments as UTF-8 text (on Windows taken from the wide
// command line, so file names with letters beyond the code page survive).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

bool IsTerminal(Stream stream);
// True when stream is a terminal that takes the escape sequences that redraw a
// line in place; where they cannot be enabled (an old Windows console) the
// output goes as plain lines.
bool CanRedraw(Stream stream);

// True once Ctrl+C was pressed.
bool InterruptRequested();

}  // namespace kr29::cli
