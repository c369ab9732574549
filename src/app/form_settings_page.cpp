// The "Settings" page: writing the serial number and the username.
#include "app/main_form.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::Button_update_sno_binClick() {}

void TForm1::Button_update_username_binClick() {}

}  // namespace kr29
