// The "Browse" page: the log grid and the map link.
#include "app/main_form.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::StringGrid1SelectCell(int, int) {}

void TForm1::StringGrid1DblClick() {}

void TForm1::BitBtn_MapViewClick() {}

}  // namespace kr29
