// SPDX-License-Identifier: GPL-3.0-or-later
// The port selector's list and the stored settings, driven by links in a
// temporary port directory.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "device/connection.h"
#include "window_fixture.h"

using namespace kr29;
using namespace kr29::test;

namespace {

// The warning expected for a plugged COM 7, with its two lines joined by a carriage return.
const QString kWarningFor7 = QStringLiteral("New device plugged in port COM  7\rPlease check COM port selection again!");

// Collects the combo box's item texts in order, so that whole lists can be compared at once.
QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

}  // namespace

// Uses the fixture's environment, whose port directory the tests fill with links, along with its
// window and its recorder of messages. init and cleanup give each test slot a fresh set.
class PortsTest : public QObject, WindowFixture {
    Q_OBJECT

private:
    QComboBox* Ports() { return Control<QComboBox>(*form_, "ComboBox_COM"); }
    // The first tick after start rebuilds once more, since a rescan is pending at start.
    void FirstTick()
    {
        // A rescan is pending right after start; one tick rebuilds the list and clears that flag.
        QVERIFY(form_->rescanRequested());
        form_->Timer1Timer();
        QVERIFY(!form_->rescanRequested());
    }
    // A change to the port links is noticed asynchronously, so this polls for up to 5 s until a
    // rescan is pending.
    void WaitForDeviceChange() { QTRY_VERIFY_WITH_TIMEOUT(form_->rescanRequested(), 5000); }

private slots:
    void init() { StartEnvironment(); }
    void cleanup() { StopAll(); }

