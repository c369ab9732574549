// SPDX-License-Identifier: GPL-3.0-or-later
#include "web_frontend.h"

#include <emscripten.h>

#include <string>

namespace kr29::web {
namespace {

// kind: "line" (a progress line), "message" (what a window shows in a box), "status".
EM_JS(void, PageShowText, (const char* kind, const char* text, int length),
      { Module.kr29Page.text(UTF8ToString(kind), UTF8ToString(text, length)); });
EM_JS(int, PageAsk, (const char* text, int length), { return Module.kr29Page.ask(UTF8ToString(text, length)) ? 1 : 0; });
EM_JS(void, PageShowGauge, (int gauge, double progress, double maximum),
      { Module.kr29Page.gauge(gauge, progress, maximum); });
// Lets the browser run what waits (drawing, the port's events) and comes back
// at once: a message to itself, where a timer of 0 ms would take 4 ms once
// timers nest, as they do in a procedure that sleeps and waits.
EM_ASYNC_JS(void, PageYield, (), {
    await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
    });
});

void Show(const char* kind, std::string_view text)
{
    PageShowText(kind, text.data(), static_cast<int>(text.size()));
}

}  // namespace

void PageFrontend::AddProgressLine(std::string_view line) { Show("line", line); }

void PageFrontend::ShowMessage(std::string_view text) { Show("message", text); }

bool PageFrontend::AskYesNo(std::string_view text) { return PageAsk(text.data(), static_cast<int>(text.size())) != 0; }

void PageFrontend::SetStatusText(std::string_view text) { Show("status", text); }

void PageFrontend::ShowGauge(GaugeId gauge, long progress, long maximum)
{
    PageShowGauge(gauge == GaugeId::Firmware ? 1 : 0, static_cast<double>(progress), static_cast<double>(maximum));
}

void PageFrontend::PumpMessages()
{
    const double now = emscripten_get_now();
    if (now - lastTurn_ < 50) return;
    PageYield();
    lastTurn_ = emscripten_get_now();
}

void PageFrontend::ShowActivity(std::string_view what, int)
{
    if (!what.empty()) Show("status", what);
}

}  // namespace kr29::web
