// SPDX-License-Identifier: GPL-3.0-or-later
// The "Log Data" page: log and track transfers, clearing, conversion.
#include <filesystem>

#include <QSettings>

#include "app/file_name_text.h"
#include "app/main_form.h"
#include "base/file_names.h"
#include "device/log_clear.h"
#include "device/identity.h"
#include "track/track_image.h"
#include "transfer/block_download.h"
#include "transfer/track_upload.h"
#include "ui_main_form.h"

namespace kr29 {

namespace {

// A log download as the window runs it: the statistics line empties when there
// are points to fetch; a complete download enables the grid and the map button
// and names its file beside the grid. CGauge_uart's Tag mirrors the byte stepping.
template <typename Download>
void RunLogDownload(TForm1& form, std::uint32_t points, Download download)
{
    Ui::TForm1& f = form.form();
    if (points != 0) f.Label_convert_statistic->clear();
    const QString file = f.Edit_Filename->text();
    f.CGauge_uart->setTag(0);
    const DownloadResult result = download(Utf8FileName(file));
    f.CGauge_uart->setTag(1);
    if (result != DownloadResult::Complete) return;
    form.SetControlEnabled(f.StringGrid1, true);
    f.Edit_StringGrid->setText(file);
    form.SetControlEnabled(f.BitBtn_MapView, true);
}

void ClearLogFromWindow(TForm1& form, QWidget* button, bool quick)
{
    form.SetControlEnabled(button, false);
    if (ClearDeviceLog(form.session(), quick) == ClearResult::Cleared) form.ShowDeviceInfo();
    form.SetControlEnabled(button, true);
}

}  // namespace

void TForm1::Button_downloadlogClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    RunLogDownload(*this, static_cast<std::uint32_t>(session_.deviceInfo.logPoints), [this](const std::string& file) {
        return BlockDownload(session_, DownloadKind::Log, file, &logGrid_);
    });
}

void TForm1::Button_DownloadxClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    SetControlEnabled(ui_->Button_Downloadx, false);
    const auto percent = static_cast<std::uint32_t>(ui_->TrackBar_Download->value());
    const std::uint32_t points = FirstPercentPoints(static_cast<std::uint32_t>(session_.deviceInfo.logPoints), percent);
    RunLogDownload(*this, points, [this, percent](const std::string& file) {
        return DownloadFirstPercent(session_, file, &logGrid_, percent);
    });
    SetControlEnabled(ui_->Button_Downloadx, true);
}

void TForm1::TRK_DownloadClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    ui_->CGauge_uart->setTag(0);
    BlockDownload(session_, DownloadKind::Track, kTrackImageFileName, nullptr);
    ui_->CGauge_uart->setTag(1);
}

void TForm1::Button_clearlogClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    ClearLogFromWindow(*this, ui_->Button_clearlog, false);
}

void TForm1::Button_QuickClearClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    ClearLogFromWindow(*this, ui_->Button_QuickClear, true);
}

void TForm1::TRK_UploadClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    // Disabled (with the other device controls) until the upload has ended.
    SetControlEnabled(ui_->TRK_Upload, false);
    UploadTrackImage(session_, FindTrackUploadImage(""));
    SetControlEnabled(ui_->TRK_Upload, true);
}

void TForm1::TRK_EraseClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    SetControlEnabled(ui_->TRK_Erase, false);
    EraseTrackMemory(session_);
    SetControlEnabled(ui_->TRK_Erase, true);
}

void TForm1::Button_TRK_TO_RMCClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    // The image a track download wrote, in the current directory, whatever its letter case.
    TrackImageToRmc(frontend_, FindTrackImage(""), "");
}

// Button_BrowseClick is with the firmware file chooser in form_firmware.cpp: both follow the same dialog rules.

void TForm1::BitBtn_offline_convertClick() { ConvertSbp(ui_->Edit_Filename->text(), true); }

void TForm1::ConvertSbp(const QString& file, bool fromLogDataPage)
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    Ui::TForm1& f = *ui_;
    const std::string name = Utf8FileName(file);
    TrackExportOptions options;
    options.splitTrack = f.CheckBox_splite_track->isChecked();
    options.openKml = f.CheckBox_Google_Earth_View->isChecked();
    options.generatedLinePauseMs = 1000;
    // GPSBabel where it is not looked for: the value "GPSBabel" beside the port settings.
    const QSettings settings(QStringLiteral("TORVALE"), QStringLiteral("KR29FWUP"));
    const QString gpsbabel = settings.value(QStringLiteral("GPSBabel")).toString();
    if (!gpsbabel.isEmpty()) options.gpsbabelProgram = Utf8FileName(gpsbabel);
    bool showStatistics = false;
    if (fromLogDataPage) {
        // The Browse page names the file being converted.
        std::error_code ec;
        if (std::filesystem::exists(PathOf(name), ec)) f.Edit_StringGrid->setText(file);
        ConvertChosenLogFile(frontend_, name, options, convertStatistics_, showStatistics);
    } else {
        ConvertLogFile(frontend_, name, options, convertStatistics_, showStatistics);
    }
    if (showStatistics) f.Label_convert_statistic->setText(ToQt(StatisticsText(convertStatistics_)));
}

void TForm1::Button_PK_sizeClick() { SetPkSize(session_, ui_->Edit_pk_size->text().toStdString()); }

}  // namespace kr29
