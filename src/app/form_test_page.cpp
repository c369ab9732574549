// The "Test" page: the built-in test, its lamp, and the service buttons.
#include "app/main_form.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::BitBtn_TestClick() {}

// Exactly one of the four lamps is visible: 0 gray, 1 green, 2 red, 3 yellow.
void TForm1::ShowTestLamp(int state)
{
    Ui::TForm1& f = *ui_;
    f.ImageGRAY->setVisible(state == 0);
    f.ImageGREEN->setVisible(state == 1);
    f.ImageRED->setVisible(state == 2);
    f.ImageYELLOWx->setVisible(state == 3);
}

unsigned TForm1::CollectTestMask() { return 0; }

void TForm1::Button2Click() {}

void TForm1::Button_RebootClick() {}

void TForm1::Button_VCON_ONClick() {}

void TForm1::Button_GPSVCOM_OFFClick() {}

void TForm1::Button_GPSPWRONClick() {}

void TForm1::Button_GPSPWROFFClick() {}

void TForm1::Button_GPS_ColdStartClick() {}

void TForm1::Button_debugClick() {}

}  // namespace kr29
