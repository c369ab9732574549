// SPDX-License-Identifier: GPL-3.0-or-later
// The full view: moves the default face's panels, pages and memos into tabs and
// back. Every moved widget keeps its own children, so a control added to a page
// or panel later comes along without change here.
#include "app/full_view.h"

#include <algorithm>

#include <QGridLayout>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include "ui_main_form.h"

namespace kr29 {

namespace {

// The area the form's pages are laid out for: their controls end before it,
// and those beyond it (without handlers) stay out of sight as on the form.
constexpr QSize kPageSize(587, 270);
// The port selector's place in the connection group, above the baud rate.
constexpr QPoint kPortSelectorAt(21, 30);
constexpr int kGap = 6;

}  // namespace

FullView::FullView(QWidget& window, Ui::TForm1& form) : window_(window), form_(form) {}

FullView::~FullView()
{
    // The own pages are this object's, not the container's.
    for (auto& [page, title] : ownPages_) page->setParent(nullptr);
}

void FullView::AddOwnPage(std::unique_ptr<QWidget> page, const QString& title)
{
    page->hide();
    ownPages_.emplace_back(std::move(page), title);
}

void FullView::SwitchOn()
{
    if (container_) return;
    const QPointer<QWidget> hadFocus = window_.focusWidget();
    RecordFace();
    BuildView();
    // The control that had the focus keeps it, its tab in front.
    for (int i = 0; hadFocus && i < tabs_->count(); ++i)
        if (tabs_->widget(i)->isAncestorOf(hadFocus)) tabs_->setCurrentIndex(i);
    if (CanTakeFocus(hadFocus))
        hadFocus->setFocus();
    else
        tabs_->setFocus();
}

void FullView::SwitchOff()
{
    if (!container_) return;
    const QPointer<QWidget> hadFocus = window_.focusWidget();
    lastTab_ = tabs_->currentIndex();
    RestorePages();
    RestoreWidgets();
    for (auto& [page, title] : ownPages_) {
        page->hide();
        page->setParent(nullptr);
    }
    // Only the full view's own widgets are left in it.
    delete container_;
    container_ = nullptr;
    tabs_ = nullptr;

    window_.setMinimumSize(windowMinimum_);
    window_.setMaximumSize(windowMaximum_);
    window_.resize(windowSize_);
    // Back to its place, unless the window was moved meanwhile.
    if (window_.pos() == placedPos_) window_.move(windowPos_);

    // A control still on the face keeps the focus; else the one that had it before.
    if (CanTakeFocus(hadFocus))
        hadFocus->setFocus();
    else if (CanTakeFocus(focus_))
        focus_->setFocus();
}

bool FullView::CanTakeFocus(QWidget* widget) const
{
    return widget && widget->isVisibleTo(&window_) && widget->isEnabled();
}

void FullView::RecordFace()
{
    Ui::TForm1& f = form_;
    windowSize_ = window_.size();
    windowMinimum_ = window_.minimumSize();
    windowMaximum_ = window_.maximumSize();
    windowPos_ = window_.pos();
    focus_ = window_.focusWidget();
    panelHidden_ = f.Panel1->isHidden();

    moved_.clear();
    stacking_.clear();
    for (QWidget* w : {static_cast<QWidget*>(f.Panel_fwu), static_cast<QWidget*>(f.ComboBox_COM),
                       static_cast<QWidget*>(f.GroupBox_Port), static_cast<QWidget*>(f.Memo_MP),
                       static_cast<QWidget*>(f.Memo1), static_cast<QWidget*>(f.Panel2),
                       static_cast<QWidget*>(f.StatusBar1)}) {
        QWidget* parent = w->parentWidget();
        moved_.push_back({w, parent, w->geometry(), w->isHidden()});
        RecordStacking(parent);
    }

    pages_.clear();
    QTabWidget* pages = f.PageControl;
    if (pages->count() > 0) RecordStacking(pages->widget(0)->parentWidget());
    for (int i = 0; i < pages->count(); ++i) {
        QWidget* page = pages->widget(i);
        pages_.push_back({page, pages->tabText(i), pages->tabToolTip(i), pages->isTabVisible(i), pages->isTabEnabled(i)});
    }
    currentPage_ = pages->currentIndex();
}

void FullView::RecordStacking(QWidget* parent)
{
    if (std::any_of(stacking_.begin(), stacking_.end(), [&](const Stacking& s) { return s.parent == parent; })) return;
    Stacking order{parent, {}};
    for (QObject* child : parent->children())
        if (child->isWidgetType()) order.children.emplace_back(static_cast<QWidget*>(child));
    stacking_.push_back(order);
}

void FullView::MoveInto(QWidget* widget, QWidget* holder, const QRect& geometry)
{
    widget->setParent(holder);
    widget->setGeometry(geometry);
    widget->show();
}

void FullView::BuildView()
{
    Ui::TForm1& f = form_;
    container_ = new QWidget(&window_);
    container_->setObjectName(QStringLiteral("FullView"));
    tabs_ = new QTabWidget(container_);
    tabs_->setObjectName(QStringLiteral("FullView_tabs"));

    // Every tab gets the room of the largest page.
    const QRect memo1(QPoint(0, 0), QSize(f.Panel2->width(), f.Memo1->height()));
    const QRect panel2(QPoint(0, memo1.bottom() + 1 + kGap), f.Panel2->size());
    const QSize area =
        f.Panel_fwu->size().expandedTo(kPageSize).expandedTo(QSize(panel2.right() + 1, panel2.bottom() + 1));
    auto addTab = [&](const QString& title) {
        auto* holder = new QWidget;
        holder->setMinimumSize(area);
        tabs_->addTab(holder, title);
        return holder;
    };

    MoveInto(f.Panel_fwu, addTab(QStringLiteral("Firmware")), QRect(QPoint(0, 0), f.Panel_fwu->size()));
    for (const PageTab& tab : pages_) {
        f.PageControl->removeTab(f.PageControl->indexOf(tab.page));
        QWidget* holder = addTab(tab.title);
        tabs_->setTabToolTip(tabs_->indexOf(holder), tab.toolTip);
        MoveInto(tab.page, holder, QRect(QPoint(0, 0), kPageSize));
    }
    for (auto& [page, title] : ownPages_) MoveInto(page.get(), addTab(title), QRect(QPoint(0, 0), area));
    QWidget* console = addTab(QStringLiteral("Console"));
    MoveInto(f.Memo1, console, memo1);
    MoveInto(f.Panel2, console, panel2);

    // The connection group, tall enough for its Exit button, with the port
    // selector that the firmware panel and the connection share.
    auto* connection = new QWidget(container_);
    const QSize groupSize(f.GroupBox_Port->width(),
                          std::max(f.GroupBox_Port->height(), f.BitBtn_Exit->geometry().bottom() + 1 + 7));
    connection->setFixedSize(groupSize);
    MoveInto(f.ComboBox_COM, f.GroupBox_Port, QRect(kPortSelectorAt, f.ComboBox_COM->size()));
    MoveInto(f.GroupBox_Port, connection, QRect(QPoint(0, 0), groupSize));

    auto* grid = new QGridLayout(container_);
    grid->setSpacing(kGap);
    grid->addWidget(tabs_, 0, 0, 2, 1);
    grid->addWidget(connection, 0, 1);
    f.Memo_MP->setParent(container_);
    grid->addWidget(f.Memo_MP, 1, 1);
    f.StatusBar1->setParent(container_);
    grid->addWidget(f.StatusBar1, 2, 0, 1, 2);
    grid->setRowStretch(1, 1);
    f.Memo_MP->show();
    f.StatusBar1->show();

    tabs_->setCurrentIndex(std::clamp(lastTab_, 0, tabs_->count() - 1));
    f.Panel1->hide();
    container_->show();
    PlaceWindow(grid->sizeHint());
}

void FullView::PlaceWindow(QSize size)
{
    const QRect frame = window_.frameGeometry();
    const QSize margins = frame.size() - window_.size();
    window_.setFixedSize(size);
    container_->setGeometry(QRect(QPoint(0, 0), size));
    // Grown about its centre and kept on its screen.
    QRect wanted(QPoint(0, 0), size + margins);
    wanted.moveCenter(frame.center());
    if (const QScreen* screen = window_.screen()) {
        const QRect free = screen->availableGeometry();
        wanted.moveLeft(std::max(free.left(), std::min(wanted.left(), free.right() + 1 - wanted.width())));
        wanted.moveTop(std::max(free.top(), std::min(wanted.top(), free.bottom() + 1 - wanted.height())));
    }
    window_.move(wanted.topLeft());
    placedPos_ = wanted.topLeft();
}

void FullView::RestorePages()
{
    QTabWidget* pages = form_.PageControl;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const PageTab& tab = pages_[i];
        if (!tab.page) continue;
        const int at = pages->insertTab(static_cast<int>(i), tab.page, tab.title);
        pages->setTabToolTip(at, tab.toolTip);
        // The tab bar's own flags: QTabWidget's setters would also show, hide or
        // disable the page, whose state is the handlers' business.
        pages->tabBar()->setTabEnabled(at, tab.tabEnabled);
        pages->tabBar()->setTabVisible(at, tab.tabVisible);
    }
    // Its stack shows that page and hides the others, as before.
    pages->setCurrentIndex(currentPage_);
}

void FullView::RestoreWidgets()
{
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        const Placement& place = *it;
        if (!place.widget || !place.parent) continue;
        place.widget->setParent(place.parent);
        place.widget->setGeometry(place.geometry);
        place.widget->setVisible(!place.hidden);
    }
    for (const Stacking& order : stacking_)
        for (const QPointer<QWidget>& child : order.children)
            if (child && child->parentWidget() == order.parent) child->raise();
    form_.Panel1->setVisible(!panelHidden_);
}

}  // namespace kr29
