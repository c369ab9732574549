// SPDX-License-Identifier: GPL-3.0-or-later
// Connecting and disconnecting from the window against the emulated KR29 over
// a pseudo-terminal.
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QTest>

#include "emulator.h"
#include "window_fixture.h"
#include "link/line_record.h"
#include "link/link_frame.h"

using namespace kr29;
using namespace kr29::test;

// Tests the main window against an emulated KR29 device on COM 5, set up through WindowFixture.
// Before each test, init starts the environment, the device and the form; cleanup stops all three.
// Each test clicks the window's controls and then checks the progress lines, the recorded message
// boxes, which controls are enabled and the session fields. Connect() is the shared helper: it
// clicks the connect button and expects a connection. One test records a trace and replays it
// through the simulator and command-line programs, started as separate processes.
class ConnectTest : public QObject, WindowFixture {
    Q_OBJECT

private:
    QPushButton* ConnectButton() { return Control<QPushButton>(*form_, "BitBtn_connect"); }
    void Connect()
    {
        ConnectButton()->click();
        // If the connection fails, the window's progress lines are joined with '|' and shown as
        // the failure text, so the log says what the window reported.
        QVERIFY2(form_->session().connected, qPrintable(ProgressLines().join(QLatin1Char('|'))));
    }

private slots:
    void init()
    {
        StartEnvironment();
        StartDevice(OptionsOfUnit(UsualUnit()));  // the usual unit: the texts name its identity
        StartForm();
        // The port box reads "COM  5", with two spaces. Later checks on port 5 and "COM5" rely on
        // this selection.
        QCOMPARE(Control<QComboBox>(*form_, "ComboBox_COM")->currentText(), QStringLiteral("COM  5"));
    }
    void cleanup() { StopAll(); }

    void dataLinkConnectsAndDisconnects()
    {
        TForm1& f = *form_;
        Connect();
        QStringList lines = ProgressLines();
        QStringList expected{"Device in MTN mode",
                             "Detecting device...",
                             "Device sync OK... ",
                             "FW:V1.0G0907A ",
                             "Log points:1000,Max points:65536,Dev sno:12345,User:Anna",
                             "Device connected "};
        // Only the last six lines are compared, so lines the window wrote before connecting do not
        // matter.
        QCOMPARE(lines.mid(lines.size() - expected.size()), expected);
        QVERIFY(recorder_.messages.isEmpty());
        // The title carries the serial number padded to nine digits and the user name reported by
        // the device.
        QCOMPARE(f.windowTitle(), QStringLiteral("KR29 Link V1.0B0907A (000012345::Anna)"));
        QCOMPARE(Control<QStatusBar>(f, "StatusBar1")->currentMessage(), QStringLiteral("Connecting device..."));
        QCOMPARE(ConnectButton()->text(), QStringLiteral("Disconnect"));
        QVERIFY(ConnectButton()->isEnabled());
        // While connected, the operation choice, the port and the baud rate are locked.
        for (const char* off : {"RadioGroup_Op", "ComboBox_COM", "ComboBox_COM_Baud"})
            QVERIFY2(!Control(f, off)->isEnabled(), off);
        for (const char* on : {"Button_downloadlog", "Button_update_sno_bin", "MaskEdit_sno", "TRK_Erase"})
            QVERIFY2(Control(f, on)->isEnabled(), on);
        QVERIFY(!Control(f, "BitBtn_MapView")->isEnabled());
        QCOMPARE(Control<QLineEdit>(f, "MaskEdit_sno")->text(), QStringLiteral("000012345"));
        QCOMPARE(Control<QLineEdit>(f, "Edit_username")->text(), QStringLiteral("Anna"));
        QCOMPARE(Control<QLineEdit>(f, "Edit_pointslogged")->text(), QStringLiteral("1000"));
        QCOMPARE(Control<QLineEdit>(f, "Edit_maximumpoints")->text(), QStringLiteral("65536"));
        QCOMPARE(Control<QLabel>(f, "Label_vers")->text(), QStringLiteral("V1.0G0907A"));
        QString file = Control<QLineEdit>(f, "Edit_Filename")->text();
        // The log file name is the padded serial, the user, an 8-digit and a 6-digit number, and
        // .sbp. It must lie under the current directory, as the next check requires.
        QVERIFY2(QRegularExpression(QStringLiteral("^.*/000012345_Anna_\\d{8}_\\d{6}\\.sbp$")).match(file).hasMatch(),
                 qPrintable(file));
        QVERIFY(file.startsWith(QDir::currentPath()));
        QCOMPARE(f.session().lastConnectedPort, 5);

        // The same button now reads Disconnect, so a second click ends the connection.
        ConnectButton()->click();
        QVERIFY(!f.session().connected);
        QCOMPARE(ProgressLines().last(), QStringLiteral("Device disconnected."));
        // Disconnecting must send kLeaveMtn to the device, once, within 2000 ms.
        QVERIFY(device_->WaitForFrame(msg::kLeaveMtn, 1, 2000));
        QCOMPARE(ConnectButton()->text(), QStringLiteral("Connect"));
        for (const char* on : {"RadioGroup_Op", "ComboBox_COM", "ComboBox_COM_Baud"})
            QVERIFY2(Control(f, on)->isEnabled(), on);
        QVERIFY(!Control(f, "Button_downloadlog")->isEnabled());
        // The last device's data stay on show.
        QCOMPARE(f.windowTitle(), QStringLiteral("KR29 Link V1.0B0907A (000012345::Anna)"));
        QCOMPARE(Control<QLineEdit>(f, "MaskEdit_sno")->text(), QStringLiteral("000012345"));
        QVERIFY(recorder_.messages.isEmpty());
    }

