// The raw console on Panel2: hand-typed bytes to the device.
#include "app/main_form.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::TXClick() {}

}  // namespace kr29
