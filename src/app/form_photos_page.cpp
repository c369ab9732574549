// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_photos_page.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include "geotag/geotag.h"
#include "geotag/photo_time.h"

namespace kr29 {

namespace {

// Q and U carry text between the core's UTF-8 strings and the window's QString both ways, so
// paths, reasons and errors keep letters outside the local code page.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string U(const QString& text) { return text.toUtf8().toStdString(); }

// Each control gets an object name so it can be found by name, and the page as parent owns it, as
// it does with NamedButton's buttons.
QLineEdit* NamedEdit(QWidget* parent, const char* name, const QString& placeholder)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    return edit;
}

QPushButton* NamedButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

// The constructor builds a five-column grid: rows 0 to 2 hold the inputs, row 3 the buttons and
// progress bar, and row 4 the results table, which takes all extra height while column 1 takes the
// extra width. logFile is called at each run, so a run uses whatever log is named at that moment.
PhotosPage::PhotosPage(Frontend& ui, std::function<QString()> logFile) : ui_(ui), logFile_(std::move(logFile))
{
    setObjectName(QStringLiteral("PhotosPage"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    folder_ = NamedEdit(this, "Photos_folder", QStringLiteral("folder of photos"));
    auto* choose = NamedButton(this, "Photos_choose", QStringLiteral("Choose..."));
    zone_ = NamedEdit(this, "Photos_zone", QStringLiteral("this computer's zone"));
    zone_->setToolTip(QStringLiteral("The camera's zone for photos that do not carry their own: Europe/Berlin, +02:00"));
    offset_ = NamedEdit(this, "Photos_offset", QStringLiteral("0"));
    offset_->setToolTip(QStringLiteral("The camera's clock minus the true time: seconds or [-]H:MM:SS"));
    syncPhoto_ = NamedEdit(this, "Photos_sync_photo", QStringLiteral("photo of a clock"));
    syncTime_ = NamedEdit(this, "Photos_sync_time", QStringLiteral("HH:MM:SS"));
    syncTime_->setMaximumWidth(80);
    auto* sync = NamedButton(this, "Photos_sync", QStringLiteral("Set offset"));
    preview_ = NamedButton(this, "Photos_preview", QStringLiteral("Preview"));
    write_ = NamedButton(this, "Photos_write", QStringLiteral("Write"));
    stop_ = NamedButton(this, "Photos_stop", QStringLiteral("Stop"));
    // Stop is enabled only while Run is in progress; Run enables it and disables Preview and Write
    // until the run returns.
    stop_->setEnabled(false);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Photos_progress"));
    progress_->setValue(0);
    // Four columns, filled by Run's row callback in this order: photo, camera time, UTC, then the
    // position or the reason it has none.
    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName(QStringLiteral("Photos_table"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Photo"), QStringLiteral("Camera time"), QStringLiteral("UTC"), QStringLiteral("Position")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    grid->addWidget(new QLabel(QStringLiteral("Photos:"), this), 0, 0);
    grid->addWidget(folder_, 0, 1, 1, 3);
    grid->addWidget(choose, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Camera zone:"), this), 1, 0);
    grid->addWidget(zone_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Offset:"), this), 1, 2);
    grid->addWidget(offset_, 1, 3, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Sync:"), this), 2, 0);
    grid->addWidget(syncPhoto_, 2, 1);
    grid->addWidget(syncTime_, 2, 2);
    grid->addWidget(sync, 2, 3, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(preview_);
    buttons->addWidget(write_);
    buttons->addWidget(stop_);
    buttons->addWidget(progress_, 1);
    grid->addLayout(buttons, 3, 0, 1, 5);
    grid->addWidget(table_, 4, 0, 1, 5);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);

    connect(choose, &QPushButton::clicked, this, &PhotosPage::ChooseFolderClicked);
    connect(sync, &QPushButton::clicked, this, &PhotosPage::SyncClicked);
    connect(preview_, &QPushButton::clicked, this, [this] { Run(false); });
    connect(write_, &QPushButton::clicked, this, [this] { Run(true); });
    // Stop only sets a flag, which RunGeotag reads through its stop callback; the click can arrive
    // mid-run only because each row callback processes pending events.
    connect(stop_, &QPushButton::clicked, this, [this] { stopRequested_ = true; });
}

void PhotosPage::ChooseFolderClicked()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder of photos"), folder_->text());
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

// The sync photo yields the offset in milliseconds, and both the field and the progress line show
// whole seconds; integer division truncates toward zero, so -1500 ms becomes -1. The field's value
// is what the next Run parses.
void PhotosPage::SyncClicked()
{
    std::int64_t offsetMs = 0;
    std::string error;
    if (!OffsetFromSyncPhoto(U(syncPhoto_->text()), U(syncTime_->text().trimmed()), offsetMs, error)) {
        ui_.ShowMessage(error);
        return;
    }
    offset_->setText(Q(std::to_string(offsetMs / 1000)));
    ui_.AddProgressLine("Camera clock offset from " + U(syncPhoto_->text()) + ": " + std::to_string(offsetMs / 1000) +
                        " s");
}

// Every check comes before any state changes: no log, no folder, a zone that will not load or an
// offset that will not parse shows a message and returns with the table and buttons untouched. An
// empty zone leaves hasCameraZone false; an empty offset leaves offsetMs at its default.
void PhotosPage::Run(bool write)
{
    GeotagOptions options;
    const std::string log = U(logFile_().trimmed());
    if (log.empty()) {
        ui_.ShowMessage("No log: choose an SBP file on the Log Data page");
        return;
    }
    if (folder_->text().trimmed().isEmpty()) {
        ui_.ShowMessage("No folder of photos chosen");
        return;
    }
    options.logs = {log};
    options.photos = {U(folder_->text().trimmed())};
    // Preview runs as a dry run; only Write passes write as true.
    options.dryRun = !write;
    std::string error;
    if (!zone_->text().trimmed().isEmpty()) {
        if (!LoadTimeZone(U(zone_->text().trimmed()), options.cameraZone, error)) {
            ui_.ShowMessage(error);
            return;
        }
        options.hasCameraZone = true;
    }
    if (!offset_->text().trimmed().isEmpty() && !ParseClockOffset(U(offset_->text().trimmed()), options.offsetMs)) {
        ui_.ShowMessage("The offset is not seconds or [-]H:MM:SS: " + U(offset_->text()));
        return;
    }

    table_->setRowCount(0);
    progress_->setValue(0);
    stopRequested_ = false;
    preview_->setEnabled(false);
    write_->setEnabled(false);
    stop_->setEnabled(true);
    // The count sets the bar's maximum; each delivered row then sets the value to its row number
    // plus one.
    const std::size_t total = ListPhotos(options.photos).size();
    progress_->setMaximum(static_cast<int>(total));
    const GeotagSummary summary = RunGeotag(
        ui_, options,
        [this](const PhotoRow& row) {
            // The table was emptied before the run, so at is the count of rows delivered so far:
            // the third row has at 2 and sets the bar to 3.
            const int at = table_->rowCount();
            table_->insertRow(at);
            const bool tagged = row.outcome == PhotoOutcome::Tagged;
            // The zone is appended to the camera time only when a camera time exists; a tagged row
            // shows its position, noting an XMP sidecar, while any other outcome shows its reason.
            const QString items[] = {
                Q(row.path), Q(row.cameraTime.empty() ? std::string() : row.cameraTime + " " + row.zone),
                row.hasUtc ? Q(UtcTimeText(row.utcMs)) : QString(),
                tagged ? Q(PositionText(row.fix) + (row.sidecar ? " (XMP sidecar)" : "")) : Q(row.reason)};
            for (int column = 0; column < 4; ++column) table_->setItem(at, column, new QTableWidgetItem(items[column]));
            progress_->setValue(at + 1);
            QApplication::processEvents();
        },
        [this] { return stopRequested_; });
    // The buttons are restored before the error check, so the page stays usable after a failed run
    // too.
    preview_->setEnabled(true);
    write_->setEnabled(true);
    stop_->setEnabled(false);
    table_->resizeColumnsToContents();
    if (!summary.error.empty()) {
        ui_.ShowMessage(summary.error);
        return;
    }
    // With 10 photos and 7 taggable, a preview reads "10 photos: 7 to tag, ..." and a write "10
    // photos: 7 tagged, ..."; "(stopped)" is added when the run was interrupted.
    ui_.AddProgressLine(std::to_string(summary.photos) + " photos: " + std::to_string(summary.tagged) +
                        (write ? " tagged, " : " to tag, ") + std::to_string(summary.noPosition) +
                        " without a position, " + std::to_string(summary.hadPosition) + " with one already, " +
                        std::to_string(summary.failed) + " failed" + (summary.interrupted ? " (stopped)" : ""));
}

}  // namespace kr29
