// SPDX-License-Identifier: GPL-3.0-or-later
// The window as it starts: layout, captions, keyboard and the window-level handlers.
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "app/form_widgets.h"
#include "window_fixture.h"

using namespace kr29;
using namespace kr29::test;

// Each test gets a fresh environment and a newly created form with no device attached, so every
// check sees the window exactly as it starts.
class MainFormTest : public QObject, WindowFixture {
    Q_OBJECT

private:

private slots:
    void init()
    {
        StartEnvironment();
        // A saved baud rate that start-up must not show.
        WindowEnvironment::Settings()->setValue(QStringLiteral("BAUD"), QStringLiteral("115200"));
        StartForm();
    }
    void cleanup() { StopAll(); }

    void startupState()
    {
        TForm1& f = *form_;
        QCOMPARE(f.windowTitle(), QStringLiteral("KR29 Updater V1.0B0907A"));
        // The window has a fixed size: 500 by 448, with equal minimum and maximum, and no maximize
        // button.
        QCOMPARE(f.size(), QSize(500, 448));
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Index 7 is 460800 bps, the last entry, even though 115200 was saved in the settings.
        QCOMPARE(Control<QComboBox>(f, "ComboBox_COM_Baud")->currentIndex(), 7);
        QCOMPARE(Control<QComboBox>(f, "ComboBox_COM_Baud")->currentText(), QStringLiteral("460800 bps"));
        QVERIFY(!Control(f, "Memo_MP")->isVisible());
        QCOMPARE(Control<QPlainTextEdit>(f, "Memo1")->toPlainText(), QStringLiteral("Memo1"));

        auto* pages = Control<QTabWidget>(f, "PageControl");
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet_login"));
        // The Test page exists in the tab widget but is neither visible nor enabled at start.
        int test = pages->indexOf(Control(f, "TabBIT"));
        QVERIFY(!pages->isTabVisible(test));
        QVERIFY(!pages->isTabEnabled(test));

        // FormShow: device controls off, the page control and file conversion on.
        QVERIFY(Control(f, "BitBtn_connect")->isEnabled());
        QVERIFY(pages->isEnabled());
        for (const char* off : {"MaskEdit_sno", "Edit_username", "Button_update_sno_bin", "Button_downloadlog",
                                "Button_clearlog", "TRK_Download", "BitBtn_MapView"})
            QVERIFY2(!Control(f, off)->isEnabled(), off);
        for (const char* on : {"Edit_Filename", "Button_Browse", "BitBtn_offline_convert",
                               "CheckBox_Google_Earth_View"})
            QVERIFY2(Control(f, on)->isEnabled(), on);
        // The grid is on, but its page is off until a connection.
        QVERIFY(Control(f, "StringGrid1")->isEnabledTo(Control(f, "TabSheet_Browse")));
        QVERIFY(!Control(f, "TabSheet_Browse")->isEnabled());
        QVERIFY(Control<QWidget>(f, "TrackBar_Download")->isVisibleTo(Control(f, "TabSheet_logdata")));
        QVERIFY(Control(f, "ImageGRAY")->isVisibleTo(Control(f, "GroupBoxTestItems")));
        // The red image is hidden while the gray one is shown, relative to its group box.
        QVERIFY(Control(f, "ImageRED")->isHidden());
    }

