// SPDX-License-Identifier: GPL-3.0-or-later
// StringGrid1's model: the Browse grid as the view sees it, read straight from
// the core's LogGrid. View row r is grid row r + 1 (row 0 of the grid, the
// headings, is the view's header); column 0 shows the row number.
#pragma once

#include <QAbstractTableModel>

#include "track/log_grid.h"

namespace kr29 {

class LogGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Follows grid's resets and appends from here on; grid outlives the model.
    LogGridModel(LogGrid& grid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void GridReset();
    void RowsWritten(std::uint32_t first, std::uint32_t last);
    int GridRows() const;

    LogGrid& grid_;
    int rows_ = 0;
};

}  // namespace kr29
