// SPDX-License-Identifier: GPL-3.0-or-later
// The main form TForm1: every control of the window (main_form.ui) and every
// handler. Handlers are grouped by the part of the window they serve, one
// source file each:
//   main_form.cpp         start-up, shut-down, window-level keys and mouse
//   full_view.cpp         the full view (F2): every page in reach, and back
//   form_connection.cpp   the connection group: connect/disconnect, device fields
//   form_ports.cpp        the port list, device-change rescans, stored settings
//   form_firmware.cpp     the firmware panel
//   form_settings_page.cpp, form_logdata_page.cpp, form_browse_page.cpp,
//   form_test_page.cpp    the four tab pages
//   form_console.cpp      the raw console on Panel2
//
// A handler that talks to the device runs as one DeviceOperation:
//
//     void TForm1::Button_downloadlogClick()
//     {
//         DeviceOperation operation(*this);
//         if (!operation.started()) return;  // another exchange owns the port
//         ...
//     }
//
// While it runs the other device controls are disabled, a re-entrant click does
// nothing, and Exit or closing the window waits until it has ended. The file
// conversions run as one too: they dispatch events while GPSBabel runs, and
// they read files that a download writes.
#pragma once

#include <memory>
#include <vector>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include "app/port_list.h"
#include "app/window_frontend.h"
#include "link/port_map.h"
#include "device/session.h"
#include "track/log_grid.h"
#include "convert/sbp_convert.h"

class QPushButton;
class QTimer;
class QGroupBox;

namespace Ui {
class TForm1;
}

namespace kr29 {

class DeviceWatch;
class FullView;
class LogGridModel;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    Session& session() { return session_; }
    WindowFrontend& frontend() { return frontend_; }
    Ui::TForm1& form() { return *ui_; }
    // The Browse grid's content (StringGrid1 shows it).
    LogGrid& logGrid() { return logGrid_; }
    // True while the service toggle shows the service controls.
    bool serviceMode() const { return serviceToggle_; }
    bool rescanRequested() const { return rescanRequested_; }
    // The full view (F2, or kr29-updater --full): every function in tabs; off
    // shows the default face, the firmware panel, exactly as before.
    void SetFullView(bool on);
    bool fullView() const;
    // At start: moves the current folder to the user's own one when the
    // current one is programFolder (on Windows) or cannot be written, and says
    // so in the progress memo. Files named without a folder and the file
    // dialogs follow the current folder.
    void UseWorkFolder(const QString& programFolder);

    // Item index of a radio group of the form (RadioGroup_Op and the others); -1 for none.
    static int RadioGroupIndex(const QGroupBox* group);
    static void SetRadioGroupIndex(QGroupBox* group, int index);

    // Runs a device operation's handler as the only one on the port.
    class DeviceOperation {
    public:
        explicit DeviceOperation(TForm1& form);
        ~DeviceOperation();
        DeviceOperation(const DeviceOperation&) = delete;
        DeviceOperation& operator=(const DeviceOperation&) = delete;
        bool started() const { return started_; }

    private:
        TForm1& form_;
        bool started_ = false;
    };
    bool deviceOperationRunning() const { return operationRunning_; }
    // Sets a control's own enabled state. While a device operation holds the
    // controls, the change is kept and applied when the operation ends.
    void SetControlEnabled(QWidget* control, bool on);

signals:
    // Exit asks the application to end (main() ends its event loop on this).
    void terminateRequested();

public slots:
    // --- window (main_form.cpp)
    void FormCreate();
    void FormShow();
    void BitBtn_ExitClick();
    void FormKeyDown(int key);
    void Image2DblClick();
    void MemoBinDblClick();

    // --- connection group (form_connection.cpp)
    void BitBtn_connectClick();
    // The connect button's work without taking the port: for handlers that
    // already run as a DeviceOperation and end the connection (reboot, cold start).
    void ToggleConnection();
    // The connection group's controls for an open or a closed connection.
    void ShowConnectionOpen(bool open);
    // After a device change: ends an open connection whose port has gone.
    void CloseRemovedConnection();
    void EnableDeviceControls(bool on);
    void ShowDeviceInfo();

