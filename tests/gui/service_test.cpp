// SPDX-License-Identifier: GPL-3.0-or-later
// The service functions from the window: the Test page with its lamp and item
// colours, the service buttons, the raw console on Panel2, and track upload
// and erase on the Log Data page, against the emulated KR29.
#include <algorithm>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "emulator.h"
#include "window_fixture.h"
#include "transfer/track_upload.h"

using namespace kr29;
using namespace kr29::test;

class ServiceTest : public QObject, WindowFixture {
    Q_OBJECT

private:
    // The device at 50 ms a bit.
    void StartSlowDevice(EmulatorOptions options = {})
    {
        options.bitMs = 50;
        StartDevice(options);
    }
    // Operation 0 Data Link, 2 Test.
    void Connect(int operation)
    {
        TForm1::SetRadioGroupIndex(Control<QGroupBox>(*form_, "RadioGroup_Op"), operation);
        Control<QPushButton>(*form_, "BitBtn_connect")->click();
        QVERIFY2(form_->session().connected, qPrintable(ProgressLines().join(QLatin1Char('|'))));
    }
    // The colour drawn behind an item, as the group box paints it with its
    // children: at the item's right end, clear of the check mark and the text.
    QColor ColourOf(const char* checkBox)
    {
        auto* box = Control<QCheckBox>(*form_, checkBox);
        QWidget* group = Control(*form_, "GroupBoxTestItems");
        const QImage drawn = group->grab().toImage();
        const QPoint at = box->mapTo(group, QPoint(box->width() - 3, box->height() / 2));
        return drawn.pixelColor(at * drawn.devicePixelRatio());
    }
    QString VisibleLamp()
    {
        QString shown;
        for (const char* lamp : {"ImageGRAY", "ImageGREEN", "ImageRED", "ImageYELLOWx"})
            if (!Control(*form_, lamp)->isHidden()) shown += QLatin1String(lamp);
        return shown;
    }

    const QColor kGreen{0, 128, 0};
    const QColor kRed{255, 0, 0};
    const QColor kWhite{255, 255, 255};
    const QColor kGray{128, 128, 128};

private slots:
    void init() { StartEnvironment(); }
    void cleanup() { StopAll(); }

    void displayCheckWithoutDevice()
    {
        StartForm();
        QCOMPARE(VisibleLamp(), QStringLiteral("ImageGRAY"));
        QCOMPARE(Control<QLineEdit>(*form_, "Edit_batt")->text(), QStringLiteral("0"));
        form_->Button2Click();
        QCOMPARE(recorder_.messages, QStringList{QStringLiteral("000000000400002B==>000000000400002B")});
        QCOMPARE(ColourOf("CheckBox_RTC"), kGreen);
        QCOMPARE(ColourOf("CheckBox_BATT"), kGreen);
        QCOMPARE(ColourOf("CheckBox_GYRO_ID"), kWhite);
    }

    void builtInTestShowsLampBatteryAndColours()
    {
        EmulatorOptions options;
        options.bitResult = 0x04000023;  // SFM ID fails
        options.battery = 417;
        StartSlowDevice(options);
        StartForm();
        Connect(2);
        // Each state's colour as drawn: the connect press colours the ticked items
        // gray and the others white; the result turns the requested ones green or red.
        struct Drawn {
            const char* box;
            QColor colour;
        };
        const std::vector<Drawn> connected = {{"CheckBox_RTC", kGray},
                                              {"CheckBox_FlashMemory", kGray},
                                              {"CheckBox_GYRO_ID", kWhite},
                                              {"CheckBox_KEY", kWhite}};
        const std::vector<Drawn> tested = {{"CheckBox_RTC", kGreen},
                                           {"CheckBox_FlashMemory", kRed},
                                           {"CheckBox_BATT", kGreen},
                                           {"CheckBox_GYRO_ID", kWhite},
                                           {"CheckBox_KEY", kWhite}};
        const auto Shown = [this](const char* box) { return QLatin1String(box) + QStringLiteral(" drawn ") + ColourOf(box).name(); };
        for (const Drawn& d : connected) QVERIFY2(ColourOf(d.box) == d.colour, qPrintable(Shown(d.box)));
        form_->BitBtn_TestClick();
        QCOMPARE(Control<QLineEdit>(*form_, "Edit_batt")->text(), QStringLiteral("417"));
        QCOMPARE(VisibleLamp(), QStringLiteral("ImageYELLOWx"));
        for (const Drawn& d : tested) QVERIFY2(ColourOf(d.box) == d.colour, qPrintable(Shown(d.box)));
        QVERIFY(recorder_.messages.isEmpty());
        QCOMPARE(device_->Service().lastTestRequest, 0x0400002Bu);
    }

