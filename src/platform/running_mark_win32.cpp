// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "platform/running_mark.h"

namespace kr29 {

// A named mutex the installer looks for (packaging/kr29-updater.nsi); the
// system closes the handle when the process ends, however it ends.
void MarkProgramRunning() { ::CreateMutexW(nullptr, FALSE, L"TORVALE.KR29Updater.Running"); }

}  // namespace kr29
