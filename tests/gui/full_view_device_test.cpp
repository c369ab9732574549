// SPDX-License-Identifier: GPL-3.0-or-later
// The full view against the emulated KR29, driven as a person would: F2, tab
// clicks, mouse clicks on the controls and the Enter key. A connection, a log
// download into the grid, its conversion, and the built-in test.
//
// With KR29_SCREENSHOT_DIR set, each tab is kept as a picture there.
#include <QCheckBox>
#include <QGroupBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QTest>

#include "emulator.h"
#include "full_view_test_support.h"
#include "window_fixture.h"
#include "platform/run_program.h"

using namespace kr29;
using namespace kr29::test;

class FullViewDeviceTest : public QObject, WindowFixture {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> files_;
    QString startDir_;

    QByteArray FileBytes(const QString& name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Replaces a field's text by typing, as a person would.
    void Type(const char* field, const QString& text)
    {
        auto* edit = Control<QLineEdit>(f(), field);
        QVERIFY2(IsWithinReach(f(), edit), field);
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        // A key per letter, as a keyboard types them: QTest::keyClicks takes only
        // ASCII, and the run's folder may have letters beyond it.
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(edit->text(), text);
    }
    void Connect()
    {
        ClickWithinReach(f(), "BitBtn_connect");
        QVERIFY2(f().session().connected, qPrintable(ProgressLines().join(QLatin1Char('|'))));
        QCOMPARE(ProgressLines().last(), QStringLiteral("Device connected "));
        QVERIFY(IsWithinReach(f(), Control(f(), "Memo_MP")));
    }

private slots:
    void init()
    {
        StartEnvironment();
        EmulatorOptions options = OptionsOfUnit(UsualUnit());  // the title names its identity
        options.points = 600;
        options.battery = 417;
        options.bitMs = 50;
        StartDevice(options);
        // Conversions write beside the current directory's files.
        files_ = std::make_unique<QTemporaryDir>();
        startDir_ = QDir::currentPath();
        QDir::setCurrent(files_->path());
        StartForm();
        // The key goes to the active window; on a display without a window
        // manager (the pictures under Xvfb) nobody else makes it active.
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        QVERIFY(f().fullView());
    }
    void cleanup()
    {
        form_.reset();
        device_.reset();
        QDir::setCurrent(startDir_);
        files_.reset();
        env_.reset();
    }

    void connectDownloadConvertAndDisconnect()
    {
        QVERIFY2(!FindProgram("gpsbabel").empty(), "gpsbabel is not installed (make deps)");
        KeepScreenshot(f(), QStringLiteral("full-view-firmware"));
        Connect();
        QCOMPARE(f().windowTitle(), QStringLiteral("KR29 Link V1.0B0907A (000012345::Anna)"));
        ShowTab(f(), QStringLiteral("Settings"));
        QCOMPARE(Control<QLineEdit>(f(), "MaskEdit_sno")->text(), QStringLiteral("000012345"));
        QVERIFY(IsWithinReach(f(), Control(f(), "Button_update_sno_bin")));
        QVERIFY(Control(f(), "Button_update_sno_bin")->isEnabled());
        KeepScreenshot(f(), QStringLiteral("full-view-settings"));

        ShowTab(f(), QStringLiteral("Log Data"));
        QCOMPARE(Control<QLineEdit>(f(), "Edit_pointslogged")->text(), QStringLiteral("600"));
        const QString file = files_->filePath(QStringLiteral("ride.sbp"));
        Type("Edit_Filename", file);
        ClickWithinReach(f(), "Button_downloadlog");
        const std::vector<std::uint8_t> log = device_->LogBytes();
        QCOMPARE(FileBytes(file), QByteArray(reinterpret_cast<const char*>(log.data()), qsizetype(log.size())));
        QVERIFY(ProgressLines().contains(QStringLiteral("(%1/%1)").arg(log.size())));
        QVERIFY(recorder_.messages.isEmpty());

        ShowTab(f(), QStringLiteral("Browse"));
        auto* grid = Control<QTableView>(f(), "StringGrid1");
        QVERIFY(IsWithinReach(f(), grid));
        QVERIFY(grid->isEnabled());
        QCOMPARE(grid->model()->rowCount(), 600);
        QCOMPARE(Control<QLineEdit>(f(), "Edit_StringGrid")->text(), file);
        KeepScreenshot(f(), QStringLiteral("full-view-browse"));

        ShowTab(f(), QStringLiteral("Log Data"));
        ClickWithinReach(f(), "BitBtn_offline_convert");
        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join(QLatin1Char('|'))));
        for (const char* name : {"ride.NMEA", "ride.plt", "ride.gpx", "ride.kml"})
            QVERIFY2(!FileBytes(files_->filePath(QLatin1String(name))).isEmpty(), name);
        QVERIFY(ProgressLines().contains(QStringLiteral("ride.kml(plt,nmea,gpx) files generated")));
        QVERIFY(Control<QLabel>(f(), "Label_convert_statistic")->text().startsWith(QStringLiteral("[Total:600,")));
        KeepScreenshot(f(), QStringLiteral("full-view-log-data"));

