// SPDX-License-Identifier: GPL-3.0-or-later
// The full view's Photos page: the logs' positions written into the photos of
// a folder. The log is the Log Data page's file; the table fills in photo by
// photo, first as a preview (nothing written), then as Write writes.
#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "base/frontend.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kr29 {

class PhotosPage : public QWidget {
    Q_OBJECT
public:
    // logFile gives the Log Data page's file when a run starts.
    PhotosPage(Frontend& ui, std::function<QString()> logFile);

    // Preview (nothing written) and Write.
    void Run(bool write);
    // Sets the offset from the sync photo and the time its clock showed.
    void SyncClicked();
    void ChooseFolderClicked();

private:
    Frontend& ui_;
    std::function<QString()> logFile_;
    QLineEdit* folder_ = nullptr;
    QLineEdit* zone_ = nullptr;
    QLineEdit* offset_ = nullptr;
    QLineEdit* syncPhoto_ = nullptr;
    QLineEdit* syncTime_ = nullptr;
    QPushButton* preview_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* stop_ = nullptr;
    QTableWidget* table_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool stopRequested_ = false;
};

}  // namespace kr29
