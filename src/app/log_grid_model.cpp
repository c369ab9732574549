// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/log_grid_model.h"

#include <climits>

namespace kr29 {

// Counts the grid's rows before installing the callbacks, so the first reset or append is measured
// against the rows the view already has.
LogGridModel::LogGridModel(LogGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid)
{
    rows_ = GridRows();
    // From here on the grid calls into this model. Any handlers it held before for onReset or
    // onRowsWritten are replaced.
    grid_.onReset = [this] { GridReset(); };
    grid_.onRowsWritten = [this](std::uint32_t first, std::uint32_t last) { RowsWritten(first, last); };
}

int LogGridModel::GridRows() const
{
    // A device that claims more points than a view can count gets as many rows as fit.
    const std::uint32_t records = grid_.RowCount() - 1;
    // Grid row 0 holds the headings, so it is left out of the count. For example, a RowCount of 5
    // gives 4 view rows.
    return records > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(records);
}

int LogGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int LogGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kLogGridColumnCount; }

QVariant LogGridModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    // View row r reads grid row r + 1, skipping the heading row. Each byte of the cell becomes one
    // Latin-1 character.
    const std::string text = grid_.Cell(static_cast<std::uint32_t>(index.row()) + 1, index.column());
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant LogGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return QString::fromLatin1(LogGridHeading(section));
    // The vertical header numbers rows from 1.
    return section + 1;
}

void LogGridModel::GridReset()
{
    // rows_ changes only between the begin and end of the reset, so views never cache a count that
    // disagrees with it.
    beginResetModel();
    rows_ = GridRows();
    endResetModel();
}

void LogGridModel::RowsWritten(std::uint32_t first, std::uint32_t last)
{
    const int rows = GridRows();
    // Appended rows are announced first, from the old count to the new count less one. For
    // example, growing from 10 rows to 13 inserts rows 10 to 12.
    if (rows > rows_) {
        beginInsertRows(QModelIndex(), rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    }
    // first and last are grid rows. Row 0 is the headings, and rows past the view's count have no
    // index.
    if (first == 0 || static_cast<int>(first) > rows_) return;
    // last is clamped to the view's count. Grid rows 3 to 5 refresh view rows 2 to 4 across every
    // column.
    const int lastRow = last > static_cast<std::uint32_t>(rows_) ? rows_ : static_cast<int>(last);
    emit dataChanged(index(static_cast<int>(first) - 1, 0), index(lastRow - 1, kLogGridColumnCount - 1),
                     {Qt::DisplayRole});
}

}  // namespace kr29
