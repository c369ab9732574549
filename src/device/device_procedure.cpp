// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_procedure.h"

namespace kr29 {

bool DeviceProcedure::PortOpen(std::string_view noPortMessage)
{
    if (session_.link.activePort != nullptr) return true;
    session_.ui.ShowMessage(noPortMessage);
    return false;
}

void DeviceProcedure::ShowHourglass()
{
    session_.ui.SetCursor(Cursor::Hourglass);
    hourglass_ = true;
}

void DeviceProcedure::ShowArrow()
{
    // Skipped unless this procedure showed the hourglass, so the destructor's call and any
    // repeated call leave the cursor as they found it.
    if (!hourglass_) return;
    session_.ui.SetCursor(Cursor::Arrow);
    hourglass_ = false;
}

}  // namespace kr29
