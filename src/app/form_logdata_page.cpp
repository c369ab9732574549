// The "Log Data" page: log and track transfers, clearing, conversion.
#include "app/main_form.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::Button_downloadlogClick() {}

void TForm1::Button_DownloadxClick() {}

void TForm1::TRK_DownloadClick() {}

void TForm1::Button_clearlogClick() {}

void TForm1::Button_QuickClearClick() {}

void TForm1::TRK_UploadClick() {}

void TForm1::TRK_EraseClick() {}

void TForm1::Button_TRK_TO_RMCClick() {}

// Button_BrowseClick is with the firmware file chooser in form_firmware.cpp: both follow the same dialog rules.

void TForm1::BitBtn_offline_convertClick() {}

void TForm1::Button_PK_sizeClick() {}

}  // namespace kr29
