// SPDX-License-Identifier: GPL-3.0-or-later
// The port selector's list, the rescans after a device change, and the two
// stored settings (port and baud rate of the last successful connection).
#include <QDir>
#include <QSettings>
#include <QTimer>

#include "app/file_name_text.h"
#include "app/device_watch.h"
#include "app/main_form.h"
#include "app/settings_key.h"
#include "app/settings_values.h"
#include "device/connection.h"
#include "link/com_port.h"
#include "ui_main_form.h"

namespace kr29 {

namespace {

// At most this many serial ports are kept; a longer list from ListSerialPorts is cut to its first
// 256 entries.
constexpr int kPortNameTableSize = 256;

// Loading and saving both open the store under this same organisation and application pair, so
// they read and write the same COM and BAUD keys.
QSettings PortSettings() { return QSettings(QStringLiteral("TORVALE"), QStringLiteral("KR29FWUP")); }

// Returns nullopt when the key is absent, so the caller's SettingNumber can fall back to its
// default; a present value is handed on as text.
std::optional<std::string> StoredText(const QSettings& settings, const QString& key)
{
    QVariant value = settings.value(key);
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
}

}  // namespace

bool TForm1::RegisterDeviceChange()
{
    deviceWatch_ = new DeviceWatch(this);
    // A device change only raises the flag: the rebuild waits for Timer1Timer or the next
    // drop-down, so a burst of changes costs one rescan.
    connect(deviceWatch_, &DeviceWatch::DeviceChanged, this, [this] { rescanRequested_ = true; });
    QString portDirectory = QtFileName(PortDirectory());
    // Windows has no port directory: its watch needs none.
    if (!portDirectory.isEmpty()) QDir().mkpath(portDirectory);
    // The watch covers the port directory and /dev; if it cannot start, two lines go to the
    // progress log and false is returned.
    if (!deviceWatch_->Start({portDirectory, QStringLiteral("/dev")})) {
        frontend_.AddProgressLine("RegisterDeviceNotification failed");
        frontend_.AddProgressLine("DoRegisterDeviceInterface failed\n");
        return false;
    }
    return true;
}

int TForm1::EnumerateSerialPorts()
{
    portEntries_ = ListSerialPorts();
    if (portEntries_.size() > kPortNameTableSize) portEntries_.resize(kPortNameTableSize);
    portNameTable_.clear();
    // The name table is built parallel to the entries, so name i belongs to entry i.
    for (const PortEntry& entry : portEntries_) portNameTable_.push_back(ComPort(entry.number).Name());
    return static_cast<int>(portNameTable_.size());
}

void TForm1::RebuildPortList()
{
    PortComboBox* combo = ui_->ComboBox_COM;
    int n = EnumerateSerialPorts();
    std::optional<std::vector<std::string>> names;
    if (n >= 0) names = portNameTable_;
    std::vector<std::string> current;
    for (int i = 0; i < combo->count(); ++i) current.push_back(combo->itemText(i).toStdString());
    // The rebuild gets the previous list, the fresh names, the items now shown and the number of
    // the current selection, and returns the new items and any ports not seen before.
    PortListRebuild rebuild =
        RebuildPortItems(portList_, names, current, SelectedPortNumber(combo->currentText().toStdString()));

    for (const std::string& port : rebuild.newPorts) frontend_.ShowMessage(NewPortWarning(port));

    // The selector's text stays what it was, even for a port that is gone.
    QString text = combo->currentText();
    // Blocking signals keeps clear, addItem and the index change below from reaching selection
    // handlers.
    QSignalBlocker quiet(combo);
    combo->clear();
    for (const std::string& item : rebuild.items) {
        combo->addItem(QString::fromStdString(item));
        // An item gets as its tooltip the device path of the entry with the same number; an item
        // with no matching entry gets none.
        int number = ComPort::SelectorNumber(item);
        for (const PortEntry& entry : portEntries_)
            if (entry.number == number)
                combo->setItemData(combo->count() - 1, QString::fromStdString(entry.devicePath), Qt::ToolTipRole);
    }
    // Index -1 drops the selection, so setEditText restores the earlier text without picking an
    // item.
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
}

void TForm1::Timer1Timer()
{
    // timerBusy_ keeps a tick that arrives during the rebuild from starting a second one.
    if (rescanRequested_ && !timerBusy_) {
        timerBusy_ = true;
        rescanRequested_ = false;
        frontend_.AddProgressLine("Device changed, com ports rescaned!!!\n");
        RebuildPortList();
        for (int i = 0; i < ui_->ComboBox_COM->count(); ++i)
            ui_->Memo1->appendPlainText(ui_->ComboBox_COM->itemText(i));
        CloseRemovedConnection();
        timerBusy_ = false;
    }
    // A request that came in while the list was rebuilt is dropped here, not queued.
    rescanRequested_ = false;
}

void TForm1::ComboBox_COMDropDown()
{
    // The list is rebuilt before it opens only when a change was flagged; the first item is then
    // selected.
    if (rescanRequested_) {
        RebuildPortList();
        ui_->ComboBox_COM->setCurrentIndex(0);
    }
    rescanRequested_ = false;
}

// A manual scan only flags a rescan, which the timer or the next drop-down carries out.
void TForm1::Button_scan_portClick() { rescanRequested_ = true; }

void TForm1::LoadPortSettings()
{
    QSettings settings = PortSettings();
    CreateSettingsKey(settings);
    long baud = SettingNumber(StoredText(settings, QStringLiteral("BAUD")), kDefaultBaudSetting);
    ui_->ComboBox_COM_Baud->setCurrentIndex(BaudIndexOf(baud));
    long com = SettingNumber(StoredText(settings, QStringLiteral("COM")), kDefaultComSetting);
    // A stored port of zero or less selects the first item; otherwise the text is built from the
    // number, e.g. 5 gives "COM5".
    if (com <= 0)
        ui_->ComboBox_COM->setCurrentIndex(0);
    else
        ui_->ComboBox_COM->setEditText(QStringLiteral("COM%1").arg(com));
}

void TForm1::SavePortSettings()
{
    // Nothing is written until a connection has set the port, so earlier stored values stay.
    if (session_.lastConnectedPort == 0) return;
    QSettings settings = PortSettings();
    settings.setValue(QStringLiteral("COM"), QString::number(session_.lastConnectedPort));
    // The rate itself is stored, not its index; LoadPortSettings maps it back with BaudIndexOf.
    settings.setValue(QStringLiteral("BAUD"), QString::number(BaudRateAt(session_.lastConnectedBaudIndex)));
    // sync writes at once, so status() reports a failed write here.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        frontend_.ShowMessage("The port settings could not be saved to " + settings.fileName().toStdString());
}

}  // namespace kr29
