// SPDX-License-Identifier: GPL-3.0-or-later
// A mark that the program runs, for its installer: it will not replace or
// remove the files of a program that is running.
#pragma once

namespace kr29 {

// The mark's name on Windows, a mutex in the global namespace so that an
// installer sees it from another session or account too; the installer
// (packaging/kr29-updater.nsi) looks for the same name.
constexpr wchar_t kRunningMarkName[] = L"Global\\TORVALE.KR29Updater.Running";

// Once at start; the mark holds until the process ends (one file per OS:
// running_mark_posix.cpp, _win32.cpp).
void MarkProgramRunning();

}  // namespace kr29
