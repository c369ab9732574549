// SPDX-License-Identifier: GPL-3.0-or-later
// The window's full view: the controls that the firmware panel covers or that
// lie beyond the client area, laid out where a person can reach them. The
// default face hides all but the firmware panel; the full view moves the
// panels, pages and memos of that face, as whole widgets, into tabs beside the
// connection group and the progress memo, and switching it off puts every one
// back exactly where it was. The controls and their handlers stay the same.
//
//   +--------------------------------------+ +-----------------+
//   | Firmware|Settings|Log Data|..|Console| | Connection      |
//   |                                      | | (port selector) |
//   |  the chosen page                     | +-----------------+
//   |                                      | | progress memo   |
//   +--------------------------------------+ +-----------------+
//   | status bar                                               |
#pragma once

#include <memory>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QTabWidget;
class QWidget;

namespace Ui {
class TForm1;
}

namespace kr29 {

class FullView {
public:
    FullView(QWidget& window, Ui::TForm1& form);
    ~FullView();
    FullView(const FullView&) = delete;
    FullView& operator=(const FullView&) = delete;

    bool isOn() const { return container_ != nullptr; }
    void SwitchOn();
    void SwitchOff();
    // A page only the full view shows, after the form's pages; kept here
    // (without a parent) while the full view is off.
    void AddOwnPage(std::unique_ptr<QWidget> page, const QString& title);

private:
    // Where a moved widget was on the default face.
    struct Placement {
        QPointer<QWidget> widget;
        QPointer<QWidget> parent;
        QRect geometry;
        bool hidden = false;
    };
    // A page of the form's page control, with its tab.
    struct PageTab {
        QPointer<QWidget> page;
        QString title;
        QString toolTip;
        bool tabVisible = true;
        bool tabEnabled = true;
    };
    // The front-to-back order of a parent's children.
    struct Stacking {
        QPointer<QWidget> parent;
        std::vector<QPointer<QWidget>> children;
    };

    void RecordFace();
    void RecordStacking(QWidget* parent);
    void BuildView();
    void RestorePages();
    void RestoreWidgets();
    void PlaceWindow(QSize size);
    bool CanTakeFocus(QWidget* widget) const;
    // Moves a widget into holder at geometry and shows it.
    static void MoveInto(QWidget* widget, QWidget* holder, const QRect& geometry);

    QWidget& window_;
    Ui::TForm1& form_;

    // The default face, recorded when the full view comes on.
    std::vector<Placement> moved_;
    std::vector<PageTab> pages_;
    std::vector<Stacking> stacking_;
    int currentPage_ = 0;
    bool panelHidden_ = false;
    QSize windowSize_;
    QSize windowMinimum_;
    QSize windowMaximum_;
    QPoint windowPos_;
    QPoint placedPos_;  // where the full view put the window
    QPointer<QWidget> focus_;

    // The full view's own widgets, while it is on.
    QWidget* container_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    int lastTab_ = 0;  // the tab to show again next time
    std::vector<std::pair<std::unique_ptr<QWidget>, QString>> ownPages_;
};

}  // namespace kr29
