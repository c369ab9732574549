// SPDX-License-Identifier: GPL-3.0-or-later
// The one way a procedure speaks to the user. The window implements it with its
// memos, message boxes and gauges, the command line with stdout/stderr and a
// terminal prompt, tests with RecordingFrontend.
#pragma once

#include <string>
#include <string_view>

namespace kr29 {

enum class Cursor { Arrow, Hourglass };

enum class GaugeId { Uart, Firmware };

class Frontend {
public:
    virtual ~Frontend() = default;

    // Memo_MP: one progress or result line.
    virtual void AddProgressLine(std::string_view line) = 0;
    // Memo1: transfer summaries and similar result text, one line.
    virtual void AddSummaryLine(std::string_view line) = 0;
    // MemoBin: raw trace text, appended as is (it carries its own CR LF).
    virtual void AppendTrace(std::string_view text) = 0;
    // A modal message box.
    virtual void ShowMessage(std::string_view text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(std::string_view text) = 0;
    virtual void SetCursor(Cursor cursor) = 0;
    // StatusBar1's simple text.
    virtual void SetStatusText(std::string_view text) = 0;
    // A gauge's maximum or progress changed.
    virtual void ShowGauge(GaugeId gauge, long progress, long maximum) = 0;
    // Dispatch pending window events (PumpMessages); a no-op without a window.
    // The command line ends the operation here on Ctrl+C by throwing: what a
    // procedure holds (a temporary file, a lock, a thread) must go by unwinding.
    virtual void PumpMessages() = 0;
    // A long wait on another program: what runs, and for how many seconds so
    // far. Called at its start and once a second; an empty text ends it.
    virtual void ShowActivity(std::string_view what, int seconds) = 0;
};

// A front end that shows nothing and answers every question No.
class NullFrontend : public Frontend {
public:
    void AddProgressLine(std::string_view) override {}
    void AddSummaryLine(std::string_view) override {}
    void AppendTrace(std::string_view) override {}
    void ShowMessage(std::string_view) override {}
    bool AskYesNo(std::string_view) override { return false; }
    void SetCursor(Cursor) override {}
    void SetStatusText(std::string_view) override {}
    void ShowGauge(GaugeId, long, long) override {}
    void PumpMessages() override {}
    void ShowActivity(std::string_view, int) override {}
};

}  // namespace kr29
