// SPDX-License-Identifier: GPL-3.0-or-later
// The full view (F2): every page within reach, and the default face exactly as
// it was once the full view is off again.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/form_widgets.h"
#include "full_view_test_support.h"
#include "gui_test_support.h"

using namespace kr29;
using namespace kr29::test;

namespace {

// A widget's place among its sibling widgets, bottom first.
int StackingIndex(const QWidget* w)
{
    int index = 0;
    for (const QObject* sibling : w->parent()->children()) {
        if (sibling == w) return index;
        if (sibling->isWidgetType()) ++index;
    }
    return -1;
}

// A widget's place in the tree by names, for readable differences.
QString PathOf(const QWidget* w, const QWidget* root)
{
    QStringList parts;
    for (const QWidget* at = w; at && at != root; at = at->parentWidget()) {
        QString name = at->objectName();
        if (name.isEmpty()) {
            name = QString::fromLatin1(at->metaObject()->className()) + QLatin1Char('#') +
                   QString::number(StackingIndex(at));
        }
        parts.prepend(name);
    }
    return parts.join(QLatin1Char('/'));
}

// The parts a Qt control is made of (a view's scroll bars and headers, a combo
// box's list, a tab bar's arrows) are laid out by the control when it first
// shows; only the control itself is part of the face.
bool IsInnerPart(const QWidget* w, const QWidget* root)
{
    for (const QWidget* at = w->parentWidget(); at && at != root; at = at->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(at) || qobject_cast<const QComboBox*>(at) ||
            qobject_cast<const QTabBar*>(at))
            return true;
    return false;
}

QString Rect(const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// Everything that makes up the window's face: each widget's parent, place among
// its siblings, geometry (unless a layout has yet to set it), visibility and
// enabled state; the window's size,
// place and title; the page control's tabs; the focus and the tab order.
QStringList Face(TForm1& form)
{
    QStringList face;
    face << QStringLiteral("window %1 min %2 max %3 at %4,%5 \"%6\"")
                .arg(Rect(form.geometry()), Rect(QRect(QPoint(), form.minimumSize())),
                     Rect(QRect(QPoint(), form.maximumSize())))
                .arg(form.pos().x())
                .arg(form.pos().y())
                .arg(form.windowTitle());
    for (const QWidget* w : form.findChildren<QWidget*>()) {
        if (IsInnerPart(w, &form)) continue;
        const QWidget* parent = w->parentWidget();
        // A hidden widget in a layout gets its place when it first shows.
        const bool laidOut = parent->layout() && parent->layout()->indexOf(const_cast<QWidget*>(w)) >= 0 &&
                             !w->isVisible();
        face << QStringLiteral("%1 #%2 %3 hidden=%4 visible=%5 enabled=%6")
                    .arg(PathOf(w, &form))
                    .arg(StackingIndex(w))
                    .arg(laidOut ? QStringLiteral("laid out") : Rect(w->geometry()))
                    .arg(w->isHidden())
                    .arg(w->isVisible())
                    .arg(w->isEnabled());
    }
    auto* pages = Control<QTabWidget>(form, "PageControl");
    for (int i = 0; i < pages->count(); ++i)
        face << QStringLiteral("tab %1 %2 \"%3\" tip \"%4\" visible=%5 enabled=%6")
                    .arg(i)
                    .arg(pages->widget(i)->objectName(), pages->tabText(i), pages->tabToolTip(i))
                    .arg(pages->isTabVisible(i))
                    .arg(pages->isTabEnabled(i));
    face << QStringLiteral("current page %1").arg(pages->currentIndex());
    face << QStringLiteral("focus %1").arg(form.focusWidget() ? PathOf(form.focusWidget(), &form) : QString());
    QStringList chain;
    for (QWidget* w = form.nextInFocusChain(); w && w != &form; w = w->nextInFocusChain()) chain << PathOf(w, &form);
    face << QStringLiteral("focus chain ") + chain.join(QLatin1String(" > "));
    return face;
}

}  // namespace

class FullViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowEnvironment> env_;
    std::unique_ptr<TForm1> form_;

    TForm1& f() { return *form_; }
    void PressF2()
    {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : form_.get(), Qt::Key_F2);
    }

