// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the full view's tests: switching its tabs with the mouse, and
// whether a control can be seen and clicked where it is.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "gui_test_support.h"

namespace kr29::test {

// Clicks the full view's tab of that title.
inline void ShowTab(TForm1& form, const QString& title)
{
    auto* tabs = form.findChild<QTabWidget*>(QStringLiteral("FullView_tabs"));
    QVERIFY2(tabs, "the full view is off");
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) != title) continue;
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
        QCOMPARE(tabs->currentIndex(), i);
        return;
    }
    QFAIL(qPrintable(QStringLiteral("no tab ") + title));
}

// On view and on top: the whole control lies inside the window and each of its
// parents, and a click on its middle reaches it rather than something above it.
inline bool IsWithinReach(QWidget& window, QWidget* control)
{
    if (!control || !control->isVisible()) return false;
    const QRect own(control->mapTo(&window, QPoint(0, 0)), control->size());
    QRect seen = own & window.rect();
    for (QWidget* at = control->parentWidget(); at && at != &window; at = at->parentWidget())
        seen &= QRect(at->mapTo(&window, QPoint(0, 0)), at->size());
    if (seen != own) return false;
    QWidget* top = window.childAt(own.center());
    return top && (top == control || control->isAncestorOf(top));
}

// Clicks a control with the mouse once it is within reach.
inline void ClickWithinReach(TForm1& form, const char* name)
{
    QWidget* control = form.findChild<QWidget*>(QString::fromLatin1(name));
    QVERIFY2(IsWithinReach(form, control), name);
    QVERIFY2(control->isEnabled(), name);
    // A radio button or check box takes clicks on its mark and text only.
    const bool marked = qobject_cast<QRadioButton*>(control) || qobject_cast<QCheckBox*>(control);
    const QPoint at = marked ? QPoint(control->height() / 2, control->height() / 2) : control->rect().center();
    QTest::mouseClick(control, Qt::LeftButton, {}, at);
}

// The controls on a page a person works with: buttons, fields, lists, grids.
// The form keeps a few without handlers beyond the Log Data page's right edge,
// out of sight as they always were.
inline QList<QWidget*> InputControls(QWidget* page)
{
    static const QSet<QString> kOutOfSight{"Button_querylogstatus", "Button_ChangeBaudRate", "Button_",
                                           "RadioGroup_logformat_0", "RadioGroup_logformat_1",
                                           "RadioGroup_logformat_2", "RadioGroup_logformat_3"};
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || kOutOfSight.contains(w->objectName())) continue;
        bool inner = false;  // a part of a combo box or a scrolled view
        for (QWidget* at = w->parentWidget(); at && at != page; at = at->parentWidget())
            inner = inner || qobject_cast<QComboBox*>(at) || qobject_cast<QAbstractScrollArea*>(at);
        if (inner) continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QAbstractItemView*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w)))
            controls << w;
    }
    return controls;
}

// Keeps a picture of the window for review when KR29_SCREENSHOT_DIR names a folder.
inline void KeepScreenshot(QWidget& window, const QString& name)
{
    const QString dir = qEnvironmentVariable("KR29_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    QVERIFY(window.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace kr29::test
