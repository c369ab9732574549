// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware panel against the emulated KR29 already in its boot loader:
// choosing the file, the update with its gauge and label, and its messages.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include "app/form_widgets.h"
#include "emulator.h"
#include "window_fixture.h"

using namespace kr29;
using namespace kr29::test;

class FirmwarePanelTest : public QObject, WindowFixture {
    Q_OBJECT

private:
    // These helpers look each control up by its object name on every call instead of keeping a
    // pointer.
    QPushButton* UpdateButton() { return Control<QPushButton>(*form_, "Button_Ymodem_TX"); }
    QLineEdit* FileField() { return Control<QLineEdit>(*form_, "Edit_fw_file"); }
    QString LabelText() { return Control<QLabel>(*form_, "Label_ver_str")->text(); }
    TCGauge* Gauge() { return Control<TCGauge>(*form_, "CGauge_fwu"); }

    // An image with a label, written into the test's directory.
    QString WriteImage(const QByteArray& label, int size = 20000)
    {
        // The filler is (i * 37 + 11) kept to seven bits, so i = 0 gives 11 and i = 1 gives 48,
        // which is '0'.
        QByteArray image(size, '\0');
        for (int i = 0; i < size; ++i) {
            const auto c = static_cast<char>((i * 37 + 11) & 0x7F);
            image[i] = c == 'V' ? 'v' : c;  // no label by chance
        }
        // The label and its closing zero overwrite label.size() + 1 bytes from offset 100, and the
        // size stays the same. For "V4.2G2024K" that is 11 bytes, offsets 100 to 110. The sizes of
        // 20000, 3000 and 300 used here all leave room for it.
        image.replace(100, label.size() + 1, label + '\0');
        // The image goes one folder above the port directory. canonicalFilePath removes the "..",
        // so the field gets a resolved path.
        const QString path = env_->portDir() + QStringLiteral("/../image.bin");
        QFile file(path);
        // qFatal stops the whole run, because none of these tests can go on without the image.
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the image");
        file.write(image);
        return QFileInfo(path).canonicalFilePath();
    }
    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    // The emulator's byte vector becomes a QByteArray so QCOMPARE can match it with the file's
    // bytes.
    static QByteArray Bytes(const std::vector<std::uint8_t>& v)
    {
        return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
    }

private slots:
    void init()
    {
        StartEnvironment();
        EmulatorOptions options;
        // The emulated device starts in its boot loader, which is where the update expects to find
        // it.
        options.bootloader = true;
        options.restartMs = 200;
        StartDevice(options);
        StartForm();
        // Every test relies on the form having picked the emulator's port, which it shows as "COM
        // 5".
        QCOMPARE(Control<QComboBox>(*form_, "ComboBox_COM")->currentText(), QStringLiteral("COM  5"));
    }
    void cleanup() { StopAll(); }

    void updateProgramsTheDeviceWithTheButtonHeld()
    {
        const QString file = WriteImage("V4.2G2024K");
        FileField()->setText(file);
        // Sampled while the update dispatches events.
        int samples = 0;
        bool buttonHeld = true;
        QList<long> gauge;
        QTimer sampler;
        sampler.setInterval(5);
        // click() returns only once the update has ended, so this timer fires only while the
        // update dispatches events. buttonHeld stays true only if every sample saw the button
        // disabled and an operation running. The gauge list records a value only when the progress
        // changes.
        connect(&sampler, &QTimer::timeout, this, [&] {
            ++samples;
            buttonHeld = buttonHeld && !UpdateButton()->isEnabled() && form_->deviceOperationRunning();
            if (gauge.isEmpty() || gauge.last() != Gauge()->progress()) gauge << Gauge()->progress();
        });
        sampler.start();
        UpdateButton()->click();
        sampler.stop();

        // Proven: the device came back and runs the image's label.
        QCOMPARE(recorder_.messages,
                 QStringList{QStringLiteral("Firmware programmed successfully. The device runs V4.2G2024K.")});
        QCOMPARE(Bytes(device_->FirmwareBytes()), Read(file));
        QCOMPARE(LabelText(), QStringLiteral("V4.2G2024K"));
        QCOMPARE(Gauge()->progress(), 100L);
        // A sample count above zero proves the sampler ran during the click. Without this,
        // buttonHeld and the gauge checks would pass with nothing sampled.
        QVERIFY(samples > 0);
        QVERIFY2(buttonHeld, "Update stays disabled while the update runs");
        QCOMPARE(gauge.first(), 0L);
        QVERIFY(UpdateButton()->isEnabled());
        QVERIFY(!form_->session().link.activePort);
        QVERIFY(Control<QPlainTextEdit>(*form_, "Memo_MP")->toPlainText().contains(QStringLiteral("BootLoader Found")));
        QVERIFY(device_->WaitForPortGeneration(2, 3000));
        QCOMPARE(device_->Identity().version, std::string("V4.2G2024K"));
    }

