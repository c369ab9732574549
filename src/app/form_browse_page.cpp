// SPDX-License-Identifier: GPL-3.0-or-later
// The "Browse" page: the log grid and the map link.
#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QTableView>

#include "app/file_name_text.h"
#include "app/log_grid_model.h"
#include "app/main_form.h"
#include "track/track_report.h"
#include "ui_main_form.h"

namespace kr29 {

void TForm1::SetUpLogGrid()
{
    Ui::TForm1& f = *ui_;
    // The map service's scheme and host: the value "MAPHOST" beside the port settings.
    const QSettings settings(QStringLiteral("TORVALE"), QStringLiteral("KR29FWUP"));
    const QString host = settings.value(QStringLiteral("MAPHOST")).toString();
    if (!host.isEmpty()) logGrid_.SetMapHost(host.toStdString());

    logGridModel_ = new LogGridModel(logGrid_, this);
    QTableView* grid = f.StringGrid1;
    grid->setModel(logGridModel_);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();  // column 0 carries the row number
    // Fixed rows of 20 pixels: the view then never measures 65536 rows.
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The form's widths, widened where this font needs more for a heading or a
    // typical value: a clipped date helps nobody.
    static const int kWidths[] = {64, 34, 34, 49, 113, 29, 80, 85, 53, 48, 38, 64, 64, 64};
    static const char* const kWidest[] = {"65536",      "51.0",        "12",      "999",    "2016-09-07 12:34:56",
                                          "0001a2c4h",  "-225123456",  "-1140512347", "-123456", "123.45",
                                          "359.99",     "-12345",      "08h",     "255"};
    const QFontMetrics metrics(grid->font());
    const QFontMetrics headingMetrics(grid->horizontalHeader()->font());
    for (int c = 0; c < static_cast<int>(std::size(kWidths)); ++c) {
        const int needed = std::max(metrics.horizontalAdvance(QLatin1String(kWidest[c])),
                                    headingMetrics.horizontalAdvance(QLatin1String(LogGridHeading(c)))) + 12;
        grid->setColumnWidth(c, std::max(kWidths[c], needed));
    }

    connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (current.isValid()) StringGrid1SelectCell(current.column(), current.row() + 1);
            });
    connect(grid, &QTableView::doubleClicked, this, [this](const QModelIndex&) { StringGrid1DblClick(); });
}

void TForm1::StringGrid1SelectCell(int column, int row)
{
    logGrid_.StringGrid1SelectCell(column, row < 0 ? 0u : static_cast<std::uint32_t>(row));
}

void TForm1::StringGrid1DblClick() { logGrid_.StringGrid1DblClick(); }

// Converts the file of the last complete log download (ConvertSbp is with the
// conversion options on the Log Data page).
void TForm1::BitBtn_MapViewClick() { ConvertSbp(ui_->Edit_StringGrid->text(), false); }

void TForm1::SetUpReportButton()
{
    Ui::TForm1& f = *ui_;
    // Made here rather than in the form file, on the page beside the grid's file
    // name, where the hidden Convert button would be.
    buttonReport_ = new QPushButton(QStringLiteral("Report"), f.TabSheet_Browse);
    buttonReport_->setObjectName(QStringLiteral("Button_Report"));
    buttonReport_->setGeometry(490, 241, 93, 27);
    buttonReport_->setToolTip(QStringLiteral("track report: map, profiles and statistics in one HTML page"));
    QWidget::setTabOrder(f.Edit_StringGrid, buttonReport_);
    connect(buttonReport_, &QAbstractButton::clicked, this, &TForm1::Button_ReportClick);
}

// Writes the report of the file named beside the grid into the current
// directory and opens it. It reads a file a download writes, so it waits its turn.
void TForm1::Button_ReportClick()
{
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    WriteTrackReport(frontend_, Utf8FileName(ui_->Edit_StringGrid->text()), "", true);
}

}  // namespace kr29
