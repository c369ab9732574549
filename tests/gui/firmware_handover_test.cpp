// SPDX-License-Identifier: GPL-3.0-or-later
// "Update" while a Data Link connection is open: the update takes the
// connection's port, restarts the device (about 14 s of waiting), and the
// window ends disconnected.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "emulator.h"
#include "gui_test_support.h"

using namespace kr29;
using namespace kr29::test;

// Tests a firmware update started while a data-link connection is open. The test connects the
// window to an emulator on COM 5, whose restart takes 1000 ms. It writes a 6000-byte image with a
// version string inside and sends it with the Ymodem button. Then it checks the success message,
// the bytes the emulator holds, the window's disconnected state, and a fresh connection reporting
// the new version.
class FirmwareHandoverTest : public QObject {
    Q_OBJECT

private slots:
    void updateEndsTheConnection()
    {
        WindowEnvironment env;
        EmulatorOptions options;
        options.portDir = env.portDir().toStdString();
        options.com = 5;
        options.restartMs = 1000;
        Emulator device(options);
        QVERIFY2(device.Start(), device.LastError().c_str());
        TForm1 form;
        MessageRecorder recorder;
        recorder.Attach(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        auto* connect = Control<QPushButton>(form, "BitBtn_connect");
        connect->click();
        QVERIFY(form.session().connected);
        QVERIFY(Control(form, "Button_downloadlog")->isEnabled());

        QByteArray image(6000, 'x');
        // This replaces 11 bytes at offset 10 with the 10-character version and a terminating NUL.
        // The success message and labels read the version from there.
        image.replace(10, 11, QByteArray("V7.0G0707H", 10) + '\0');
        const QString path = env.portDir() + QStringLiteral("/../handover.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        Control<QLineEdit>(form, "Edit_fw_file")->setText(path);

        Control<QPushButton>(form, "Button_Ymodem_TX")->click();
        QCOMPARE(recorder.messages, QStringList{QStringLiteral("Firmware programmed successfully. The device runs V7.0G0707H.")});
        const std::vector<std::uint8_t> held = device.FirmwareBytes();
        // The emulator must hold exactly the bytes of the file, all 6000 of them.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(held.data()), static_cast<qsizetype>(held.size())), image);
        QCOMPARE(Control<QLabel>(form, "Label_ver_str")->text(), QStringLiteral("V7.0G0707H"));

        // Disconnected, as after the connect button's disconnect.
        QVERIFY(!form.session().connected);
        QVERIFY(!form.session().link.activePort);
        QCOMPARE(connect->text(), QStringLiteral("Connect"));
        for (const char* on : {"BitBtn_connect", "RadioGroup_Op", "ComboBox_COM", "ComboBox_COM_Baud", "Button_Ymodem_TX"})
            QVERIFY2(Control(form, on)->isEnabled(), on);
        for (const char* off : {"Button_downloadlog", "Button_update_sno_bin", "TRK_Erase"})
            QVERIFY2(!Control(form, off)->isEnabled(), off);

        // And a new connection finds the new firmware.
        QVERIFY(device.WaitForPortGeneration(3, 5000));
        // The emulator's port must reach generation 3 before this reconnect can find the device.
        connect->click();
        QVERIFY(form.session().connected);
        QCOMPARE(Control<QLabel>(form, "Label_vers")->text(), QStringLiteral("V7.0G0707H"));
        // This click disconnects, so the test ends with no open connection.
        connect->click();
    }
};

QTEST_MAIN(FirmwareHandoverTest)
#include "firmware_handover_test.moc"
