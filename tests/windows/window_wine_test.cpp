// SPDX-License-Identifier: GPL-3.0-or-later
// The window built for Windows, driven through its controls under Wine against
// the emulator, which tools/test-windows.sh has mapped as a COM port:
//   KR29_TEST_PORT      the port's number (21 for COM21)
//   KR29_TEST_FIRMWARE  an image to update the device with (a Windows path)
//   KR29_TEST_LOG       the file to download the log into (a Windows path)
//   KR29_TEST_SERIAL, KR29_TEST_USER   what the emulator answers
// The script then compares the device's flash with the image and reads the
// saved port settings from Wine's registry.
// filesGoToTheUsersFolder runs apart, as an ordinary user, from the installed
// copy in the install folder that user cannot write:
//   KR29_TEST_WORK_FOLDER  the Windows path of the user's Documents\KR29
#include <windows.h>
#include <dbt.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QSet>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "app/main_form.h"

using namespace kr29;

namespace {

template <typename T = QWidget>
T* Control(TForm1& form, const char* name)
{
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    if (!control) qWarning("no control %s", name);
    return control;
}

QString Env(const char* name) { return qEnvironmentVariable(name); }

// Types text into a field key by key, as a keyboard of the user's language
// would: QTest::keyClicks has only Latin-1.
void TypeText(QWidget* field, const QString& text)
{
    for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Selects the emulator's port in the list and connects with Alt+C.
void ConnectToTestPort(TForm1& form)
{
    auto* ports = Control<QComboBox>(form, "ComboBox_COM");
    QTRY_VERIFY_WITH_TIMEOUT(ports->count() > 0, 10000);
    const QRegularExpression ours(QStringLiteral("^COM *%1$").arg(Env("KR29_TEST_PORT")));
    QStringList items;
    for (int i = 0; i < ports->count(); ++i) items << ports->itemText(i);
    const int index = static_cast<int>(items.indexOf(ours));
    QVERIFY2(index >= 0, qPrintable(items.join(QLatin1Char(','))));
    ports->setCurrentIndex(index);
    auto* connect = Control<QPushButton>(form, "BitBtn_connect");
    QTRY_VERIFY_WITH_TIMEOUT(connect->isEnabled(), 5000);
    QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(form.session().connected, 20000);
}

}  // namespace

class WindowWineTest : public QObject {
    Q_OBJECT

private slots:
    void windowConnectsUpdatesAndSavesItsPort()
    {
        const QString port = Env("KR29_TEST_PORT");
        const QString firmware = Env("KR29_TEST_FIRMWARE");
        const QString log = Env("KR29_TEST_LOG");
        QVERIFY2(!port.isEmpty() && !firmware.isEmpty() && !log.isEmpty(), "run through tools/test-windows.sh");

        TForm1 form;
        QStringList messages;
        form.frontend().messageHook = [&messages](const QString& text) { messages << text; };
        // The update's question whether to go on is answered yes.
        form.frontend().questionHook = [](const QString&) { return true; };
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form, 20000));

        // The native window: its caption and a client area of the form's size.
        HWND window = reinterpret_cast<HWND>(form.winId());
        wchar_t caption[256] = {};
        GetWindowTextW(window, caption, 256);
        QCOMPARE(QString::fromWCharArray(caption), QStringLiteral("KR29 Updater V1.0B0907A"));
        RECT client{};
        QVERIFY(GetClientRect(window, &client));
        QCOMPARE(client.right - client.left, 500);
        QCOMPARE(client.bottom - client.top, 448);

