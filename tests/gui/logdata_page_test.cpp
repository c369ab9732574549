// SPDX-License-Identifier: GPL-3.0-or-later
// The Log Data, Settings and Browse pages against the emulated KR29: downloads
// into the grid, the map link, the track report, identity writes, clearing and
// the PK size.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "emulator.h"
#include "window_fixture.h"
#include "convert/sbp_convert.h"
#include "track/track_image.h"
#include "track/track_stats.h"
#include "transfer/block_download.h"

using namespace kr29;
using namespace kr29::test;

// Each test starts from its own port directory, settings and emulated device holding 3000 points,
// then creates the form and connects it in init, so every slot below begins with a live session
// whose log is 3000 records of 32 bytes, 96000 bytes in all.
class LogDataPageTest : public QObject, WindowFixture {
    Q_OBJECT

private:
    // Holds every file a test writes; init makes it the current directory, so outputs that the
    // form writes without a folder, such as the track image, the converted files and the report
    // page, land here and are removed with it.
    QTemporaryDir files_;
    QString startDir_;

    // The download grid, looked up by object name; a missing control gives a warning and a null
    // pointer rather than a failed check.
    QTableView* Grid() { return Control<QTableView>(f(), "StringGrid1"); }
    QByteArray FileBytes(const QString& name)
    {
        // A file that cannot be opened reads as an empty array, so a missing output fails any
        // comparison with non-empty expected bytes.
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray Bytes(const std::vector<std::uint8_t>& v)
    {
        // Wraps the emulator's byte vectors so they can be compared with file contents through
        // QCOMPARE.
        return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
    }
    void Click(const char* button) { Control<QPushButton>(f(), button)->click(); }

private slots:
    // The order matters: the environment must exist before the device and the form, and the
    // current directory must be switched before StartForm so that anything the form writes
    // relative to it goes into files_.
    void init()
    {
        StartEnvironment();
        EmulatorOptions options;
        options.points = 3000;
        options.clearMs = 300;
        StartDevice(options);
        startDir_ = QDir::currentPath();
        QDir::setCurrent(files_.path());  // the track image goes to the current directory
        StartForm();
        Click("BitBtn_connect");
        // On failure the progress lines, joined by '|', are printed so the reason the connection
        // failed shows in the test output.
        QVERIFY2(f().session().connected, qPrintable(ProgressLines().join(QLatin1Char('|'))));
    }
    void cleanup()
    {
        // The current directory goes back to where it was only after everything has stopped, so
        // the next test's init records the original folder again.
        StopAll();
        QDir::setCurrent(startDir_);
    }

    void downloadFillsTheGridAndSelectionMakesTheMapLink()
    {
        const QString file = files_.filePath(QStringLiteral("log.sbp"));
        Control<QLineEdit>(f(), "Edit_Filename")->setText(file);
        // A stale statistic is planted so the check below can show that a download clears it.
        Control<QLabel>(f(), "Label_convert_statistic")->setText(QStringLiteral("[Total:1]"));
        QVERIFY(!Control(f(), "BitBtn_MapView")->isEnabled());
        Click("Button_downloadlog");

        const std::vector<std::uint8_t> log = device_->LogBytes();
        QCOMPARE(FileBytes(file), Bytes(log));
        QVERIFY(recorder_.messages.isEmpty());
        // 3000 records of 32 bytes make 96000 bytes, so the last progress line of a complete
        // download reads (96000/96000).
        QVERIFY(ProgressLines().contains(QStringLiteral("(96000/96000)")));
        QVERIFY(Control<QPlainTextEdit>(f(), "Memo1")->toPlainText().contains(QStringLiteral("===Summary===")));
        QVERIFY(Control<QLabel>(f(), "Label_convert_statistic")->text().isEmpty());
        QCOMPARE(Control<QLineEdit>(f(), "Edit_StringGrid")->text(), file);
        QVERIFY(Control(f(), "BitBtn_MapView")->isEnabled());
        QVERIFY(Grid()->isEnabled());

        QAbstractItemModel* model = Grid()->model();
        QCOMPARE(model->rowCount(), 3000);
        // The grid has 15 columns, and column 4 is headed UTC.
        QCOMPARE(model->columnCount(), 15);
        QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("UTC"));
        // Records are 32 bytes long, so offset 32 is the second record; the grid's first column
        // numbers rows from 1, which is why row index 1 shows "2".
        const SbpRecord second = DecodeSbpRecord(log.data() + 32);
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("2"));
        QCOMPARE(model->index(1, 6).data().toString(), QString::number(second.latitude));

