// SPDX-License-Identifier: GPL-3.0-or-later
// The full view's Photos page, clicked as a user clicks it: the log from the
// Log Data page's field, a folder of photos with a blank and an umlaut in its
// name, Preview fills the table and writes nothing, Write tags the photos and
// leaves their pixels; Stop ends a run between photos; the sync photo sets
// the offset.
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "full_view_test_support.h"
#include "gui_test_support.h"
#include "support/geotag_photos.h"
#include "unit/track_test_support.h"

using namespace kr29;
using namespace kr29::test;

// Every test slot runs against a fresh environment, temporary directory and window, because Qt
// Test calls init before each slot and cleanup after it.
class PhotosPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowEnvironment> env_;
    std::unique_ptr<TForm1> form_;
    // Owns the root that holds the log, the base JPEG, the clock photo and the photo folder, so
    // resetting it deletes them all.
    std::unique_ptr<QTemporaryDir> dir_;
    // The folder's name carries a blank and an umlaut, so the page has to pass the path through
    // whole.
    std::filesystem::path folder_;
    std::filesystem::path log_;

    TForm1& f() { return *form_; }
    // Reads a cell's text from the photo table, and gives an empty string for a cell with no item
    // rather than dereferencing null.
    QString Cell(int row, int column)
    {
        auto* table = Control<QTableWidget>(f(), "Photos_table");
        return table->item(row, column) ? table->item(row, column)->text() : QString();
    }