private slots:
    void init()
    {
        env_ = std::make_unique<WindowEnvironment>();
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }
    void cleanup()
    {
        form_.reset();
        env_.reset();
    }

    void defaultFaceIsRestoredExactly_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("page");
        QTest::newRow("as at start") << QString() << 0;
        // Controls the full view moves: on the firmware panel, in the
        // connection group, on a page and on the console.
        QTest::newRow("focus on the file field") << QStringLiteral("Edit_fw_file") << 0;
        QTest::newRow("focus on the baud rate") << QStringLiteral("ComboBox_COM_Baud") << 0;
        QTest::newRow("focus on the page tabs") << QStringLiteral("PageControl") << 0;
        QTest::newRow("focus on the console") << QStringLiteral("Edit_Hex_cmd") << 0;
        QTest::newRow("Browse page in front") << QString() << 2;
    }
    void defaultFaceIsRestoredExactly()
    {
        QFETCH(QString, focus);
        QFETCH(int, page);
        Control<QTabWidget>(f(), "PageControl")->setCurrentIndex(page);
        if (!focus.isEmpty()) {
            QWidget* control = f().findChild<QWidget*>(focus);
            control->setFocus();
            QVERIFY(control->hasFocus());
        }
        const QStringList before = Face(f());

        PressF2();
        QVERIFY(f().fullView());
        QVERIFY(Control(f(), "FullView_tabs")->isVisible());
        QVERIFY(Control(f(), "Memo_MP")->isVisible());
        QVERIFY(f().width() > 500 && f().height() > 448);
        QVERIFY(Face(f()).size() > before.size());

        PressF2();
        QVERIFY(!f().fullView());
        QCOMPARE(Face(f()), before);

        // And again: nothing of the first round is left to pile up.
        PressF2();
        QVERIFY(f().fullView());
        PressF2();
        QCOMPARE(Face(f()), before);
    }

    void everyPageIsWithinReach()
    {
        PressF2();
        auto* tabs = Control<QTabWidget>(f(), "FullView_tabs");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
        QCOMPARE(titles, (QStringList{"Firmware", "Settings", "Log Data", "Browse", "Test", "Photos", "Console"}));
        QCOMPARE(tabs->tabToolTip(1), QStringLiteral("start addr"));

        // What is on view beside every tab: the connection and the progress.
        const QStringList always{"ComboBox_COM", "ComboBox_COM_Baud", "RadioGroup_Op_0", "RadioGroup_Op_1",
                                 "RadioGroup_Op_2", "BitBtn_connect", "BitBtn_Exit", "Memo_MP", "StatusBar1"};
        for (int i = 0; i < tabs->count(); ++i) {
            ShowTab(f(), tabs->tabText(i));
            QCOMPARE(tabs->currentIndex(), i);
            QWidget* page = tabs->currentWidget();
            QStringList checked;
            for (QWidget* control : InputControls(page)) {
                QVERIFY2(IsWithinReach(f(), control), qPrintable(control->objectName()));
                checked << control->objectName();
            }
            QVERIFY2(checked.size() >= 2, qPrintable(tabs->tabText(i) + QLatin1String(": ") + checked.join(u' ')));
            for (const QString& name : always)
                QVERIFY2(IsWithinReach(f(), f().findChild<QWidget*>(name)), qPrintable(name));
        }
        // The Test page, hidden on the default face, is on view with its Start button.
        ShowTab(f(), QStringLiteral("Test"));
        QVERIFY(IsWithinReach(f(), Control(f(), "BitBtn_Test")));
        ShowTab(f(), QStringLiteral("Console"));
        QVERIFY(IsWithinReach(f(), Control(f(), "MemoBin")));
        QVERIFY(IsWithinReach(f(), Control(f(), "Memo1")));
    }

    void theDefaultFaceShowsOnlyTheFirmwarePanel()
    {
        // The check above finds the connection out of reach on the default face.
        QVERIFY(IsWithinReach(f(), Control(f(), "Button_Ymodem_TX")));
        QVERIFY(!IsWithinReach(f(), Control(f(), "BitBtn_connect")));
        QVERIFY(!IsWithinReach(f(), Control(f(), "Button_downloadlog")));
    }

    void keyWorksWhereverTheFocusIs()
    {
        // F2 in a control that knows keys of its own.
        Control(f(), "ComboBox_COM")->setFocus();
        QTest::keyClick(Control(f(), "ComboBox_COM"), Qt::Key_F2);
        QVERIFY(f().fullView());
        ShowTab(f(), QStringLiteral("Browse"));
        Control(f(), "StringGrid1")->setFocus();
        QTest::keyClick(Control(f(), "StringGrid1"), Qt::Key_F2);
        QVERIFY(!f().fullView());
    }

    void fullViewAtStartBeforeTheWindowShows()
    {
        // As kr29-updater --full does: switched on before the first show.
        form_.reset();
        form_ = std::make_unique<TForm1>();
        f().SetFullView(true);
        f().show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QVERIFY(f().fullView());
        // FormShow has run: the device controls are off, wherever they are.
        QVERIFY(!Control(f(), "Button_downloadlog")->isEnabled());
        QVERIFY(Control(f(), "BitBtn_offline_convert")->isEnabled());
        QVERIFY(IsWithinReach(f(), Control(f(), "BitBtn_connect")));
        QVERIFY(IsWithinReach(f(), Control(f(), "Button_Ymodem_TX")));
        PressF2();
        QCOMPARE(f().size(), QSize(500, 448));
        QVERIFY(IsWithinReach(f(), Control(f(), "Button_Ymodem_TX")));
        QVERIFY(!IsWithinReach(f(), Control(f(), "BitBtn_connect")));
        QVERIFY(!Control(f(), "Memo_MP")->isVisible());
    }
};

QTEST_MAIN(FullViewTest)
#include "full_view_test.moc"
