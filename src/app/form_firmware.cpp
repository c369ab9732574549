// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware panel: choosing the firmware file and the update. The log file
// chooser of the "Log Data" page lives here too: both follow the same dialog rules.
#include <QDir>
#include <QFileDialog>

#include "app/file_name_text.h"
#include "app/main_form.h"
#include "device/connection.h"
#include "firmware/firmware_update.h"
#include "ui_main_form.h"

namespace kr29 {

namespace {

// Each click starts from cleared options and sets only its own.
QString ChooseExistingFile(QWidget* parent, const QString& dialogName, const QString& filter,
                           const QString& initialName, QFileDialog::Options options, const QString& defaultSuffix)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(dialogName);
    dialog.setDirectory(QDir::currentPath());  // the folder the window works in
    dialog.setOptions(options);
    dialog.setFileMode(QFileDialog::ExistingFile);  // the path must exist
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

}  // namespace

void TForm1::Button_fw_fileClick()
{
    // "Binary files (*.bin)|*.BIN": names on Windows ignore case; here both spellings are listed.
    const QString path = ChooseExistingFile(this, QStringLiteral("OpenDialog_fw_file"),
                                            QStringLiteral("Binary files (*.bin *.BIN)"), QStringLiteral("*.BIN"),
                                            QFileDialog::ReadOnly, QString());
    if (!path.isEmpty()) ui_->Edit_fw_file->setText(path);
}

void TForm1::Button_BrowseClick()
{
    const QString path = ChooseExistingFile(this, QStringLiteral("OpenDialog1"), QStringLiteral("*.sbp"),
                                            QStringLiteral("*.sbp"), {}, QStringLiteral("sbp"));
    if (!path.isEmpty()) ui_->Edit_Filename->setText(path);
}

void TForm1::Button_Ymodem_TXClick()
{
    // "Update" and every other device control stay disabled until the update has ended.
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    Ui::TForm1& f = *ui_;
    const bool wasConnected = session_.connected;

    FirmwareUpdateRequest request;
    request.portNumber = SelectedPortNumber(f.ComboBox_COM->currentText().toStdString());
    request.baudIndex = f.ComboBox_COM_Baud->currentIndex();
    request.fileName = Utf8FileName(f.Edit_fw_file->text());  // as typed
    request.showVersionLabel = [&f](std::string_view label) { f.Label_ver_str->setText(ToQt(label)); };
    request.askAboutLabel = true;  // an image without a KR29 firmware label goes only after a Yes

    frontend_.SetCursor(Cursor::Hourglass);
    UpdateFirmware(session_, request);
    frontend_.SetCursor(Cursor::Arrow);

    // An open connection handed its port to the update, which closed it: the
    // window shows what the connect button shows after a disconnect.
    if (wasConnected && !session_.connected) {
        EnableDeviceControls(false);
        SetControlEnabled(f.RadioGroup_Op, true);
        f.BitBtn_connect->setText(QStringLiteral("Connect"));
        SetControlEnabled(f.ComboBox_COM, true);
        SetControlEnabled(f.ComboBox_COM_Baud, true);
    }
    frontend_.FlushTrace();
}

}  // namespace kr29