    // One core, one exchange: a connect and disconnect recorded in the window
    // replays against the command line's "info" for the same operation.
    void aWindowTraceReplaysAgainstTheCommandLine()
    {
        // The trace lands one level above the port directory, outside the directory the emulator
        // uses.
        const QString trace = env_->portDir() + QStringLiteral("/../window.jsonl");
        {
            LineRecorder line;
            std::string error;
            QVERIFY2(line.Start(trace.toStdString(), "kr29-updater", KR29_VERSION, {"kr29-updater"}, error), error.c_str());
            // The recorder is hooked into the port so the whole exchange goes to the trace. It is
            // unhooked before the block ends, because the LineRecorder is destroyed there.
            form_->session().link.port.recorder = &line;
            Connect();
            ConnectButton()->click();
            QVERIFY(!form_->session().connected);
            form_->session().link.port.recorder = nullptr;
        }
        device_.reset();  // the replay takes its port

        QProcess sim;
        // The simulator replays the trace on COM 5 in the same port directory. The command line
        // then runs "info" for the data-link operation against it.
        sim.start(QStringLiteral(KR29_SIM_PATH), {QStringLiteral("--replay"), trace, QStringLiteral("--fast"),
                                                  QStringLiteral("--port-dir"), env_->portDir(), QStringLiteral("--com"),
                                                  QStringLiteral("5")});
        // Output from the simulator is taken as the sign it is ready before the command line
        // starts.
        QVERIFY(sim.waitForReadyRead(10000));
        QProcess cli;
        cli.start(QStringLiteral(KR29_CLI_PATH), {QStringLiteral("--port"), QStringLiteral("COM5"),
                                                  QStringLiteral("info"), QStringLiteral("--op"),
                                                  QStringLiteral("data-link")});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
        // If the simulator does not exit with 0, its standard error becomes the failure text.
        QVERIFY2(sim.exitCode() == 0, sim.readAllStandardError().constData());
    }

