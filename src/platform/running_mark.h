// SPDX-License-Identifier: GPL-3.0-or-later
// A mark that the program runs, for its installer: it will not replace or
// remove the files of a program that is running.
#pragma once

namespace kr29 {

// Once at start; the mark holds until the process ends (one file per OS:
// running_mark_posix.cpp, _win32.cpp).
void MarkProgramRunning();

}  // namespace kr29
