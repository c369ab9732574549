// SPDX-License-Identifier: GPL-3.0-or-later
// A front end for tests: keeps every line, message and question, answers
// questions from a script, and counts pumps.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "base/frontend.h"

namespace kr29 {

class RecordingFrontend : public Frontend {
public:
    struct GaugeView {
        long progress = 0;
        long maximum = 100;
        std::vector<long> history;  // every progress value shown
    };

    std::vector<std::string> progress;   // Memo_MP lines
    std::vector<std::string> summary;    // Memo1 lines
    std::string trace;                   // MemoBin text
    std::vector<std::string> messages;   // message boxes
    std::vector<std::string> questions;  // Yes/No questions asked
    std::deque<bool> answers;            // answers to give, in order; No when empty
    std::vector<std::string> statusTexts;
    std::vector<std::string> activity;   // "what N s", and "" when it ended
    Cursor cursor = Cursor::Arrow;
    std::vector<Cursor> cursorChanges;   // every cursor set, in order
    GaugeView uart, firmware;
    int pumps = 0;

    void AddProgressLine(std::string_view line) override { progress.emplace_back(line); }
    void AddSummaryLine(std::string_view line) override { summary.emplace_back(line); }
    void AppendTrace(std::string_view text) override { trace.append(text); }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    bool AskYesNo(std::string_view text) override
    {
        questions.emplace_back(text);
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void SetCursor(Cursor c) override
    {
        cursor = c;
        cursorChanges.push_back(c);
    }
    void SetStatusText(std::string_view text) override { statusTexts.emplace_back(text); }
    void ShowGauge(GaugeId gauge, long p, long maximum) override
    {
        GaugeView& g = gauge == GaugeId::Uart ? uart : firmware;
        g.progress = p;
        g.maximum = maximum;
        g.history.push_back(p);
    }
    void PumpMessages() override { ++pumps; }
    void ShowActivity(std::string_view what, int seconds) override
    {
        activity.push_back(std::string(what) + (what.empty() ? "" : " " + std::to_string(seconds) + " s"));
    }

    void Clear()
    {
        progress.clear();
        summary.clear();
        trace.clear();
        messages.clear();
        questions.clear();
        statusTexts.clear();
        cursorChanges.clear();
        uart = {};
        firmware = {};
        pumps = 0;
        activity.clear();
    }
};

}  // namespace kr29
