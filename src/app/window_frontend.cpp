// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_frontend.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "app/form_widgets.h"

namespace kr29 {

namespace {

const QString kMessageTitle = QStringLiteral("KR29 Firmware Updater");

// A lone CR is the line break of the message texts; Qt breaks lines on LF.
QString ForDisplay(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

}  // namespace

QString ToQt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

WindowFrontend::WindowFrontend(const FrontendWidgets& widgets) : w_(widgets)
{
    // Trace lines are at most 16 bytes (about 50 characters); the block limit
    // keeps the document near kTraceLimitChars and lets Qt drop old lines cheaply.
    w_.trace->setMaximumBlockCount(kTraceLimitChars / 48);
}

WindowFrontend::~WindowFrontend()
{
    if (hourglass_) QApplication::restoreOverrideCursor();
}

void WindowFrontend::AddProgressLine(std::string_view line) { w_.progress->appendPlainText(ToQt(line)); }

void WindowFrontend::AddSummaryLine(std::string_view line) { w_.summary->appendPlainText(ToQt(line)); }

void WindowFrontend::AppendTrace(std::string_view text)
{
    // Bytes arrive in small chunks during a transfer; collect them and put them
    // into the memo in one piece when events are next dispatched.
    QString chunk = ToQt(text);
    chunk.remove(QLatin1Char('\r'));
    pendingTrace_ += chunk;
    if (pendingTrace_.size() > kTraceLimitChars) pendingTrace_ = pendingTrace_.right(kTraceLimitChars);
    if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, w_.trace, [this] { FlushTrace(); });
    }
}

void WindowFrontend::FlushTrace()
{
    flushQueued_ = false;
    if (pendingTrace_.isEmpty()) return;
    QTextCursor cursor(w_.trace->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(pendingTrace_);
    pendingTrace_.clear();
    // A single very long line would escape the block limit: cut it from the front.
    int excess = w_.trace->document()->characterCount() - kTraceLimitChars;
    if (excess > 0) {
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, excess);
        cursor.removeSelectedText();
    }
    w_.trace->moveCursor(QTextCursor::End);
}

void WindowFrontend::ShowMessage(std::string_view text)
{
    QString message = ToQt(text);
    if (messageHook) {
        messageHook(message);
        return;
    }
    bool restore = hourglass_;
    if (restore) QApplication::restoreOverrideCursor();
    QMessageBox::information(w_.window, kMessageTitle, ForDisplay(message));
    if (restore) QApplication::setOverrideCursor(Qt::WaitCursor);
}

bool WindowFrontend::AskYesNo(std::string_view text)
{
    QString question = ToQt(text);
    if (questionHook) return questionHook(question);
    bool restore = hourglass_;
    if (restore) QApplication::restoreOverrideCursor();
    auto answer = QMessageBox::question(w_.window, kMessageTitle, ForDisplay(question),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (restore) QApplication::setOverrideCursor(Qt::WaitCursor);
    return answer == QMessageBox::Yes;
}

void WindowFrontend::SetCursor(Cursor cursor)
{
    bool wantHourglass = cursor == Cursor::Hourglass;
    if (wantHourglass == hourglass_) return;
    hourglass_ = wantHourglass;
    if (hourglass_)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void WindowFrontend::SetStatusText(std::string_view text) { w_.status->showMessage(ToQt(text)); }

void WindowFrontend::ShowGauge(GaugeId gauge, long progress, long maximum)
{
    TCGauge* target = gauge == GaugeId::Uart ? w_.uartGauge : w_.firmwareGauge;
    target->setMaximum(maximum);
    target->setProgress(progress);
}

// The status bar says what runs while the hourglass shows.
void WindowFrontend::ShowActivity(std::string_view what, int seconds)
{
    if (what.empty())
        w_.status->clearMessage();
    else
        w_.status->showMessage(ToQt(what) + QStringLiteral(": %1 s").arg(seconds));
}

void WindowFrontend::PumpMessages()
{
    FlushTrace();
    QCoreApplication::processEvents();
}

}  // namespace kr29
