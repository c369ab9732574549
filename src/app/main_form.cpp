// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: start-up, shut-down and the window-level handlers; the wiring of
// every control to its handler; one device operation at a time.
#include "app/main_form.h"

#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include "app/device_watch.h"
#include "app/file_name_text.h"
#include "app/form_photos_page.h"
#include "app/full_view.h"
#include "base/file_names.h"
#include "device/connection.h"
#include "platform/work_folder.h"
#include "ui_main_form.h"

// The pictures live in the form library; a static library needs its resources
// brought in by hand, from outside any namespace.
static void InitArtwork() { Q_INIT_RESOURCE(artwork); }

namespace kr29 {

namespace {

// Builds the generated form inside form. ui_ is declared first, so it exists before the frontend
// and session members are built from it.
std::unique_ptr<Ui::TForm1> SetUpForm(QWidget* form)
{
    // Registers the pictures before setupUi and the later ArtworkPixmap calls read them.
    InitArtwork();
    auto ui = std::make_unique<Ui::TForm1>();
    ui->setupUi(form);
    return ui;
}

// Hands the frontend the widgets it writes to: the progress and summary memos, the trace memo, the
// status bar and both gauges.
FrontendWidgets WidgetsOf(Ui::TForm1& ui, QWidget* window)
{
    FrontendWidgets w;
    w.window = window;
    w.progress = ui.Memo_MP;
    w.summary = ui.Memo1;
    w.trace = ui.MemoBin;
    w.status = ui.StatusBar1;
    w.uartGauge = ui.CGauge_uart;
    w.firmwareGauge = ui.CGauge_fwu;
    return w;
}

// Radio items are found by object name: the group's name, an underscore and the index, as in
// RadioGroup_Op_2. Only direct children count, and the result is null when there is no such item.
QRadioButton* RadioItem(const QGroupBox* group, int index)
{
    return group->findChild<QRadioButton*>(group->objectName() + QLatin1Char('_') + QString::number(index),
                                           Qt::FindDirectChildrenOnly);
}

}  // namespace

// The initialiser order follows the member order: ui_, then the frontend given its widgets, then
// the session given the frontend.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent), ui_(SetUpForm(this)), frontend_(WidgetsOf(*ui_, this)), session_(frontend_)
{
    // Fixed single border with a system menu and a minimise box, no maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(500, 448);
    setWindowIcon(QIcon(ArtworkPixmap(QStringLiteral(":/kr29/icon.svg"), QSize(64, 64))));
    ui_->BitBtn_connect->setIcon(QIcon(ArtworkPixmap(QStringLiteral(":/kr29/connect.svg"), QSize(32, 32))));
    ui_->BitBtn_connect->setIconSize(QSize(24, 24));
    ui_->BitBtn_Exit->setIcon(QIcon(ArtworkPixmap(QStringLiteral(":/kr29/exit.svg"), QSize(32, 32))));
    ui_->BitBtn_Exit->setIconSize(QSize(16, 16));
    ui_->ComboBox_COM->setEditText(QStringLiteral("COM1"));
    ui_->Edit_fw_file->setText(QStringLiteral(" "));  // a lone blank does not survive the .ui file
    ui_->ComboBox_COM->setFocus();  // the first control in the tab order
    // Records every tab page once, before FullView can move pages elsewhere.
    for (int i = 0; i < ui_->PageControl->count(); ++i) pages_.push_back(ui_->PageControl->widget(i));
    fullView_ = std::make_unique<FullView>(*this, *ui_);
    // The Photos page reads Edit_Filename through the lambda each time it needs the name, so it
    // sees the field's current text.
    fullView_->AddOwnPage(std::make_unique<PhotosPage>(frontend_, [this] { return ui_->Edit_Filename->text(); }),
                          QStringLiteral("Photos"));

    // The timer is parented to the form and ticks once a second. It starts only after the handlers
    // are wired and FormCreate has listed the ports.
    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(1000);

    WireHandlers();
    FormCreate();
    timer1_->start();
    CenterOnScreen();
}

TForm1::~TForm1() = default;

void TForm1::WireHandlers()
{
    Ui::TForm1& f = *ui_;
    // The form is the connection's context, so a connection made here drops when the form is
    // destroyed.
    auto click = [this](QAbstractButton* button, void (TForm1::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, handler);
    };

    // Window level
    connect(f.Image1, &TImage::doubleClicked, this, &TForm1::Image2DblClick);
    connect(f.Image2, &TImage::doubleClicked, this, &TForm1::Image2DblClick);
    // eventFilter handles keys on the port box, double clicks on the trace memo and drags onto the
    // firmware file field.
    f.ComboBox_COM->installEventFilter(this);
    // A scroll area's mouse events arrive at its viewport, not at the memo itself.
    f.MemoBin->viewport()->installEventFilter(this);
    f.Edit_fw_file->installEventFilter(this);
    f.Edit_fw_file->setAcceptDrops(true);
    click(f.BitBtn_Exit, &TForm1::BitBtn_ExitClick);
    // F2 from anywhere in the window, whichever control has the focus.
    auto* fullViewKey = new QShortcut(QKeySequence(Qt::Key_F2), this);
    connect(fullViewKey, &QShortcut::activated, this, [this] { SetFullView(!fullView()); });

    // Connection group and ports
    click(f.BitBtn_connect, &TForm1::BitBtn_connectClick);
    connect(timer1_, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(f.ComboBox_COM, &PortComboBox::dropDown, this, &TForm1::ComboBox_COMDropDown);

    // Firmware panel
    click(f.Button_fw_file, &TForm1::Button_fw_fileClick);
    click(f.Button_Ymodem_TX, &TForm1::Button_Ymodem_TXClick);

    // "Settings"
    click(f.Button_update_sno_bin, &TForm1::Button_update_sno_binClick);
    click(f.Button_update_username_bin, &TForm1::Button_update_username_binClick);

    // "Log Data"
    click(f.Button_downloadlog, &TForm1::Button_downloadlogClick);
    click(f.Button_Downloadx, &TForm1::Button_DownloadxClick);
    click(f.TRK_Download, &TForm1::TRK_DownloadClick);
    click(f.Button_clearlog, &TForm1::Button_clearlogClick);
    click(f.Button_QuickClear, &TForm1::Button_QuickClearClick);
    click(f.TRK_Upload, &TForm1::TRK_UploadClick);
    click(f.TRK_Erase, &TForm1::TRK_EraseClick);
    click(f.Button_TRK_TO_RMC, &TForm1::Button_TRK_TO_RMCClick);
    click(f.Button_Browse, &TForm1::Button_BrowseClick);
    click(f.BitBtn_offline_convert, &TForm1::BitBtn_offline_convertClick);
    click(f.Button_PK_size, &TForm1::Button_PK_sizeClick);

    // "Browse"
    SetUpLogGrid();
    click(f.BitBtn_MapView, &TForm1::BitBtn_MapViewClick);
    SetUpReportButton();

    // "Test" and the service buttons
    click(f.BitBtn_Test, &TForm1::BitBtn_TestClick);
    click(f.Button2, &TForm1::Button2Click);
    click(f.Button_Reboot, &TForm1::Button_RebootClick);
    click(f.Button_VCON_ON, &TForm1::Button_VCON_ONClick);
    click(f.Button_GPSVCOM_OFF, &TForm1::Button_GPSVCOM_OFFClick);
    click(f.Button_GPSPWRON, &TForm1::Button_GPSPWRONClick);
    click(f.Button_GPSPWROFF, &TForm1::Button_GPSPWROFFClick);
    click(f.Button_GPS_ColdStart, &TForm1::Button_GPS_ColdStartClick);
    click(f.Button_debug, &TForm1::Button_debugClick);

    // Raw console
    click(f.TX, &TForm1::TXClick);
}

void TForm1::FormCreate()
{
    Ui::TForm1& f = *ui_;
    // Device-change notices are registered before the first port listing. Stored port settings are
    // applied after that listing.
    RegisterDeviceChange();
    RebuildPortList();
    LoadPortSettings();
    setWindowTitle(QStringLiteral("KR29 Updater ") + QLatin1String(kProgramVersion));
    f.PageControl->setCurrentWidget(f.TabSheet_login);
    f.ComboBox_COM_Baud->setCurrentIndex(7);
    f.Memo_MP->hide();
    // Green bold digits on the system's gray-text colour.
    QColor gray = palette().color(QPalette::Disabled, QPalette::WindowText);
    f.MaskEdit_sno->setStyleSheet(QStringLiteral("QLineEdit { color: #008000; background-color: %1; }").arg(gray.name()));
    f.BitBtn_connect->setEnabled(true);
    ShowTestLamp(0);
    // The Test page stays in the tab control but is hidden, tab and all, and disabled, so it
    // cannot be opened.
    int testPage = f.PageControl->indexOf(f.TabBIT);
    f.TabBIT->hide();
    f.PageControl->setTabVisible(testPage, false);
    f.PageControl->setTabEnabled(testPage, false);
    f.TrackBar_Download->show();
    f.Button_Downloadx->show();
}

// Device controls start disabled when the window first appears.
void TForm1::FormShow() { EnableDeviceControls(false); }

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once, as the window first appears: restoring from the task bar is no new show.
    if (!event->spontaneous() && !shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

// Centres the whole frame, border included, in the screen's available area, which excludes task
// bars. For example, a 1920x1040 area and a 510x480 frame place the corner at (705, 280).
void TForm1::CenterOnScreen()
{
    QScreen* screen = this->screen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

// During an operation Exit is only noted, and EndDeviceOperation replays it later. Otherwise it
// closes an open connection through the connect toggle, stores the settings, sets exiting_ so
// closeEvent accepts, and asks main to end the loop.
void TForm1::BitBtn_ExitClick()
{
    if (operationRunning_) {
        exitPending_ = true;
        return;
    }
    // Disabled while shutting down, so a second click cannot start Exit again.
    ui_->BitBtn_Exit->setEnabled(false);
    if (session_.link.activePort) BitBtn_connectClick();
    SavePortSettings();
    exiting_ = true;
    emit terminateRequested();
    ui_->BitBtn_Exit->setEnabled(true);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (exiting_) {
        event->accept();
        return;
    }
    if (operationRunning_) {
        // The operation's wait is dispatching events; close once it has ended.
        closePending_ = true;
        event->ignore();
        return;
    }
    // Closing the window with a port open disconnects first. Only Exit stores the port settings.
    if (session_.link.activePort) BitBtn_connectClick();
    event->accept();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Keys that reach the window: the focused control did not use them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter with Shift, Ctrl or a similar modifier gets the default handling. The keypad flag
        // alone still counts as a plain Enter.
        if (event->modifiers() & ~Qt::KeypadModifier) {
            QWidget::keyPressEvent(event);
            return;
        }
        // Enter on a button presses that button; anywhere else the default button.
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        // BitBtn_connect acts as the window's default button.
        QPushButton* target = focused ? focused : ui_->BitBtn_connect;
        if (target->isEnabled() && target->isVisible()) target->click();
        event->accept();
        return;
    }
    FormKeyDown(event->key());
    QWidget::keyPressEvent(event);
}

void TForm1::FormKeyDown(int key)
{
    // F1 swaps the window background between green and the button colour. Other keys do nothing
    // here.
    if (key != Qt::Key_F1) return;
    static const QColor kGreen(0, 128, 0);
    QPalette p = palette();
    bool green = p.color(QPalette::Window) == kGreen;
    p.setColor(QPalette::Window, green ? p.color(QPalette::Button) : kGreen);
    setPalette(p);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    Ui::TForm1& f = *ui_;
    // Returning true stops the key from reaching the port box.
    if (watched == f.ComboBox_COM && event->type() == QEvent::KeyPress)
        return ComboBox_COMKeyPress(static_cast<QKeyEvent*>(event));
    if (watched == f.MemoBin->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        MemoBinDblClick();
        return true;
    }
    if (watched == f.Edit_fw_file) {
        // Edit_fw_fileDragOver: accept whatever is dragged over the field; a
        // dropped file's path becomes its text.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            static_cast<QDropEvent*>(event)->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QMimeData* mime = drop->mimeData();
            // Only the first dropped URL is used, and only when it is a local file. Any other drop
            // falls through to the default handling.
            if (mime->hasUrls() && mime->urls().first().isLocalFile()) {
                f.Edit_fw_file->setText(mime->urls().first().toLocalFile());
                drop->acceptProposedAction();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm1::ComboBox_COMKeyPress(QKeyEvent* event)
{
    // Only typed characters are filtered; arrows, Tab and the like pass.
    QString text = event->text();
    if (text.isEmpty() || (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) return false;
    QChar c = text.front();
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) return false;
    // Space opens the list and is still passed on to the box.
    if (c == QLatin1Char(' ')) {
        ui_->ComboBox_COM->showPopup();
        return false;
    }
    // Tab moves the focus before any control sees it as a character.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return false;
    // Any other character deletes instead: a port is chosen from the list.
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    // The Backspace is sent straight to the line edit. The filter sits on the combo box, so this
    // event does not come back through it.
    QCoreApplication::sendEvent(ui_->ComboBox_COM->lineEdit(), &backspace);
    return true;
}

void TForm1::Image2DblClick()
{
    // One double click shows or hides all seven service controls together.
    serviceToggle_ = !serviceToggle_;
    Ui::TForm1& f = *ui_;
    for (QWidget* w : {static_cast<QWidget*>(f.CheckBox_TTFF), static_cast<QWidget*>(f.Button_VCON_ON),
                       static_cast<QWidget*>(f.Button_GPSVCOM_OFF), static_cast<QWidget*>(f.Button_GPSPWROFF),
                       static_cast<QWidget*>(f.Button_GPSPWRON), static_cast<QWidget*>(f.Button_GPS_ColdStart),
                       static_cast<QWidget*>(f.Button_Reboot)})
        w->setVisible(serviceToggle_);
}

void TForm1::SetFullView(bool on)
{
    if (on == fullView()) return;
    if (on)
        fullView_->SwitchOn();
    else
        fullView_->SwitchOff();
}

bool TForm1::fullView() const { return fullView_->isOn(); }

void TForm1::UseWorkFolder(const QString& programFolder)
{
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    const WorkFolder folder =
        ChooseWorkFolder(current, PathOf(Utf8FileName(programFolder)), DocumentsFolder(), AvoidsProgramFolder());
    const QString shown = QDir::toNativeSeparators(QtFileName(TextOf(folder.path)));
    // When a folder cannot be chosen, the current folder stays and the reason is shown.
    if (!folder.error.empty()) {
        frontend_.AddProgressLine("Files stay in " + shown.toStdString() + " (" + folder.error + ")");
        return;
    }
    // Nothing is said when the start folder is kept.
    if (!folder.moved) return;
    // Changing the folder can still fail here. The start folder then remains and the reason is
    // shown.
    std::filesystem::current_path(folder.path, ec);
    if (ec) {
        frontend_.AddProgressLine("Cannot work in " + shown.toStdString() + ": " + ec.message());
        return;
    }
    frontend_.AddProgressLine("Files go to " + shown.toStdString() +
                              " (the start folder is the program's own or cannot be written)");
}

void TForm1::MemoBinDblClick()
{
    frontend_.FlushTrace();
    ui_->MemoBin->clear();
}

int TForm1::RadioGroupIndex(const QGroupBox* group)
{
    // Items are searched from index 0 until a name is missing, so indices must run without gaps.
    // With items _0 and _2 but no _1, item _2 is never reached.
    for (int i = 0;; ++i) {
        QRadioButton* item = RadioItem(group, i);
        if (!item) return -1;
        if (item->isChecked()) return i;
    }
}

void TForm1::SetRadioGroupIndex(QGroupBox* group, int index)
{
    // An index with no item leaves the group unchanged.
    if (QRadioButton* item = RadioItem(group, index)) item->setChecked(true);
}

// ---- one device operation at a time

std::vector<QWidget*> TForm1::DeviceOperationControls() const
{
    Ui::TForm1& f = *ui_;
    return {f.BitBtn_connect, f.RadioGroup_Op, f.ComboBox_COM, f.ComboBox_COM_Baud, f.Button_Ymodem_TX,
            f.Button_update_sno_bin, f.Button_update_username_bin, f.Button_downloadlog, f.Button_Downloadx,
            f.TRK_Download, f.Button_clearlog, f.Button_QuickClear, f.TRK_Upload, f.TRK_Erase, f.Button_PK_size,
            f.BitBtn_Test, f.Button_Reboot, f.Button_VCON_ON, f.Button_GPSVCOM_OFF, f.Button_GPSPWRON,
            f.Button_GPSPWROFF, f.Button_GPS_ColdStart, f.Button_debug, f.TX,
            // the conversions, which dispatch events while they wait
            f.BitBtn_offline_convert, f.BitBtn_MapView, f.Button_TRK_TO_RMC, buttonReport_};
}

TForm1::DeviceOperation::DeviceOperation(TForm1& form) : form_(form)
{
    // A re-entrant operation finds operationRunning_ already set and leaves started_ false. Its
    // destructor then ends nothing, so only the outermost operation releases the controls.
    if (form_.operationRunning_) return;
    started_ = true;
    form_.BeginDeviceOperation();
}

TForm1::DeviceOperation::~DeviceOperation()
{
    if (started_) form_.EndDeviceOperation();
}

void TForm1::BeginDeviceOperation()
{
    operationRunning_ = true;
    heldEnabled_.clear();
    for (QWidget* w : DeviceOperationControls()) {
        // WA_ForceDisabled is set only by a control's own setEnabled(false), not by a disabled
        // parent, so the held value is the control's own state.
        heldEnabled_.insert(w, !w->testAttribute(Qt::WA_ForceDisabled));
        w->setEnabled(false);
    }
}

void TForm1::EndDeviceOperation()
{
    // Restores each held state, including changes stored meanwhile by SetControlEnabled.
    for (auto it = heldEnabled_.cbegin(); it != heldEnabled_.cend(); ++it) it.key()->setEnabled(it.value());
    heldEnabled_.clear();
    operationRunning_ = false;
    // A removal seen while the operation ran, by a rescan or by the operation itself.
    const SerialPort* port = session_.link.activePort;
    // Runs after the states are restored, so the enabling done while closing the connection is not
    // overwritten by the held values.
    if (removalCheckPending_ || (port != nullptr && port->removed)) {
        removalCheckPending_ = false;
        CloseRemovedConnection();
    }
    // An Exit or close that came during the operation takes effect now, once
    // the handler that ended it has returned.
    if (exitPending_) {
        exitPending_ = false;
        closePending_ = false;
        // Queued, so Exit runs only after the handler that owns this operation has returned. A
        // pending Exit takes the place of a pending close.
        QMetaObject::invokeMethod(this, &TForm1::BitBtn_ExitClick, Qt::QueuedConnection);
    } else if (closePending_) {
        closePending_ = false;
        // The close is queued too. When it arrives, operationRunning_ is already false, so
        // closeEvent no longer ignores it.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TForm1::SetControlEnabled(QWidget* control, bool on)
{
    // While the controls are held, the new state is stored and applied by EndDeviceOperation.
    // Setting it directly would be overwritten there.
    auto held = heldEnabled_.find(control);
    if (held != heldEnabled_.end())
        held.value() = on;
    else
        control->setEnabled(on);
}

}  // namespace kr29
