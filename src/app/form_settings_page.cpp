// SPDX-License-Identifier: GPL-3.0-or-later
// The "Settings" page: writing the serial number and the username.
#include "app/main_form.h"
#include "device/identity.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::Button_update_sno_binClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    std::string text = ui_->MaskEdit_sno->text().toStdString();
    const IdentityResult result = UpdateSerialNumber(session_, text);
    if (result == IdentityResult::NoPort || result == IdentityResult::Refused) return;
    ui_->MaskEdit_sno->setText(ToQt(text));  // the field shows what was sent, without blanks
    if (result == IdentityResult::Updated) ShowDeviceInfo();
}

void TForm1::Button_update_username_binClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    std::string text = ui_->Edit_username->text().toStdString();
    const IdentityResult result = UpdateUsername(session_, text);
    if (result == IdentityResult::NoPort || result == IdentityResult::Refused) return;
    ui_->Edit_username->setText(ToQt(text));
    if (result == IdentityResult::Updated) ShowDeviceInfo();
}

}  // namespace kr29