    void listIsSortedByPortNumber()
    {
        // The ports are added out of order, so only the sort can put them in order.
        env_->AddPort(12);
        env_->AddPort(3);
        env_->AddPort(4);
        StartForm();
        QCOMPARE(Items(Ports()), (QStringList{"COM  3", "COM  4", "COM 12"}));
        QCOMPARE(Ports()->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/null"));
        // No stored port: item 0 is selected.
        QCOMPARE(Ports()->currentText(), QStringLiteral("COM  3"));
        // Start-up shows no message.
        QVERIFY(recorder_.messages.isEmpty());
    }

    void firstTickLogsTheRescanAndListsThePorts()
    {
        env_->AddPort(3);
        env_->AddPort(4);
        StartForm();
        FirstTick();
        QVERIFY(Control<QPlainTextEdit>(*form_, "Memo_MP")->toPlainText().contains(
            QLatin1String("Device changed, com ports rescaned!!!")));
        // Memo1 keeps its own first line and then lists one port per line.
        QCOMPARE(Lines(Control<QPlainTextEdit>(*form_, "Memo1")->toPlainText()),
                 (QStringList{"Memo1", "COM  3", "COM  4"}));
        QVERIFY(recorder_.messages.isEmpty());
        // Without a device change the next tick does nothing.
        form_->Timer1Timer();
        // Still three lines: the tick without a pending rescan did not list the ports again.
        QCOMPARE(Lines(Control<QPlainTextEdit>(*form_, "Memo1")->toPlainText()).size(), 3);
    }

    void pluggedPortWarnsAndKeepsTheSelection()
    {
        env_->AddPort(3);
        env_->AddPort(4);
        StartForm();
        FirstTick();
        // Selecting COM  4 first lets the test show that the warning does not move the selection.
        Ports()->setCurrentIndex(1);
        env_->AddPort(7);
        WaitForDeviceChange();
        form_->Timer1Timer();
        // Exactly one warning, for the one new port.
        QCOMPARE(recorder_.messages, QStringList{kWarningFor7});
        QCOMPARE(Items(Ports()), (QStringList{"COM  3", "COM  4", "COM  7"}));
        QCOMPARE(Ports()->currentText(), QStringLiteral("COM  4"));
    }

    void startCreatesTheSettingsKeyAndWritesNothing()
    {
        // The settings key is a directory under the environment's settings path.
        const QDir key(env_->settingsDir() + QStringLiteral("/TORVALE"));
        QVERIFY(!key.exists());
        StartForm();
        QVERIFY(key.exists());
        // The key exists but holds no file, so start-up stored no value; on failure the stray file
        // names are printed.
        QVERIFY2(key.entryList(QDir::Files).isEmpty(), qPrintable(key.entryList(QDir::Files).join(' ')));
    }

    void pluggedPortThatIsSelectedDoesNotWarn()
    {
        // Stored port 7 is shown as "COM7", unpadded, even though no port 7 is listed yet.
        WindowEnvironment::Settings()->setValue(QStringLiteral("COM"), QStringLiteral("7"));
        env_->AddPort(3);
        env_->AddPort(4);
        StartForm();
        QCOMPARE(Ports()->currentText(), QStringLiteral("COM7"));
        FirstTick();
        env_->AddPort(7);
        WaitForDeviceChange();
        form_->Timer1Timer();
        // No warning, because the new port is the one the selector already shows.
        QVERIFY(recorder_.messages.isEmpty());
        QCOMPARE(Items(Ports()).size(), 3);
        QCOMPARE(Ports()->currentText(), QStringLiteral("COM7"));
    }

    void swappedPortDoesNotWarn()
    {
        env_->AddPort(3);
        env_->AddPort(4);
        StartForm();
        FirstTick();
        // One port leaves and another arrives, so the count is unchanged and nothing counts as
        // new.
        env_->RemovePort(3);
        env_->AddPort(5);
        WaitForDeviceChange();
        form_->Timer1Timer();
        QVERIFY(recorder_.messages.isEmpty());
        QCOMPARE(Items(Ports()), (QStringList{"COM  4", "COM  5"}));
        // The text stays even though that port is gone.
        QCOMPARE(Ports()->currentText(), QStringLiteral("COM  3"));
    }

    void dropDownRebuildsOnlyWhenARescanIsPending()
    {
        env_->AddPort(3);
        env_->AddPort(4);
        StartForm();
        FirstTick();
        Ports()->setCurrentIndex(1);
        Ports()->showPopup();  // nothing pending: the choice stays
        Ports()->hidePopup();
        QCOMPARE(Ports()->currentText(), QStringLiteral("COM  4"));

        env_->AddPort(7);
        WaitForDeviceChange();
        // With a rescan pending, opening the list rebuilds it: the new port warns, the selection
        // goes back to item 0, and the pending flag is cleared.
        Ports()->showPopup();
        Ports()->hidePopup();
        QCOMPARE(Items(Ports()), (QStringList{"COM  3", "COM  4", "COM  7"}));
        QCOMPARE(Ports()->currentText(), QStringLiteral("COM  3"));
        QCOMPARE(recorder_.messages, QStringList{kWarningFor7});
        QVERIFY(!form_->rescanRequested());
    }

    void storedPortIsShown_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("selectedNumber");
        QTest::newRow("7") << QVariant(QStringLiteral("7")) << QStringLiteral("COM7") << 7;
        // A stored 0, a missing value and text that is not a number all leave item 0, COM  3,
        // selected.
        QTest::newRow("0") << QVariant(QStringLiteral("0")) << QStringLiteral("COM  3") << 3;
        QTest::newRow("missing") << QVariant() << QStringLiteral("COM  3") << 3;
        QTest::newRow("not a number") << QVariant(QStringLiteral("seven")) << QStringLiteral("COM  3") << 3;
    }
    void storedPortIsShown()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QFETCH(int, selectedNumber);
        if (stored.isValid()) WindowEnvironment::Settings()->setValue(QStringLiteral("COM"), stored);
        env_->AddPort(3);
        env_->AddPort(4);
        StartForm();
        QCOMPARE(Ports()->currentText(), shown);
        // SelectedPortNumber reads the number from both forms, "COM7" and the padded "COM  3".
        QCOMPARE(SelectedPortNumber(Ports()->currentText().toStdString()), selectedNumber);
    }

    void storedBaudRateIsReadButStartUpShows460800_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("loadedIndex");
        QTest::newRow("115200") << QVariant(QStringLiteral("115200")) << 5;
        QTest::newRow("1152") << QVariant(QStringLiteral("1152")) << 5;
        QTest::newRow("12345") << QVariant(QStringLiteral("12345")) << 0;
        QTest::newRow("missing") << QVariant() << 7;
    }
    void storedBaudRateIsReadButStartUpShows460800()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, loadedIndex);
        if (stored.isValid()) WindowEnvironment::Settings()->setValue(QStringLiteral("BAUD"), stored);
        StartForm();
        auto* baud = Control<QComboBox>(*form_, "ComboBox_COM_Baud");
        // Start-up selects item 7, 460800, whatever is stored; only LoadPortSettings applies the
        // stored rate.
        QCOMPARE(baud->currentIndex(), 7);
        form_->LoadPortSettings();
        QCOMPARE(baud->currentIndex(), loadedIndex);
    }

    void exitWritesOnlyAfterAConnection()
    {
        StartForm();
        QSignalSpy terminate(form_.get(), &TForm1::terminateRequested);
        // Exit asks to terminate once, but with no connection made it stores neither COM nor BAUD.
        form_->BitBtn_ExitClick();
        QCOMPARE(terminate.count(), 1);
        QVERIFY(!WindowEnvironment::Settings()->contains(QStringLiteral("COM")));
        QVERIFY(!WindowEnvironment::Settings()->contains(QStringLiteral("BAUD")));

        // What a synchronised connection on COM5 at 460800 leaves behind.
        form_->session().lastConnectedPort = 5;
        form_->session().lastConnectedBaudIndex = 7;
        // SavePortSettings stores the port number and turns baud item 7 back into its rate,
        // 460800.
        form_->SavePortSettings();
        auto settings = WindowEnvironment::Settings();
        QCOMPARE(settings->value(QStringLiteral("COM")).toString(), QStringLiteral("5"));
        QCOMPARE(settings->value(QStringLiteral("BAUD")).toString(), QStringLiteral("460800"));
    }
};

QTEST_MAIN(PortsTest)
#include "ports_test.moc"
