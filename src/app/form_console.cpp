// SPDX-License-Identifier: GPL-3.0-or-later
// The raw console on Panel2: hand-typed bytes to the device.
#include "app/main_form.h"
#include "device/raw_console.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::TXClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    SendRawCommand(session_, ui_->Edit_Hex_cmd->text().toStdString());
    frontend_.FlushTrace();
}

}  // namespace kr29
