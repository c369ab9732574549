// SPDX-License-Identifier: GPL-3.0-or-later
// The page's front end: what a procedure says goes to the page's script
// (Module.kr29Page, web/app.js), which shows it in its log area, status line
// and progress bar.
#pragma once

#include "base/frontend.h"

namespace kr29::web {

class PageFrontend : public Frontend {
public:
    void AddProgressLine(std::string_view line) override;
    // The command line prints summaries only when quiet: they repeat progress lines.
    void AddSummaryLine(std::string_view) override {}
    void AppendTrace(std::string_view) override {}
    void ShowMessage(std::string_view text) override;
    bool AskYesNo(std::string_view text) override;
    void SetCursor(Cursor) override {}
    void SetStatusText(std::string_view text) override;
    void ShowGauge(GaugeId gauge, long progress, long maximum) override;
    // Hands the browser its turn now and then, so the page draws the progress.
    void PumpMessages() override;
    void ShowActivity(std::string_view what, int seconds) override;

private:
    double lastTurn_ = 0;
};

}  // namespace kr29::web