    void serviceButtonsAndReboot()
    {
        StartSlowDevice();
        StartForm();
        Connect(0);
        QVERIFY(Control(*form_, "Button_Reboot")->isHidden());
        form_->Image2DblClick();
        QVERIFY(!Control(*form_, "Button_Reboot")->isHidden());

        form_->Button_GPSPWROFFClick();
        QCOMPARE(ProgressLines().last(), QStringLiteral("GPS PWR Off..."));
        QVERIFY(!device_->Service().gpsPower);

        form_->Button_RebootClick();
        // The device leaving the port may add the port list's own lines in between.
        const QStringList lines = ProgressLines();
        const qsizetype reboot = lines.lastIndexOf(QStringLiteral("Reboot device..."));
        QVERIFY(reboot >= 0);
        QCOMPARE(lines.mid(reboot, 3),
                 (QStringList{"Reboot device...", "Device reboot OK...", "Disconnect device..."}));
        QCOMPARE(lines.last(), QStringLiteral("Device disconnected."));
        QVERIFY(!form_->session().connected);
        QVERIFY(!form_->deviceOperationRunning());
        QCOMPARE(Control<QPushButton>(*form_, "BitBtn_connect")->text(), QStringLiteral("Connect"));
        QVERIFY(Control(*form_, "RadioGroup_Op")->isEnabled());
        QVERIFY(Control(*form_, "BitBtn_connect")->isEnabled());
        QVERIFY(!Control(*form_, "TRK_Erase")->isEnabled());
    }

    void rawConsoleEchoesAndTraces()
    {
        StartSlowDevice();
        StartForm();
        auto* command = Control<QLineEdit>(*form_, "Edit_Hex_cmd");
        auto* tx = Control<QPushButton>(*form_, "TX");
        command->setText(QStringLiteral("A0 A2 01 00 01 01 00 B0 B3"));
        tx->click();
        QCOMPARE(recorder_.messages, QStringList{QStringLiteral("Port not enabled error!")});

        Connect(0);
        auto* memo = Control<QPlainTextEdit>(*form_, "MemoBin");
        memo->clear();
        tx->click();
        const QString trace = memo->toPlainText();
        QVERIFY2(trace.contains(QStringLiteral("\nT:A0 A2 01 00 01 01 00 B0 B3\n\nA0 A2 01 00 02 02 00 B0 B3 ")),
                 qPrintable(trace));
    }

    void trackUploadThenErase()
    {
        // The upload image is looked for in the current directory.
        QTemporaryDir work;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        QByteArray image(int(kTrackMemorySize), '\0');
        for (int i = 0; i < image.size(); ++i) image[i] = char(i * 37 + i / 256);
        // Found whatever the letter case of its name.
        QFile file(QString::fromLatin1(kTrackUploadImageName).toLower());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();

        StartSlowDevice();
        const std::vector<std::uint8_t> before = device_->TrackBytes();
        StartForm();
        Connect(0);
        auto* upload = Control<QPushButton>(*form_, "TRK_Upload");
        // Asked while the upload holds the port: its button is held as well.
        int questions = 0;
        bool heldDuringUpload = true;
        form_->frontend().questionHook = [&](const QString&) {
            ++questions;
            heldDuringUpload = heldDuringUpload && !upload->isEnabled() && form_->deviceOperationRunning();
            return false;  // keep every quarter: the upload goes on all the same
        };
        upload->click();
        QCOMPARE(questions, 4);
        QVERIFY(heldDuringUpload);
        QVERIFY(upload->isEnabled());
        QCOMPARE(ProgressLines().last(), QStringLiteral("(65536/65536)"));
        QVERIFY(ProgressLines().contains(QStringLiteral("Warning: track memory quarter 0, 1, 2, 3 not erased; the device "
                                                        "will not hold the image there (flash only clears bits)")));
        // Flash: the image's bits are cleared into the old data, nothing is set.
        const std::vector<std::uint8_t> track = device_->TrackBytes();
        QByteArray expected = image;
        for (int i = 0; i < expected.size(); ++i) expected[i] = char(expected[i] & before[std::size_t(i)]);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(track.data()), int(track.size())), expected);

        recorder_.Attach(*form_);
        recorder_.answer = true;
        Control<QPushButton>(*form_, "TRK_Erase")->click();
        QCOMPARE(recorder_.questions.size(), 4);
        QCOMPARE(ProgressLines().count(QStringLiteral("Clearing Trk data...")), 4);
        const std::vector<std::uint8_t> erased = device_->TrackBytes();
        QVERIFY(std::all_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b == 0xFF; }));
        QVERIFY(Control(*form_, "TRK_Erase")->isEnabled());
        QVERIFY(recorder_.messages.isEmpty());
        QDir::setCurrent(previous);
    }
};

QTEST_MAIN(ServiceTest)
#include "service_test.moc"