        ShowTab(f(), QStringLiteral("Console"));
        QVERIFY(Control<QPlainTextEdit>(f(), "Memo1")->toPlainText().contains(QStringLiteral("===Summary===")));
        KeepScreenshot(f(), QStringLiteral("full-view-console"));

        // Enter in a field presses the window's default button: Disconnect.
        ShowTab(f(), QStringLiteral("Log Data"));
        QTest::mouseClick(Control(f(), "Edit_Filename"), Qt::LeftButton);
        QTest::keyClick(Control(f(), "Edit_Filename"), Qt::Key_Return);
        QVERIFY(!f().session().connected);
        QCOMPARE(ProgressLines().last(), QStringLiteral("Device disconnected."));
        QCOMPARE(Control<QPushButton>(f(), "BitBtn_connect")->text(), QStringLiteral("Connect"));
        QVERIFY(!Control(f(), "Button_downloadlog")->isEnabled());
    }

    void switchingWhileADownloadWaits()
    {
        // A device that answers late makes the download's waits dispatch
        // events: F2 comes in the middle, twice, and the download goes on.
        device_.reset();
        EmulatorOptions slow;
        slow.portDir = env_->portDir().toStdString();
        slow.com = 5;
        slow.points = 600;
        slow.delayMs = 400;
        device_ = std::make_unique<Emulator>(slow);
        QVERIFY2(device_->Start(), device_->LastError().c_str());
        Connect();
        ShowTab(f(), QStringLiteral("Log Data"));
        const QString file = files_->filePath(QStringLiteral("slow.sbp"));
        Type("Edit_Filename", file);
        std::vector<bool> switchedDuring;
        auto pressF2 = [&] {
            switchedDuring.push_back(f().deviceOperationRunning());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        };
        QTimer::singleShot(0, form_.get(), pressF2);
        QTimer::singleShot(500, form_.get(), pressF2);
        ClickWithinReach(f(), "Button_downloadlog");
        QCOMPARE(switchedDuring, (std::vector<bool>{true, true}));
        QVERIFY(f().fullView());
        const std::vector<std::uint8_t> log = device_->LogBytes();
        QCOMPARE(FileBytes(file), QByteArray(reinterpret_cast<const char*>(log.data()), qsizetype(log.size())));
        QVERIFY(Control(f(), "Button_downloadlog")->isEnabled());
        QVERIFY(IsWithinReach(f(), Control(f(), "Button_downloadlog")));
        QCOMPARE(Control<QTableView>(f(), "StringGrid1")->model()->rowCount(), 600);
    }

    void builtInTest()
    {
        ClickWithinReach(f(), "RadioGroup_Op_2");
        QCOMPARE(TForm1::RadioGroupIndex(Control<QGroupBox>(f(), "RadioGroup_Op")), 2);
        Connect();
        // The Test operation leaves the Log Data page as it was: off.
        QVERIFY(!Control(f(), "Button_downloadlog")->isEnabled());
        ShowTab(f(), QStringLiteral("Test"));
        QVERIFY(IsWithinReach(f(), Control(f(), "ImageGRAY")));
        ClickWithinReach(f(), "BitBtn_Test");
        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join(QLatin1Char('|'))));
        QVERIFY(IsWithinReach(f(), Control(f(), "ImageGREEN")));
        QVERIFY(Control(f(), "ImageGRAY")->isHidden());
        QCOMPARE(Control<QLineEdit>(f(), "Edit_batt")->text(), QStringLiteral("417"));
        KeepScreenshot(f(), QStringLiteral("full-view-test"));

        // Back to the default face with the connection open: Exit is still
        // reached from the keyboard there, and disconnects.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        QVERIFY(!f().fullView());
        QSignalSpy terminate(form_.get(), &TForm1::terminateRequested);
        QTest::keyClick(form_.get(), Qt::Key_E, Qt::AltModifier);
        // A mnemonic presses its button after a short visible delay.
        QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 10000);
        QVERIFY(!f().session().connected);
    }
};

QTEST_MAIN(FullViewDeviceTest)
#include "full_view_device_test.moc"