        // The artwork, drawn from the PNGs the build rendered: the device's
        // picture is more than the panel behind it.
        const QImage device = Control(form, "Image1")->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < device.height(); y += 4)
            for (int x = 0; x < device.width(); x += 4) colours.insert(device.pixel(x, y));
        QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));

        // The form's font, Tahoma, is there on Windows (Wine brings its own).
        QCOMPARE(QFontInfo(form.font()).family(), QStringLiteral("Tahoma"));

        // The emulator's port is in the selector's list.
        auto* ports = Control<QComboBox>(form, "ComboBox_COM");
        QTRY_VERIFY_WITH_TIMEOUT(ports->count() > 0, 10000);
        QStringList items;
        for (int i = 0; i < ports->count(); ++i) items << ports->itemText(i);
        const QRegularExpression ours(QStringLiteral("^COM *%1$").arg(port));
        const int index = static_cast<int>(items.indexOf(ours));
        QVERIFY2(index >= 0, qPrintable(items.join(QLatin1Char(','))));
        ports->setCurrentIndex(index);

        // The device watch is registered, and a device arrival reaching the
        // window's procedure asks for a rescan, which the timer then does.
        auto* progress = Control<QPlainTextEdit>(form, "Memo_MP");
        const QString rescanned = QStringLiteral("Device changed, com ports rescaned!!!");
        QVERIFY2(!progress->toPlainText().contains(QStringLiteral("RegisterDeviceNotification failed")),
                 qPrintable(progress->toPlainText()));
        QTRY_VERIFY_WITH_TIMEOUT(progress->toPlainText().contains(rescanned), 10000);
        const qsizetype rescans = progress->toPlainText().count(rescanned);
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
        QTRY_COMPARE_WITH_TIMEOUT(progress->toPlainText().count(rescanned), rescans + 1, 10000);
        ports->setCurrentIndex(static_cast<int>(items.indexOf(ours)));

        // Alt+C connects; the caption names the device's serial number and user.
        auto* connect = Control<QPushButton>(form, "BitBtn_connect");
        QTRY_VERIFY_WITH_TIMEOUT(connect->isEnabled(), 5000);
        QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(form.session().connected, 20000);
        const QString expected = QStringLiteral("KR29 Link V1.0B0907A (%1::%2)")
                                     .arg(Env("KR29_TEST_SERIAL").toLong(), 9, 10, QLatin1Char('0'))
                                     .arg(Env("KR29_TEST_USER"));
        QCOMPARE(form.windowTitle(), expected);
        GetWindowTextW(window, caption, 256);
        QCOMPARE(QString::fromWCharArray(caption), expected);

        // The log downloaded into the file typed into its field. The script
        // compares it with the device's log; the folders of both files have
        // letters beyond ASCII.
        auto* logFile = Control<QLineEdit>(form, "Edit_Filename");
        logFile->clear();
        TypeText(logFile, log);
        QCOMPARE(logFile->text(), log);
        Control<QPushButton>(form, "Button_downloadlog")->click();
        QVERIFY2(QFileInfo(log).size() > 0, qPrintable(progress->toPlainText()));
        messages.clear();

        // The firmware file typed into its field, then Update.
        auto* file = Control<QLineEdit>(form, "Edit_fw_file");
        file->clear();
        TypeText(file, firmware);
        QCOMPARE(file->text(), firmware);
        auto* update = Control<QPushButton>(form, "Button_Ymodem_TX");
        QTest::mouseClick(update, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 120000);
        QCOMPARE(messages, QStringList{QStringLiteral("Firmware programmed successfully. The device runs V2.5B1216W.")});

        // Exit saves the port of the last connection and its baud rate.
        bool ended = false;
        QObject::connect(&form, &TForm1::terminateRequested, &form, [&ended] { ended = true; });
        QTest::mouseClick(Control<QPushButton>(form, "BitBtn_Exit"), Qt::LeftButton);
        QVERIFY(ended);
    }

    // Started, as the Start menu entry starts it, in an install folder this
    // user cannot write: the window works in Documents\KR29 and says so; the
    // proposed log file, the download and its conversion all land there.
    void filesGoToTheUsersFolder()
    {
        const QString own = Env("KR29_TEST_WORK_FOLDER");
        QVERIFY2(!own.isEmpty() && !Env("KR29_TEST_PORT").isEmpty(), "run through tools/test-windows.sh");
        TForm1 form;
        QStringList messages;
        form.frontend().messageHook = [&messages](const QString& text) { messages << text; };
        form.frontend().questionHook = [](const QString&) { return true; };
        form.UseWorkFolder(QCoreApplication::applicationDirPath());  // as main() does
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* progress = Control<QPlainTextEdit>(form, "Memo_MP");
        QVERIFY2(progress->toPlainText().contains(QStringLiteral("Files go to ") + own),
                 qPrintable(progress->toPlainText()));
        QCOMPARE(QDir::toNativeSeparators(QDir::currentPath()).toLower(), own.toLower());

        ConnectToTestPort(form);
        auto* logFile = Control<QLineEdit>(form, "Edit_Filename");
        QVERIFY2(QDir::toNativeSeparators(logFile->text()).toLower().startsWith(own.toLower()),
                 qPrintable(logFile->text()));
        Control<QPushButton>(form, "Button_downloadlog")->click();
        QVERIFY2(QFileInfo(logFile->text()).size() > 0, qPrintable(progress->toPlainText()));

        // The conversion writes beside the log: our own NMEA and PLT writers
        // need no GPSBabel.
        Control<QCheckBox>(form, "CheckBox_Google_Earth_View")->setChecked(false);
        Control<QPushButton>(form, "BitBtn_offline_convert")->click();
        const QString base = logFile->text().chopped(4);
        for (const char* suffix : {".plt", ".NMEA"})
            QVERIFY2(QFileInfo::exists(base + QLatin1String(suffix)), qPrintable(base + QLatin1String(suffix)));
    }
};

QTEST_MAIN(WindowWineTest)
#include "window_wine_test.moc"