    void layout_data()
    {
        // Each row gives a control's object name, its geometry relative to its parent, and its
        // caption; the caption is empty by default.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        auto row = [](const char* name, int x, int y, int w, int h, const char* caption = "") {
            QTest::newRow(name) << QString::fromLatin1(name) << QRect(x, y, w, h) << QString::fromUtf8(caption);
        };
        row("Panel1", 0, 0, 500, 448);
        row("Image2", 16, 13, 167, 150);
        row("PageControl", 20, 192, 593, 299);
        row("StatusBar1", 1, 425, 498, 22);
        row("Memo_MP", 13, 560, 592, 98);
        row("Memo1", 624, 32, 593, 153);
        row("Panel2", 624, 200, 617, 217);
        // Panel_fwu starts eight pixels left of its parent and is taller than the window, so it
        // covers the client area.
        row("Panel_fwu", -8, 0, 577, 449);
        row("GroupBox_Port", 723, 68, 390, 109, "Connection");
        row("Image1", 48, 16, 320, 321);
        row("ComboBox_COM", 410, 171, 80, 23);
        row("Edit_fw_file", 32, 352, 360, 23, " ");
        row("Button_fw_file", 410, 352, 80, 24, "Browse");
        row("Button_Ymodem_TX", 410, 392, 80, 33, "Update");
        row("CGauge_fwu", 32, 400, 360, 20);
        row("ComboBox_COM_Baud", 21, 66, 90, 23);
        // The caption keeps its '&' mnemonic marker and trailing space exactly.
        row("BitBtn_connect", 262, 26, 104, 66, "&Connect ");
        row("BitBtn_Exit", 260, 111, 98, 24, "&Exit");
        row("RadioGroup_Op", 117, 12, 132, 101, "Operations");
        row("RadioGroup_download_speed", 533, 13, 235, 53, "Download Speed");
        row("ComboBox_logbaudrate", 584, 22, 90, 20);
        row("Button1", 130, 111, 75, 25, "Button1");
        row("Button2", 72, 111, 75, 25, "Button2");
        row("Button3", 20, 111, 75, 25, "Button3");
        row("Button_debug", 396, 88, 98, 33, "KRLink Debug ON");
    }

    // Geometry is checked for every row, but the caption only for buttons, group boxes and line
    // edits; for other widgets the caption column is ignored.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QWidget* control = form_->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        // Radio buttons and check boxes also match QAbstractButton, so their text is compared as
        // well.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), caption);
        if (auto* group = qobject_cast<QGroupBox*>(control)) QCOMPARE(group->title(), caption);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) QCOMPARE(edit->text(), caption);
    }

    void captionsAndItems()
    {
        TForm1& f = *form_;
        QStringList bauds;
        auto* baud = Control<QComboBox>(f, "ComboBox_COM_Baud");
        for (int i = 0; i < baud->count(); ++i) bauds << baud->itemText(i);
        QCOMPARE(bauds, (QStringList{"4800 bps", "9600 bps", "19200 bps", "38400 bps", "57600 bps", "115200 bps",
                                     "230400 bps", "460800 bps"}));
        QCOMPARE(Control(f, "ComboBox_COM")->toolTip(), QStringLiteral("4 digits(login password)"));
        QCOMPARE(baud->toolTip(), QStringLiteral("Baud rate for login in "));
        // Index 0 of the operations group and index 2 of the speed group are the selected choices
        // at start.
        QCOMPARE(TForm1::RadioGroupIndex(Control<QGroupBox>(f, "RadioGroup_Op")), 0);
        QCOMPARE(TForm1::RadioGroupIndex(Control<QGroupBox>(f, "RadioGroup_download_speed")), 2);
        QCOMPARE(Control<QAbstractButton>(f, "RadioGroup_Op_1")->text(), QStringLiteral("Firmware Update"));
        auto* pages = Control<QTabWidget>(f, "PageControl");
        QCOMPARE(pages->tabText(0), QStringLiteral("Settings"));
        QCOMPARE(pages->tabText(1), QStringLiteral("Log Data"));
        QCOMPARE(pages->tabText(2), QStringLiteral("Browse"));
        QCOMPARE(pages->tabText(3), QStringLiteral("Test"));
        // "Tag" is a dynamic property set on the widget, read back here as an integer.
        QCOMPARE(Control(f, "TabSheet_logdata")->property("Tag").toInt(), 77);
        QCOMPARE(Control<TCGauge>(f, "CGauge_uart")->tag(), 1);
        QCOMPARE(Control<QLineEdit>(f, "Edit_pk_size")->text(), QStringLiteral("8"));
        QCOMPARE(Control<QAbstractButton>(f, "Button_GPS_ColdStart")->text(), QStringLiteral("GPS  Cold Start Test"));
        QCOMPARE(Control<QAbstractButton>(f, "CheckBox_RTC")->property("Tag").toInt(), 1);
        QVERIFY(Control<QAbstractButton>(f, "CheckBox_RTC")->isChecked());
        QVERIFY(!Control<QAbstractButton>(f, "CheckBox_GYRO_ID")->isChecked());
    }

    // For sibling widgets, the order of QObject::children follows the stacking order from bottom
    // to top, so the list shows which panel is drawn over which.
    void firmwarePanelCoversTheClientArea()
    {
        // Bottom to top: Panel_fwu is above everything but the connection group.
        QWidget* panel1 = Control(*form_, "Panel1");
        QStringList order;
        for (QObject* child : panel1->children())
            if (child->isWidgetType()) order << child->objectName();
        QCOMPARE(order, (QStringList{"Image2", "PageControl", "StatusBar1", "Memo_MP", "Memo1", "Panel2", "Panel_fwu",
                                     "GroupBox_Port"}));
        // Where the page control lies, the firmware panel is what the user sees.
        QCOMPARE(form_->childAt(30, 200)->objectName(), QStringLiteral("Panel_fwu"));
        QCOMPARE(form_->childAt(10, 430)->objectName(), QStringLiteral("Panel_fwu"));
    }

    // A port is added and the list rebuilt so that the combo box has an entry when the popup is
    // opened later.
    void portSelectorTypingDeletes()
    {
        env_->AddPort(3);
        form_->RebuildPortList();
        auto* combo = Control<QComboBox>(*form_, "ComboBox_COM");
        combo->setEditText(QStringLiteral("COM5"));
        combo->setFocus();
        // Typing a digit deletes the last character instead of inserting it: "COM5" becomes "COM",
        // and a letter deletes another, giving "CO".
        QTest::keyClick(combo, Qt::Key_7);
        QCOMPARE(combo->currentText(), QStringLiteral("COM"));
        QTest::keyClick(combo, Qt::Key_A);
        QCOMPARE(combo->currentText(), QStringLiteral("CO"));
        // Space opens the drop-down list, which is hidden again so it does not outlive the test.
        QTest::keyClick(combo, Qt::Key_Space);
        QVERIFY(combo->view()->isVisible());
        combo->hidePopup();
    }

    void enterClicksTheDefaultButton()
    {
        auto* connectButton = Control<QPushButton>(*form_, "BitBtn_connect");
        QSignalSpy clicks(connectButton, &QPushButton::clicked);
        // A port name is put in the field before Enter is pressed, since Enter reaches the connect
        // button.
        Control<QComboBox>(*form_, "ComboBox_COM")->setEditText(QStringLiteral("COM99"));
        for (const char* name : {"ComboBox_COM", "Edit_fw_file"}) {
            QWidget* field = Control(*form_, name);
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
        }
        // Enter in the port selector and in the firmware file field each clicks the default
        // connect button once.
        QCOMPARE(clicks.count(), 2);
        // Enter on another button presses that one, not the default.
        auto* browse = Control<QPushButton>(*form_, "Button_fw_file");
        QSignalSpy browseClicks(browse, &QPushButton::clicked);
        browse->setFocus();
        // "Browse" opens its file dialog: close it once it is up.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
        QTest::keyClick(browse, Qt::Key_Return);
        QCOMPARE(browseClicks.count(), 1);
        // The default button's count stays at 2, so Enter went only to the focused button.
        QCOMPARE(clicks.count(), 2);
    }

    void accelerators()
    {
        // Key events with Alt reach the shortcuts only once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QSignalSpy connects(Control<QPushButton>(*form_, "BitBtn_connect"), &QPushButton::clicked);
        Control<QComboBox>(*form_, "ComboBox_COM")->setEditText(QStringLiteral("COM99"));
        // A mnemonic presses its button with a short visible delay.
        QTest::keyClick(form_.get(), Qt::Key_C, Qt::AltModifier);
        // QTRY_COMPARE polls because the mnemonic click arrives after its visible delay.
        QTRY_COMPARE(connects.count(), 1);
        // The first connect replaces the caption by one without an accelerator.
        QCOMPARE(Control<QPushButton>(*form_, "BitBtn_connect")->text(), QStringLiteral("Connect"));
        QTest::keyClick(form_.get(), Qt::Key_C, Qt::AltModifier);
        // After 300 ms the count is still 1: with the '&' gone from the caption, Alt+C no longer
        // presses the button.
        QTest::qWait(300);
        QCOMPARE(connects.count(), 1);

        // Alt+E is the Exit button's mnemonic, and it asks for the application to end through
        // terminateRequested rather than closing anything directly.
        QSignalSpy terminate(form_.get(), &TForm1::terminateRequested);
        QTest::keyClick(form_.get(), Qt::Key_E, Qt::AltModifier);
        QTRY_COMPARE(terminate.count(), 1);
    }

    void tabReachesControlsOutsideTheVisibleArea()
    {
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("ComboBox_COM"));
        QStringList visited;
        // Tab is pressed until focus comes back to a widget already visited; the cap of 60 stops
        // the loop should the focus chain never close.
        for (int i = 0; i < 60; ++i) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            QString name = focused->objectName();
            if (visited.contains(name)) break;
            visited << name;
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        for (const char* reached : {"Edit_fw_file", "Button_Ymodem_TX", "ComboBox_COM_Baud", "BitBtn_connect",
                                    "BitBtn_Exit", "qt_tabwidget_tabbar", "Memo1", "Edit_Hex_cmd", "TX", "MemoBin"})
            QVERIFY2(visited.contains(QLatin1String(reached)), reached);
        // Disabled and hidden controls are skipped.
        for (const char* skipped : {"MaskEdit_sno", "Memo_MP", "Button1", "ComboBox_logbaudrate"})
            QVERIFY2(!visited.contains(QLatin1String(skipped)), skipped);
        // The firmware Update button comes before Connect in the tab order.
        QVERIFY(visited.indexOf("Button_Ymodem_TX") < visited.indexOf("BitBtn_connect"));
    }

    void f1TogglesTheWindowColour()
    {
        // F1 switches the window background to (0, 128, 0), and a second F1 restores the colour
        // from before.
        const QColor green(0, 128, 0);
        QColor before = form_->palette().color(QPalette::Window);
        QTest::keyClick(form_.get(), Qt::Key_F1);
        QCOMPARE(form_->palette().color(QPalette::Window), green);
        QTest::keyClick(form_.get(), Qt::Key_F1);
        QCOMPARE(form_->palette().color(QPalette::Window), before);
    }

    void pictureDoubleClickTogglesServiceControls()
    {
        QWidget* testPage = Control(*form_, "TabBIT");
        const char* service[] = {"CheckBox_TTFF", "Button_VCON_ON", "Button_GPSVCOM_OFF", "Button_GPSPWRON",
                                 "Button_GPSPWROFF", "Button_GPS_ColdStart", "Button_Reboot"};
        // A double-click on Image1 shows the service controls on the Test page, with the TTFF box
        // shown but disabled; a double-click on Image2 hides them again. isVisibleTo is used
        // because the page itself is hidden.
        QTest::mouseDClick(Control(*form_, "Image1"), Qt::LeftButton);
        for (const char* name : service) QVERIFY2(Control(*form_, name)->isVisibleTo(testPage), name);
        QVERIFY(!Control(*form_, "CheckBox_TTFF")->isEnabled());
        QTest::mouseDClick(Control(*form_, "Image2"), Qt::LeftButton);
        for (const char* name : service) QVERIFY2(!Control(*form_, name)->isVisibleTo(testPage), name);
    }

    void traceMemoClearsOnDoubleClickAndStaysBounded()
    {
        auto* memo = Control<QPlainTextEdit>(*form_, "MemoBin");
        WindowFrontend& ui = form_->frontend();
        ui.AppendTrace("\r\nA0 A2 01 00 ");
        ui.FlushTrace();
        // The "\r\n" of a trace chunk shows in the memo as a single line break.
        QCOMPARE(memo->toPlainText(), QStringLiteral("\nA0 A2 01 00 "));
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
        QVERIFY(memo->toPlainText().isEmpty());

        // A long transfer: 40000 lines of 16 bytes; the memo keeps the newest part.
        const std::string line = "\r\n00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF ";
        // Each chunk is 50 characters, so 40000 of them make 2,000,000 characters; pumping
        // messages every 200 chunks lets the memo update while they are still arriving.
        for (int i = 0; i < 40000; ++i) {
            ui.AppendTrace(line);
            if (i % 200 == 0) ui.PumpMessages();
        }
        ui.AppendTrace("\r\nEND ");
        ui.FlushTrace();
        // The memo may go beyond kTraceLimitChars by up to 100 characters, but must still end with
        // the newest text.
        QVERIFY(memo->document()->characterCount() <= WindowFrontend::kTraceLimitChars + 100);
        QVERIFY(memo->toPlainText().endsWith(QLatin1String("\nEND ")));
    }

    void droppedFileLandsInTheFirmwareField()
    {
        auto* field = Control<QLineEdit>(*form_, "Edit_fw_file");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/KR29 firmware.bin"))});
        // The drag enter event must be accepted, or the drop that follows would not be delivered.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &drop);
        // The local path, including its space, is placed in the field as it is.
        QCOMPARE(field->text(), QStringLiteral("/tmp/KR29 firmware.bin"));
    }

    // Started where it cannot write, the window works in KR29 in the user's
    // documents folder (~/Documents, or the one user-dirs.dirs names), says
    // so, and its file dialog opens there; started in a writable folder, it
    // stays and says nothing.
    void workFolderAtStart_data()
    {
        QTest::addColumn<bool>("writableStart");
        // An empty string means no user-dirs.dirs file is written, so the default folder name
        // Documents is expected.
        QTest::addColumn<QString>("documents");  // as user-dirs.dirs names it; empty: no such file
        QTest::newRow("folder that takes no file") << false << QString();
        QTest::newRow("writable folder") << true << QString();
        QTest::newRow("folder that takes no file, German desktop") << false << QStringLiteral("Dokumente");
    }
    void workFolderAtStart()
    {
        QFETCH(bool, writableStart);
        QFETCH(QString, documents);
        // A temporary HOME holds the documents folder, so the real one is never touched.
        QTemporaryDir home;
        if (!documents.isEmpty()) {
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config")));
            QFile dirs(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            // $HOME is written literally, the way user-dirs.dirs names folders under the home
            // directory.
            dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/" + documents.toUtf8() + "\"\n");
        }
        const QString before = QDir::currentPath();
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");  // ~/.config, the test's own
        // /proc takes no new file even from root.
        const QString start = writableStart ? home.path() : QStringLiteral("/proc");
        QDir::setCurrent(start);
        form_->UseWorkFolder(QCoreApplication::applicationDirPath());
        const QString now = QDir::currentPath();
        QString dialogFolder;
        // The timer runs inside the file dialog's event loop, records the folder it shows and
        // closes it; without a modal dialog the recorded folder stays empty and the comparison
        // below fails.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialogFolder = dialog->directory().absolutePath();
            static_cast<QDialog*>(dialog)->reject();
        });
        Control<QPushButton>(*form_, "Button_fw_file")->click();
        // The current directory and the environment are restored before any check, since a failed
        // QCOMPARE returns at once; an XDG_CONFIG_HOME that was unset before stays unset.
        QDir::setCurrent(before);
        qputenv("HOME", oldHome);
        if (!oldConfig.isNull()) qputenv("XDG_CONFIG_HOME", oldConfig);

        // The folder the window is expected to move to: HOME, then Documents or the name given in
        // user-dirs.dirs, then KR29.
        const QString own =
            home.path() + QLatin1Char('/') + (documents.isEmpty() ? QStringLiteral("Documents") : documents) +
            QStringLiteral("/KR29");
        const QString memo = Control<QPlainTextEdit>(*form_, "Memo_MP")->toPlainText();
        QCOMPARE(now, writableStart ? start : own);
        QCOMPARE(dialogFolder, now);
        QCOMPARE(memo.contains(QStringLiteral("Files go to ") + own), !writableStart);
        // The KR29 folder is created only when the starting folder takes no file.
        QCOMPARE(QFileInfo(own).isDir(), !writableStart);
    }
};

// Runs every private slot in order, with init before and cleanup after each one.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