        // Selecting the second row (grid row 2) makes its link; a double-click opens it.
        std::vector<std::string> opened;
        // Replacing openLink makes a double-click record the link it would open and report
        // success, so no browser is started.
        f().logGrid().openLink = [&](const std::string& link) {
            opened.push_back(link);
            return true;
        };
        // The Browse page must be current for the grid to be shown and able to receive mouse
        // events at a visual rectangle.
        Control<QTabWidget>(f(), "PageControl")->setCurrentWidget(Control(f(), "TabSheet_Browse"));
        Grid()->setCurrentIndex(model->index(1, 3));
        const std::string link = MapLinkFor(kDefaultMapHost, second.latitude, second.longitude);
        QCOMPARE(f().logGrid().MapLink(), link);
        const QRect cell = Grid()->visualRect(model->index(1, 3));
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());  // a double-click starts with a press
        QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(opened.size(), std::size_t{1});
        // The link handed to openLink is MapLinkFor's result without its two trailing spaces;
        // appending them makes the two equal.
        QCOMPARE(opened[0] + "  ", link);
    }

    // "Overwrite? Yes", then the cable is pulled halfway: the good log of that
    // name stays byte for byte, with nothing left beside it.
    void aFailedDownloadLeavesTheOldFileAsItWas()
    {
        // The form from init is destroyed first, so the new one connects to the device started
        // here with these options.
        form_.reset();
        EmulatorOptions options;
        options.points = 3000;
        options.username = "";
        options.vanishAfter = 40000;  // within the 96000 bytes of the log
        StartDevice(options);
        StartForm();
        Click("BitBtn_connect");
        QVERIFY2(f().session().connected, qPrintable(ProgressLines().join(QLatin1Char('|'))));

        // Both the folder (non-ASCII letters and a space) and the file name (a space) need correct
        // path encoding for the overwrite question and the file to match.
        QDir(files_.path()).mkdir(QStringLiteral("Tür öffnen"));
        const QString folder = files_.filePath(QStringLiteral("Tür öffnen"));
        const QString file = folder + QStringLiteral("/ride 1.sbp");
        // 3200 bytes of 'g' stand for an earlier good log whose contents must survive unchanged.
        const QByteArray good(3200, 'g');
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(good);
        old.close();
        Control<QLineEdit>(f(), "Edit_Filename")->setText(file);
        // Answers "Yes" to the overwrite question so the download really starts before the device
        // vanishes.
        recorder_.answer = true;
        Click("Button_downloadlog");

        // The question text is matched exactly, including its \r\n line break.
        QCOMPARE(recorder_.questions, QStringList{file + QStringLiteral(" exists!\r\nOverwrite?")});
        QVERIFY2(recorder_.messages.contains(QStringLiteral("Download failed!")),
                 qPrintable(recorder_.messages.join(QLatin1Char('|'))));
        QCOMPARE(FileBytes(file), good);
        // Listing with Hidden included shows that no partial or temporary file of any name was
        // left beside the old log.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("ride 1.sbp")});
    }

    void browseConvertsTheDownloadedLog()
    {
        const QString file = files_.filePath(QStringLiteral("browse.sbp"));
        Control<QLineEdit>(f(), "Edit_Filename")->setText(file);
        Click("Button_downloadlog");
        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join(QLatin1Char('|'))));
        QCOMPARE(FileBytes(file), Bytes(device_->LogBytes()));
        QVERIFY(Control(f(), "BitBtn_MapView")->isEnabled());
        // With a log just downloaded, the map button converts it; the statistic label is checked
        // afterwards.
        Click("BitBtn_MapView");

        QVERIFY(recorder_.messages.isEmpty());
        // The port list's timer may add its own lines while the conversion waits.
        const QStringList lines = ProgressLines();
        const qsizetype converting = lines.lastIndexOf(QStringLiteral("converting..."));
        QVERIFY(converting >= 0);
        // Searching from the position of "converting..." ensures the completion line belongs to
        // this conversion and comes after it.
        QVERIFY(lines.indexOf(QStringLiteral("browse.kml(plt,nmea,gpx) files generated"), converting) > converting);
        // The four output files share the log's base name and are written next to it.
        for (const char* name : {"browse.NMEA", "browse.plt", "browse.gpx", "browse.kml"})
            QVERIFY2(!FileBytes(files_.filePath(QLatin1String(name))).isEmpty(), name);
        // The emulator's log: every record has 7 or more satellites and a good date.
        QCOMPARE(Control<QLabel>(f(), "Label_convert_statistic")->text(),
                 QStringLiteral("[Total:3000,No Fix:0,Bad:0]"));
    }

    void browseReportsTheDownloadedLog()
    {
        // A stand-in xdg-open first in PATH notes what the window asks to open.
        QTemporaryDir bin;
        const QString opened = bin.filePath(QStringLiteral("opened"));
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The script writes the first argument to a .tmp file and then renames it, so the file
        // named opened appears only once complete, and printf '%s' adds no newline, so its bytes
        // are exactly the path.
        opener.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(opened).toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Puts the script's folder first in PATH and restores the old value when the scope ends,
        // including when a failed check returns early.
        struct PathFirst {
            QByteArray before = qgetenv("PATH");
            explicit PathFirst(const QString& dir) { qputenv("PATH", dir.toUtf8() + ':' + before); }
            ~PathFirst() { qputenv("PATH", before); }
        } const path(bin.path());

        const QString file = files_.filePath(QStringLiteral("ride.sbp"));
        Control<QLineEdit>(f(), "Edit_Filename")->setText(file);
        Click("Button_downloadlog");
        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join(QLatin1Char('|'))));
        Control<QTabWidget>(f(), "PageControl")->setCurrentWidget(Control(f(), "TabSheet_Browse"));
        auto* report = Control<QPushButton>(f(), "Button_Report");
        // The report button must sit on the Browse page itself, not elsewhere in the window.
        QVERIFY(report && report->parentWidget() == Control(f(), "TabSheet_Browse"));
        QVERIFY(report->isVisible() && report->isEnabled());
        Click("Button_Report");

        // The page of the downloaded log, in the current directory, opened by its full path.
        QVERIFY2(recorder_.messages.isEmpty(), qPrintable(recorder_.messages.join(QLatin1Char('|'))));
        // The expected point count is computed from the same log bytes the device sent, so the
        // page and the progress line can be checked against it.
        const TrackStatistics stats = ComputeTrackStatistics(device_->LogBytes());
        const QByteArray page = FileBytes(files_.filePath(QStringLiteral("ride.html")));
        QVERIFY(page.contains("<td id=\"stat-records\">3000</td>"));
        QVERIFY(page.contains(QStringLiteral("<td id=\"stat-points\">%1</td>").arg(stats.whole.points).toUtf8()));
        QVERIFY(ProgressLines().contains(
            QStringLiteral("Track report ride.html written: %1 track points of 3000 records").arg(stats.whole.points)));
        // The opener runs as a separate process, so its output is polled for up to 20000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 20000);
        QCOMPARE(FileBytes(opened), files_.filePath(QStringLiteral("ride.html")).toUtf8());
    }

    void downloadFirstNAndTheTrackMemory()
    {
        const QString file = files_.filePath(QStringLiteral("first.sbp"));
        Control<QLineEdit>(f(), "Edit_Filename")->setText(file);
        // With 3000 points logged, a slider value of 10 yields the first 300 records, that is 300
        // * 32 = 9600 bytes.
        Control<QSlider>(f(), "TrackBar_Download")->setValue(10);
        Click("Button_Downloadx");
        const std::vector<std::uint8_t> log = device_->LogBytes();
        QCOMPARE(FileBytes(file), Bytes(std::vector<std::uint8_t>(log.begin(), log.begin() + 300 * 32)));
        QCOMPARE(Grid()->model()->rowCount(), 300);
        // A partial download leaves the device's logged-point count at 3000, and the button stays
        // usable for another one.
        QCOMPARE(f().session().deviceInfo.logPoints, 3000);
        QVERIFY(Control(f(), "Button_Downloadx")->isEnabled());

        Click("TRK_Download");
        // The track image is written under kTrackImageFileName in the current directory, which is
        // files_.
        QCOMPARE(FileBytes(files_.filePath(QString::fromLatin1(kTrackImageFileName))), Bytes(device_->TrackBytes()));
        QCOMPARE(Grid()->model()->rowCount(), 300);  // the track memory leaves the grid alone
        QVERIFY(recorder_.messages.isEmpty());

        // The downloaded image becomes four RMC text files beside it.
        Click("Button_TRK_TO_RMC");
        QCOMPARE(recorder_.messages, QStringList{QStringLiteral("TRK To RMC conversion complete!")});
        // The emulator's track memory: 300 points from 07:00 on 5 September 2016
        // in the first area, 120 from 17:10 the next day in the second, each
        // point a GGA and an RMC sentence. Its first point worked out by hand.
        struct Area {
            // A text file's name relative to the current directory, its expected count of lines,
            // and the exact bytes it must start with.
            const char* file;
            int lines;
            QByteArray start;
        } const areas[] = {
            {"TRK_0_RMC.TXT", 600,
             "$GPGGA,070000,2231.8074,N,11401.2074,E,1,04,,120.0,M,,,,*32\r\n"
             "$GPRMC,070000.000,A,2231.8074,N,11401.2074,E,10.80,130.00,050916,,*39\r\n"},
            {"TRK_1_RMC.TXT", 240,
             "$GPGGA,171000,2232.7407,N,11403.6741,E,1,04,,120.0,M,,,,*39\r\n"
             "$GPRMC,171000.000,A,2232.7407,N,11403.6741,E,10.80,130.00,060916,,*31\r\n"},
            {"TRK_2_RMC.TXT", 0, ""},
            {"TRK_3_RMC.TXT", 0, ""},
        };
        // Each point gives two sentences, so 300 points make 600 lines and 120 make 240; an empty
        // start matches any file, leaving the line count as the only check for the empty areas.
        for (const Area& area : areas) {
            const QByteArray text = FileBytes(QLatin1String(area.file));
            QVERIFY2(text.startsWith(area.start), area.file);
            QCOMPARE(text.count("\r\n"), area.lines);
            // Equal counts of "\r\n" and '\n' mean every line ends in CRLF and none in a bare LF.
            QCOMPARE(text.count('\n'), area.lines);
        }
    }

    void settingsPageWritesTheIdentity()
    {
        Control<QLineEdit>(f(), "MaskEdit_sno")->setText(QStringLiteral("42"));
        Click("Button_update_sno_bin");
        QCOMPARE(ProgressLines().last(), QStringLiteral("Device Serial Number updated successfully."));
        // The serial is shown again padded with zeros to nine digits: 42 becomes "000000042".
        QCOMPARE(Control<QLineEdit>(f(), "MaskEdit_sno")->text(), QStringLiteral("000000042"));
        QCOMPARE(device_->Identity().serial, 42u);

        Control<QLineEdit>(f(), "Edit_username")->setText(QStringLiteral("Big Lap"));
        Click("Button_update_username_bin");
        // The space in "Big Lap" is dropped both in the field and in what the device stores.
        QCOMPARE(Control<QLineEdit>(f(), "Edit_username")->text(), QStringLiteral("BigLap"));
        QCOMPARE(device_->Identity().username, std::string("BigLap"));

        // Sixteen letters are one more than the 15 allowed, so only the error message appears and
        // the stored name stays "BigLap".
        Control<QLineEdit>(f(), "Edit_username")->setText(QStringLiteral("ABCDEFGHIJKLMNOP"));
        Click("Button_update_username_bin");
        QCOMPARE(recorder_.messages, QStringList{QStringLiteral("Username format Error(1~15 char)!")});
        QCOMPARE(device_->Identity().username, std::string("BigLap"));
    }

    void clearingEmptiesTheLogAndThePointsField()
    {
        // Answering "No" must leave all 96000 bytes on the device.
        recorder_.answer = false;
        Click("Button_clearlog");
        QCOMPARE(recorder_.questions, QStringList{QStringLiteral("Clear all logged data?")});
        QCOMPARE(device_->LogBytes().size(), std::size_t{96000});

        recorder_.answer = true;
        Click("Button_clearlog");
        QCOMPARE(ProgressLines().last(), QStringLiteral("Log data cleared successfully"));
        QCOMPARE(Control<QLineEdit>(f(), "Edit_pointslogged")->text(), QStringLiteral("0"));
        QVERIFY(device_->LogBytes().empty());
        QVERIFY(Control(f(), "Button_clearlog")->isEnabled());

        // With the log cleared, a download stops with "No log data!" instead of writing a file.
        Click("Button_downloadlog");
        QCOMPARE(recorder_.messages, QStringList{QStringLiteral("No log data!")});
    }

    void pkSizeSetsTheBlockLength()
    {
        auto* pk = Control<QLineEdit>(f(), "Edit_pk_size");
        pk->setText(QStringLiteral("4"));
        // The handler is called directly, and 4 KB becomes a block of 4 * 1024 = 4096 bytes.
        f().Button_PK_sizeClick();
        QCOMPARE(f().session().logBlockSize, 4096);
        QCOMPARE(ProgressLines().last(), QStringLiteral("PKSIZE4KB"));
        pk->setText(QStringLiteral("64"));
        f().Button_PK_sizeClick();
        // 64 is out of range, so the block size stays at the previous 4096 and exactly these two
        // messages are recorded, in this order.
        QCOMPARE(f().session().logBlockSize, 4096);
        QCOMPARE(recorder_.messages,
                 (QStringList{QStringLiteral("32"), QStringLiteral("PK size must be 1 to 31 KB!")}));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test, with init before and
// cleanup after each one.
QTEST_MAIN(LogDataPageTest)
#include "logdata_page_test.moc"