    // The device's port goes while the connection is open and idle: the device
    // watch's rescan ends the connection with one line saying so.
    void removedDeviceEndsTheConnection()
    {
        TForm1& f = *form_;
        Connect();
        // Stopping the emulator takes its port away while the connection sits idle.
        device_->Stop();
        // The rescan runs asynchronously, so this polls, dispatching events, for up to 5000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!f.session().connected, 5000);
        // Filtering on the phrase proves exactly one removal line was written.
        QCOMPARE(ProgressLines().filter(QStringLiteral("the device was removed")),
                 QStringList{QStringLiteral("COM5: the device was removed")});
        QCOMPARE(ConnectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(f.session().link.activePort == nullptr);
        for (const char* on : {"RadioGroup_Op", "ComboBox_COM", "ComboBox_COM_Baud"})
            QVERIFY2(Control(f, on)->isEnabled(), on);
        QVERIFY(!Control(f, "Button_downloadlog")->isEnabled());
    }

    // The device goes in the middle of a download: the download says so and
    // fails, the connection is closed once it has ended, and neither that nor
    // a later rescan says the removal a second time.
    void aRemovalDuringAnOperationEndsTheConnectionOnce()
    {
        // The form is dropped so the device can be restarted with its own options before a new
        // form starts against it.
        form_.reset();
        EmulatorOptions options = OptionsOfUnit(UsualUnit());
        options.points = 3000;
        options.vanishAfter = 40000;  // within the 96000 bytes of the log
        // With 3000 points the device vanishes partway through the log, so the download starts and
        // then fails.
        StartDevice(options);
        StartForm();
        TForm1& f = *form_;
        Connect();
        Control<QLineEdit>(f, "Edit_Filename")->setText(env_->portDir() + QStringLiteral("/../gone.sbp"));
        Control<QPushButton>(f, "Button_downloadlog")->click();
        // The click returns only after the download has ended, so the failure message is already
        // recorded here.
        QVERIFY2(recorder_.messages.contains(QStringLiteral("Download failed!")),
                 qPrintable(recorder_.messages.join(QLatin1Char('|'))));
        QVERIFY(!f.session().connected);
        QVERIFY(f.session().link.activePort == nullptr);
        QCOMPARE(ConnectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(Control(f, "ComboBox_COM")->isEnabled());

        f.Button_scan_portClick();  // as the device watch does
        // The test waits until the requested rescan has run. The check below then shows that the
        // rescan added no second removal line.
        QTRY_VERIFY_WITH_TIMEOUT(!f.rescanRequested(), 5000);
        QCOMPARE(ProgressLines().filter(QStringLiteral("the device was removed")),
                 QStringList{QStringLiteral("COM5: the device was removed")});
    }

    void testOperationLeavesTheLogDataPageDisabled()
    {
        // The operation at index 2 is the one the test name means. Its checks below show serial
        // updates allowed and download refused.
        TForm1::SetRadioGroupIndex(Control<QGroupBox>(*form_, "RadioGroup_Op"), 2);
        Connect();
        QVERIFY(Control(*form_, "Button_update_sno_bin")->isEnabled());
        QVERIFY(!Control(*form_, "Button_downloadlog")->isEnabled());
        QVERIFY(Control(*form_, "Edit_Filename")->isEnabled());
        ConnectButton()->click();
        QVERIFY(!form_->session().connected);
    }

    void firmwareUpdateOperationHandsTheDeviceOver()
    {
        // Operation index 1 hands the port over for a firmware update, so the click leaves no
        // connection open.
        TForm1::SetRadioGroupIndex(Control<QGroupBox>(*form_, "RadioGroup_Op"), 1);
        ConnectButton()->click();
        QVERIFY(!form_->session().connected);
        QVERIFY(!form_->session().link.activePort);
        QCOMPARE(recorder_.messages, QStringList{QStringLiteral("Start HT now, port=COM5")});
        QStringList lines = ProgressLines();
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList{"USB-FW UPdate on,run hypterminal now...", "Device disconnected"}));
        QCOMPARE(ConnectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(Control(*form_, "RadioGroup_Op")->isEnabled());
        QVERIFY(!Control(*form_, "Button_downloadlog")->isEnabled());
        // The title loses the device identity that a data-link connection adds.
        QCOMPARE(form_->windowTitle(), QStringLiteral("KR29 Updater V1.0B0907A"));
    }

    void portThatDoesNotExist()
    {
        // No port named COM9 exists in the emulated environment.
        Control<QComboBox>(*form_, "ComboBox_COM")->setEditText(QStringLiteral("COM9"));
        // Clearing the memo makes the comparison cover only this attempt's lines. Empty lines are
        // removed next.
        Control<QPlainTextEdit>(*form_, "Memo_MP")->clear();
        ConnectButton()->click();
        QStringList lines = ProgressLines();
        lines.removeAll(QString());
        QCOMPARE(lines, (QStringList{"Open COM port error!", "Check if the GPS device is in KRLink mode..",
                                     "Check if the proper com port is selected...",
                                     "Unplug and plug the GPS USB cable again...", "COM9: no such port"}));
        QVERIFY(recorder_.messages.isEmpty());
        QCOMPARE(ConnectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(Control(*form_, "ComboBox_COM")->isEnabled());
        // No connection was made, so lastConnectedPort keeps 0.
        QCOMPARE(form_->session().lastConnectedPort, 0);
    }

    void exitWithAnOpenConnectionSavesTheSettings()
    {
        Connect();
        // The spy counts terminateRequested emissions. Exit must emit it exactly once.
        QSignalSpy terminate(form_.get(), &TForm1::terminateRequested);
        Control<QPushButton>(*form_, "BitBtn_Exit")->click();
        QCOMPARE(terminate.count(), 1);
        QVERIFY(!form_->session().link.activePort);
        QCOMPARE(ProgressLines().last(), QStringLiteral("Device disconnected."));
        auto settings = WindowEnvironment::Settings();
        // Exit saves the port as "5" and the baud rate as "460800".
        QCOMPARE(settings->value(QStringLiteral("COM")).toString(), QStringLiteral("5"));
        QCOMPARE(settings->value(QStringLiteral("BAUD")).toString(), QStringLiteral("460800"));
    }

    void closingWithAnOpenConnectionSavesNothing()
    {
        Connect();
        QVERIFY(form_->close());
        QVERIFY(!form_->session().link.activePort);
        QVERIFY(device_->WaitForFrame(msg::kLeaveMtn, 1, 2000));
        // Unlike Exit, closing the window disconnects but writes no COM setting.
        QVERIFY(!WindowEnvironment::Settings()->contains(QStringLiteral("COM")));
    }

    void exitDuringAnOperationWaitsForItsEnd()
    {
        // Clicks that arrive while the connection is being made (the waits
        // dispatch events): a second connect is ignored, Exit comes after. A
        // device that answers late makes the waits dispatch.
        device_.reset();
        EmulatorOptions slow;
        // The device answers 400 ms late, so the connection's waits dispatch events and the timer
        // below fires in the middle of Connect().
        slow.delayMs = 400;
        StartDevice(slow);
        QSignalSpy terminate(form_.get(), &TForm1::terminateRequested);
        bool heldDuringWait = false;
        QTimer::singleShot(0, form_.get(), [&] {
            // This records that, mid-connection, an operation is running and the connect button
            // and port box are disabled.
            heldDuringWait = form_->deviceOperationRunning() && !ConnectButton()->isEnabled() &&
                             !Control(*form_, "ComboBox_COM")->isEnabled();
            // A second connect while one is running must be ignored. The single "Device connected
            // " line checked at the end proves it.
            form_->BitBtn_connectClick();
            Control<QPushButton>(*form_, "BitBtn_Exit")->click();
        });
        Connect();
        QVERIFY(heldDuringWait);
        // Exit was clicked during the connection, but it waits for the operation to end, so
        // nothing has been emitted yet.
        QCOMPARE(terminate.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 5000);
        QVERIFY(!form_->session().link.activePort);
        // The deferred Exit still saves the settings.
        QCOMPARE(WindowEnvironment::Settings()->value(QStringLiteral("COM")).toString(), QStringLiteral("5"));
        QCOMPARE(ProgressLines().count(QStringLiteral("Device connected ")), 1);
    }
};

QTEST_MAIN(ConnectTest)
#include "connect_test.moc"