    void imageWithoutLabelGoesOnlyAfterYes()
    {
        const QString file = WriteImage("no label", 3000);
        FileField()->setText(file);
        const auto before = device_->FirmwareBytes();
        recorder_.answer = false;
        UpdateButton()->click();
        QCOMPARE(recorder_.questions.size(), 1);
        QVERIFY(recorder_.questions.first().contains(QStringLiteral("no KR29 firmware version label")));
        QVERIFY(recorder_.messages.isEmpty());
        QVERIFY(Control<QPlainTextEdit>(*form_, "Memo_MP")->toPlainText().contains(QStringLiteral("Not programmed.")));
        QCOMPARE(device_->BytesReceived(), quint64(0));
        QCOMPARE(LabelText(), QStringLiteral("Ver:???"));

        // The recorder is reset and attached again, so the second round counts its questions and
        // messages from zero.
        recorder_ = {};
        recorder_.Attach(*form_);
        recorder_.answer = true;
        UpdateButton()->click();
        QCOMPARE(recorder_.questions.size(), 1);
        QCOMPARE(Bytes(device_->FirmwareBytes()), Read(file));
        // Nothing to compare with: not confirmed, and the device's version is
        // shown, the old label it still reports.
        QCOMPARE(recorder_.messages,
                 QStringList{QStringLiteral("Firmware sent, but the update could not be confirmed: the image has no "
                                            "version label. The device runs ") +
                             QString::fromStdString(device_->Identity().version) + QLatin1Char('.')});
        // This confirms the image differs from what the device held before, so the earlier byte
        // match proves a real write.
        QVERIFY(Bytes(before) != Read(file));
    }

    void unreadableFileIsReportedWithTheFieldsText()
    {
        // The field starts with a single space, and the message is that text followed by " open
        // error!!", which gives two leading spaces.
        QCOMPARE(FileField()->text(), QStringLiteral(" "));
        const QString before = LabelText();
        UpdateButton()->click();
        QCOMPARE(recorder_.messages, QStringList{QStringLiteral("  open error!!")});
        QCOMPARE(LabelText(), before);
        QCOMPARE(device_->BytesReceived(), quint64(0));
        QVERIFY(UpdateButton()->isEnabled());
    }

    void browseSetsTheChosenFile()
    {
        const QString file = WriteImage("V1.0B0001A", 300);
        QString filter;
        // click() blocks inside the modal dialog, and this zero-delay shot runs from the dialog's
        // event loop. It records the dialog's object name and filters, then picks the file and
        // accepts. If no file dialog is active, it returns and leaves filter empty, so the
        // comparison fails.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            filter = dialog->objectName() + QLatin1Char(' ') + dialog->nameFilters().join(QLatin1Char(';'));
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept();
        });
        Control<QPushButton>(*form_, "Button_fw_file")->click();
        QCOMPARE(filter, QStringLiteral("OpenDialog_fw_file Binary files (*.bin *.BIN)"));
        QCOMPARE(FileField()->text(), file);

        // Cancelled: the field keeps its text.
        QTimer::singleShot(0, this, [] {
            // The dialog is rejected, which acts as Cancel.
            if (QWidget* dialog = QApplication::activeModalWidget()) static_cast<QDialog*>(dialog)->reject();
        });
        Control<QPushButton>(*form_, "Button_fw_file")->click();
        QCOMPARE(FileField()->text(), file);
    }
};

// QTEST_MAIN creates the application and runs the private slots in order, with init before each
// test and cleanup after it.
QTEST_MAIN(FirmwarePanelTest)
#include "firmware_panel_test.moc"
