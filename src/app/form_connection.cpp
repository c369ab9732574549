// SPDX-License-Identifier: GPL-3.0-or-later
// The connection group: the connect button, and what the window shows of an
// open connection (device fields, caption, enabled pages).
#include <QGroupBox>
#include <QTabWidget>

#include "app/main_form.h"
#include "device/connection.h"
#include "link/com_port.h"
#include "link/serial_port.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::BitBtn_connectClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    ToggleConnection();
}

void TForm1::ToggleConnection()
{
    Ui::TForm1& f = *ui_;
    SetControlEnabled(f.BitBtn_connect, false);
    CollectTestMask();  // for the colouring of the test items only

    ConnectRequest request;
    request.portNumber = SelectedPortNumber(f.ComboBox_COM->currentText().toStdString());
    request.baudIndex = f.ComboBox_COM_Baud->currentIndex();
    int op = RadioGroupIndex(f.RadioGroup_Op);
    request.operation = static_cast<Operation>(op < 0 ? 0 : op);
    session_.operationMode = request.operation;

    const ConnectResult result = session_.connected ? Disconnect(session_) : Connect(session_, request);
    if (result != ConnectResult::Refused) {
        if (session_.connected) {
            ShowDeviceInfo();
            setWindowTitle(ToQt(DeviceCaption(session_.deviceInfo)));
            QString version = ToQt(session_.firmwareVersionText);
            f.Label_vers->setText(version);
            f.Label2_ver->setText(version);
            EnableDeviceControls(true);
            f.Edit_Filename->setText(ToQt(session_.proposedLogFile));
        } else {
            EnableDeviceControls(false);
        }
        ShowConnectionOpen(session_.connected);
        frontend_.FlushTrace();
        SleepMs(500);
    }
    session_.link.uartGauge.tag = 1;
    f.CGauge_uart->setTag(1);
    SetControlEnabled(f.BitBtn_connect, true);
}

void TForm1::ShowConnectionOpen(bool open)
{
    Ui::TForm1& f = *ui_;
    SetControlEnabled(f.RadioGroup_Op, !open);
    f.BitBtn_connect->setText(open ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    SetControlEnabled(f.ComboBox_COM, !open);
    SetControlEnabled(f.ComboBox_COM_Baud, !open);
}

void TForm1::CloseRemovedConnection()
{
    SerialPort* port = session_.link.activePort;
    if (!session_.connected || port == nullptr) return;
    // A running operation meets the removal in its own waits and ends there;
    // the check is made again once it has ended.
    if (operationRunning_) {
        removalCheckPending_ = true;
        return;
    }
    // A port whose device an operation found gone is closed whatever the list
    // says (the same name may already be back, on a new handle).
    const bool alreadySaid = port->removed;
    if (!alreadySaid) {
        const int number = ComPort::SelectorNumber(port->name);
        for (const PortEntry& entry : portEntries_)
            if (entry.number == number) return;
    }
    const std::string name = port->name;
    CloseSerialPort(port);
    session_.link.activePort = nullptr;
    session_.connected = false;
    // The core says the line itself the first time it meets the removal.
    if (!alreadySaid) frontend_.AddProgressLine(name + ": the device was removed");
    EnableDeviceControls(false);
    ShowConnectionOpen(false);
}

void TForm1::EnableDeviceControls(bool on)
{
    Ui::TForm1& f = *ui_;
    SetControlEnabled(f.PageControl, on);
    for (QWidget* sheet : pages_) {
        SetControlEnabled(sheet, on);
        // In the Test operation the "Log Data" page keeps what it had.
        if (session_.operationMode == Operation::Test && sheet->property("Tag").toInt() == 77) continue;
        for (QWidget* control : sheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            SetControlEnabled(control, on);
            auto* group = qobject_cast<QGroupBox*>(control);
            if (!group || group->objectName().startsWith(QLatin1String("RadioGroup"))) continue;
            for (QWidget* inner : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                SetControlEnabled(inner, on);
        }
    }
    // The page control and the conversions of files already on disk stay usable;
    // the map button waits for a complete download.
    SetControlEnabled(f.StringGrid1, false);
    SetControlEnabled(f.BitBtn_MapView, false);
    for (QWidget* w : std::initializer_list<QWidget*>{f.PageControl, f.Edit_Filename, f.Button_Browse,
                                                      f.BitBtn_offline_convert, f.Button_TRK_TO_RMC,
                                                      f.TabSheet_logdata, f.GroupBox1,
                                                      f.Label_convert_statistic, f.CheckBox_Google_Earth_View,
                                                      f.StringGrid1})
        SetControlEnabled(w, true);
    f.PageControl->update();
}

void TForm1::ShowDeviceInfo()
{
    Ui::TForm1& f = *ui_;
    const DeviceInfo& info = session_.deviceInfo;
    f.MaskEdit_sno->setText(QStringLiteral("%1").arg(info.serialNumber, 9, 10, QLatin1Char('0')));
    f.Edit_username->setText(ToQt(info.username));
    f.Edit_pointslogged->setText(QString::number(info.logPoints));
    f.Edit_maximumpoints->setText(QString::number(info.logCapacity >> 5));
}

}  // namespace kr29
