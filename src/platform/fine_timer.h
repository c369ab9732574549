// SPDX-License-Identifier: GPL-3.0-or-later
// The system timer at 1 ms for the whole program: the port's 1 ms read
// time-outs and the waits' 1 ms sleeps rely on it.
#pragma once

namespace kr29 {

// Once at start (one file per OS: fine_timer_posix.cpp, _win32.cpp).
void UseFineTimer();

}  // namespace kr29
