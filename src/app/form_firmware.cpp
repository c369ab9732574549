// The firmware panel: choosing the firmware file and the update.
#include "app/main_form.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::Button_fw_fileClick() {}

void TForm1::Button_Ymodem_TXClick() {}

}  // namespace kr29
