// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/running_mark.h"

namespace kr29 {

void MarkProgramRunning()
{
    // Nothing to do: the package manager replaces a running program's files
    // safely here, so no installer needs to see that it runs.
}

}  // namespace kr29
