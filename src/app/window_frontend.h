// SPDX-License-Identifier: GPL-3.0-or-later
// The front-end seam as the window implements it: progress lines into Memo_MP,
// summaries into Memo1, the hex trace into MemoBin, message boxes, Yes/No
// questions, the hourglass, the status bar, the two gauges and event dispatch.
#pragma once

#include <functional>

#include <QString>

#include "base/frontend.h"

class QWidget;
class QPlainTextEdit;
class QStatusBar;

namespace kr29 {

class TCGauge;

struct FrontendWidgets {
    QWidget* window = nullptr;  // parent of message boxes
    QPlainTextEdit* progress = nullptr;  // Memo_MP
    QPlainTextEdit* summary = nullptr;   // Memo1
    QPlainTextEdit* trace = nullptr;     // MemoBin
    QStatusBar* status = nullptr;        // StatusBar1
    TCGauge* uartGauge = nullptr;        // CGauge_uart
    TCGauge* firmwareGauge = nullptr;    // CGauge_fwu
};

// Device text (firmware version, username) and our own texts as Qt strings.
QString ToQt(std::string_view text);

class WindowFrontend : public Frontend {
public:
    // MemoBin keeps about this much of the trace, the newest part.
    static constexpr int kTraceLimitChars = 64 * 1024;

    explicit WindowFrontend(const FrontendWidgets& widgets);
    ~WindowFrontend() override;

    void AddProgressLine(std::string_view line) override;
    void AddSummaryLine(std::string_view line) override;
    void AppendTrace(std::string_view text) override;
    void ShowMessage(std::string_view text) override;
    bool AskYesNo(std::string_view text) override;
    void SetCursor(Cursor cursor) override;
    void SetStatusText(std::string_view text) override;
    void ShowGauge(GaugeId gauge, long progress, long maximum) override;
    void PumpMessages() override;
    void ShowActivity(std::string_view what, int seconds) override;

    // Puts trace text still waiting into MemoBin now.
    void FlushTrace();

    // Tests answer message boxes and questions here instead of a modal dialog.
    // Each gets the exact text the procedure passed.
    std::function<void(const QString&)> messageHook;
    std::function<bool(const QString&)> questionHook;

private:
    FrontendWidgets w_;
    QString pendingTrace_;
    bool flushQueued_ = false;
    bool hourglass_ = false;
};

}  // namespace kr29
