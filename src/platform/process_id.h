// SPDX-License-Identifier: GPL-3.0-or-later
// This program's process number, as the system shows it.
#pragma once

namespace kr29 {

// One file per OS: process_id_posix.cpp, process_id_win32.cpp.
unsigned long ProcessId();

}  // namespace kr29