private slots:
    void init()
    {
        env_ = std::make_unique<WindowEnvironment>();
        dir_ = std::make_unique<QTemporaryDir>();
        // QString::toStdString yields UTF-8, so the umlaut in the folder name reaches the file
        // system as UTF-8 bytes.
        const std::filesystem::path root = dir_->path().toStdString();
        folder_ = root / "Urlaub am Müggelsee";
        std::filesystem::create_directories(folder_);
        log_ = root / "spur.sbp";
        WriteBytes(log_, GeoLogBytes());
        std::string out;
        QVERIFY2(MakeBaseJpeg(root / "base.jpg", out), out.c_str());
        // The "5" comes back in the preview as half a second, 03:20:33.500.
        QVERIFY2(MakePhoto(root / "base.jpg", folder_ / "boot.jpg", "2024:03:31 03:20:33", "5", "", out), out.c_str());
        // Taken at 01:10 local time, this photo has no track position and its row reads "before
        // the track".
        QVERIFY2(MakePhoto(root / "base.jpg", folder_ / "nacht.jpg", "2024:03:31 01:10:00", "", "", out), out.c_str());
        // A photo of a clock that showed 03:20:00 when the camera said 03:21:30.
        QVERIFY2(MakePhoto(root / "base.jpg", root / "uhr.jpg", "2024:03:31 03:21:30", "", "", out), out.c_str());
        // The form is made only after every file exists, and it must be the active window before
        // the full view is switched on.
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        f().SetFullView(true);
    }
    void cleanup()
    {
        // Torn down in reverse order of creation: the window goes before the directory its paths
        // point into and before the environment it was made in.
        form_.reset();
        dir_.reset();
        env_.reset();
    }

    void previewThenWrite()
    {
        // The Photos page takes its log from this Log Data page field, so the field is set before
        // the tab is shown.
        Control<QLineEdit>(f(), "Edit_Filename")->setText(QString::fromStdString(log_.string()));
        ShowTab(f(), QStringLiteral("Photos"));
        // QTest types only Latin-1 keys: the folder's name as pasted.
        Control<QLineEdit>(f(), "Photos_folder")->setText(QString::fromStdString(folder_.string()));
        QTest::keyClicks(Control<QLineEdit>(f(), "Photos_zone"), QStringLiteral("Europe/Berlin"));
        // A byte snapshot of the photo, used to prove that Preview leaves the file untouched.
        const std::string before = ReadText(folder_ / "boot.jpg");

        QTest::mouseClick(Control<QPushButton>(f(), "Photos_preview"), Qt::LeftButton);
        auto* table = Control<QTableWidget>(f(), "Photos_table");
        // Two rows, because the clock photo lies beside the folder and not in it.
        QCOMPARE(table->rowCount(), 2);
        QVERIFY(Cell(0, 0).endsWith(QStringLiteral("/boot.jpg")));
        QCOMPARE(Cell(0, 1), QStringLiteral("2024:03:31 03:20:33.500 Europe/Berlin (camera zone)"));
        // Worked example: 31 March 2024 is the day Berlin moves to summer time, so 03:20:33.500
        // local is UTC+2 and becomes 01:20:33.500Z.
        QCOMPARE(Cell(0, 2), QStringLiteral("2024-03-31T01:20:33.500Z"));
        QVERIFY2(Cell(0, 3).startsWith(QStringLiteral("48.10746")), qPrintable(Cell(0, 3)));
        QCOMPARE(Cell(1, 3), QStringLiteral("before the track"));
        // The progress bar counts both photos, including the one without a position.
        QCOMPARE(Control<QProgressBar>(f(), "Photos_progress")->value(), 2);
        QVERIFY(ReadText(folder_ / "boot.jpg") == before);

        QTest::mouseClick(Control<QPushButton>(f(), "Photos_write"), Qt::LeftButton);
        QCOMPARE(table->rowCount(), 2);
        QVERIFY(ReadText(folder_ / "boot.jpg") != before);
        int status = -1;
        // With -n exiftool prints the latitude as a plain number, and with -T as a bare value;
        // rfind at position 0 is a starts-with test.
        const std::string tags = RunShell("exiftool -n -T -Composite:GPSLatitude " + ShellWord((folder_ / "boot.jpg").string()), status);
        QVERIFY2(tags.rfind("48.10746", 0) == 0, tags.c_str());
        // Of the two photos, boot.jpg is tagged and nacht.jpg has no position, and the log memo's
        // summary line says so.
        QVERIFY(Control<QPlainTextEdit>(f(), "Memo_MP")->toPlainText().contains(
            QStringLiteral("2 photos: 1 tagged, 1 without a position, 0 with one already, 0 failed")));
    }

    // Stop, clicked while Write runs, ends the run: the photos already in hand
    // (several are written at once) are tagged whole and shown, the others
    // stay as they were and get no row.
    void stopEndsTheRunBetweenPhotos()
    {
        // Photos of a camera's size, enough of them that the run outlasts the click.
        std::string out;
        int status = -1;
        // The large photo is made beside the folder, not in it, so it never becomes part of the
        // run.
        const std::filesystem::path big = folder_.parent_path() / "big.jpg";
        // ImageMagick draws an 800x600 fractal at JPEG quality 92, which gives each copy a
        // camera-like size that takes time to write.
        out = RunShell("convert -size 800x600 plasma:fractal -quality 92 " + ShellWord(big.string()), status);
        QVERIFY2(status == 0, out.c_str());
        QVERIFY2(MakePhoto(big, folder_ / "boot.jpg", "2024:03:31 03:20:33", "5", "", out), out.c_str());
        // With the night photo removed, only photos with a position remain, so every row counts as
        // tagged.
        std::filesystem::remove(folder_ / "nacht.jpg");
        constexpr int kPhotos = 150;
        // Worked example: i runs from 1 to 149 and adds "boot 101.jpg" through "boot 249.jpg", so
        // together with boot.jpg the folder holds 150 photos.
        for (int i = 1; i < kPhotos; ++i)
            std::filesystem::copy_file(folder_ / "boot.jpg", folder_ / ("boot " + std::to_string(100 + i) + ".jpg"));
        const std::string before = ReadText(folder_ / "boot.jpg");
        Control<QLineEdit>(f(), "Edit_Filename")->setText(QString::fromStdString(log_.string()));
        ShowTab(f(), QStringLiteral("Photos"));
        Control<QLineEdit>(f(), "Photos_folder")->setText(QString::fromStdString(folder_.string()));
        QTest::keyClicks(Control<QLineEdit>(f(), "Photos_zone"), QStringLiteral("Europe/Berlin"));
        auto* table = Control<QTableWidget>(f(), "Photos_table");
        auto* stop = Control<QPushButton>(f(), "Photos_stop");
        QVERIFY(!stop->isEnabled());
        bool clicked = false;
        bool enabledWhileRunning = false;
        // The first inserted row shows the run is under way. Stop's state is recorded there, and
        // the click is queued on a zero timer so it arrives from the event loop while the run is
        // going, not from inside the model's signal.
        connect(table->model(), &QAbstractItemModel::rowsInserted, this, [&] {
            // Only the first row clicks; without this guard every later row would queue another
            // click.
            if (clicked) return;
            clicked = true;
            enabledWhileRunning = stop->isEnabled();
            QTimer::singleShot(0, this, [stop] { QTest::mouseClick(stop, Qt::LeftButton); });
        });

        // The click returns only when the run has ended, whether it was stopped or not.
        QTest::mouseClick(Control<QPushButton>(f(), "Photos_write"), Qt::LeftButton);
        QVERIFY(enabledWhileRunning);
        const int rows = table->rowCount();
        // At least the photo that raised the first row is shown, and the stop came before all 150
        // were done.
        QVERIFY2(rows >= 1 && rows < kPhotos, qPrintable(QString::number(rows)));
        for (const std::string& name : FilesIn(folder_)) {
            bool shown = false;
            for (int row = 0; row < rows; ++row) shown = shown || Cell(row, 0).endsWith(QString::fromStdString("/" + name));
            // A file has a row exactly when its bytes changed: no photo is left half-written, and
            // none is written without a row.
            QVERIFY2(shown == (ReadText(folder_ / name) != before), name.c_str());
        }
        // Stopping neither removed a file from the folder nor left an extra one in it.
        QCOMPARE(FilesIn(folder_).size(), std::size_t{kPhotos});
        QVERIFY(!stop->isEnabled());
        QVERIFY(Control<QPushButton>(f(), "Photos_write")->isEnabled());
        // Every shown row was tagged, and the summary marks the run "(stopped)".
        QVERIFY2(Control<QPlainTextEdit>(f(), "Memo_MP")->toPlainText().contains(
                     QString::number(rows) + QStringLiteral(" photos: ") + QString::number(rows) +
                     QStringLiteral(" tagged, 0 without a position, 0 with one already, 0 failed (stopped)")),
                 qPrintable(Control<QPlainTextEdit>(f(), "Memo_MP")->toPlainText()));
    }

    void syncPhotoSetsTheOffset()
    {
        ShowTab(f(), QStringLiteral("Photos"));
        Control<QLineEdit>(f(), "Photos_sync_photo")->setText(QString::fromStdString((folder_.parent_path() / "uhr.jpg").string()));
        QTest::keyClicks(Control<QLineEdit>(f(), "Photos_sync_time"), QStringLiteral("03:20:00"));
        QTest::mouseClick(Control<QPushButton>(f(), "Photos_sync"), Qt::LeftButton);
        // Worked example: the camera said 03:21:30 while the clock showed 03:20:00, so the camera
        // runs 90 seconds ahead and the offset reads 90.
        QCOMPARE(Control<QLineEdit>(f(), "Photos_offset")->text(), QStringLiteral("90"));
    }
};

QTEST_MAIN(PhotosPageTest)
#include "photos_page_test.moc"