    // --- ports and settings (form_ports.cpp)
    bool RegisterDeviceChange();
    int EnumerateSerialPorts();
    void RebuildPortList();
    void Timer1Timer();
    void ComboBox_COMDropDown();
    void Button_scan_portClick();
    void LoadPortSettings();
    void SavePortSettings();

    // --- firmware panel (form_firmware.cpp)
    void Button_fw_fileClick();
    void Button_Ymodem_TXClick();

    // --- "Settings" page (form_settings_page.cpp)
    void Button_update_sno_binClick();
    void Button_update_username_binClick();

    // --- "Log Data" page (form_logdata_page.cpp)
    void Button_downloadlogClick();
    void Button_DownloadxClick();
    void TRK_DownloadClick();
    void Button_clearlogClick();
    void Button_QuickClearClick();
    void TRK_UploadClick();
    void TRK_EraseClick();
    void Button_TRK_TO_RMCClick();
    void Button_BrowseClick();
    void BitBtn_offline_convertClick();
    void Button_PK_sizeClick();

    // --- "Browse" page (form_browse_page.cpp)
    void StringGrid1SelectCell(int column, int row);
    void StringGrid1DblClick();
    void BitBtn_MapViewClick();
    void Button_ReportClick();

    // --- "Test" page and the service buttons (form_test_page.cpp)
    void BitBtn_TestClick();
    void ShowTestLamp(int state);
    unsigned CollectTestMask();
    void Button2Click();
    void Button_RebootClick();
    void Button_VCON_ONClick();
    void Button_GPSVCOM_OFFClick();
    void Button_GPSPWRONClick();
    void Button_GPSPWROFFClick();
    void Button_GPS_ColdStartClick();
    void Button_debugClick();

    // --- raw console (form_console.cpp)
    void TXClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;  // FormCloseQuery
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WireHandlers();
    // StringGrid1: its model, look and events (form_browse_page.cpp).
    void SetUpLogGrid();
    // Button_Report beside the grid's file name (form_browse_page.cpp).
    void SetUpReportButton();
    // ComboBox_COMKeyPress: true when the key was replaced and must not go on.
    bool ComboBox_COMKeyPress(QKeyEvent* event);
    void CenterOnScreen();
    // Convert on either page: converts file with the Log Data page's options and
    // shows the statistics. fromLogDataPage: the file comes from Edit_Filename and
    // is named in Edit_StringGrid once it is found (form_logdata_page.cpp).
    void ConvertSbp(const QString& file, bool fromLogDataPage);
    // Controls that start a device exchange, held while an operation runs.
    std::vector<QWidget*> DeviceOperationControls() const;
    void BeginDeviceOperation();
    void EndDeviceOperation();

    std::unique_ptr<Ui::TForm1> ui_;
    // The form's tab pages, wherever the full view has put them.
    std::vector<QWidget*> pages_;
    std::unique_ptr<FullView> fullView_;
    WindowFrontend frontend_;
    Session session_;
    LogGrid logGrid_;
    LogGridModel* logGridModel_ = nullptr;
    QPushButton* buttonReport_ = nullptr;  // Button_Report: the track report of Edit_StringGrid's file
    ConvertStatistics convertStatistics_;  // Label_convert_statistic's numbers

    // Window state
    bool serviceToggle_ = false;
    bool shownOnce_ = false;
    bool exiting_ = false;

    // One exchange at a time
    bool operationRunning_ = false;
    bool removalCheckPending_ = false;  // a rescan came while an operation ran
    bool exitPending_ = false;
    bool closePending_ = false;
    QHash<QWidget*, bool> heldEnabled_;  // own enabled states to restore

    // Ports
    QTimer* timer1_ = nullptr;
    DeviceWatch* deviceWatch_ = nullptr;
    PortListState portList_;
    bool rescanRequested_ = true;  // RescanRequested
    bool timerBusy_ = false;
    std::vector<PortEntry> portEntries_;       // the last enumeration, for tooltips
    std::vector<std::string> portNameTable_;  // PortNameTable: "COMn" in the system's order
};

}  // namespace kr29
