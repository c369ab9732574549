// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/cli_context.h"
#include "cli/console.h"
#include "link/serial_port.h"

namespace kr29::cli {

namespace {

void PrintEvent(const char* type, std::string_view text)
{
    // Each event is a single JSON line with the event's type and text.
    PrintJsonLine(JsonObject().Add("type", type).Add("text", text));
}

}  // namespace

void CliFrontend::AddProgressLine(std::string_view line)
{
    // --quiet silences progress in JSON mode too.
    if (options_.quiet) return;
    if (options_.json) return PrintEvent("progress", line);
    // Ends a drawn gauge first, so the text starts on its own line and is not written over the
    // bar.
    EndBar();
    std::cout << line << '\n' << std::flush;
}

void CliFrontend::AddSummaryLine(std::string_view line)
{
    // The summary memo gets the transfer summary, whose lines were printed as
    // progress lines already; it is printed here only when those are silenced.
    if (!options_.quiet) return;
    if (options_.json) return PrintEvent("summary", line);
    EndBar();
    std::cout << line << '\n' << std::flush;
}

void CliFrontend::AppendTrace(std::string_view text)
{
    if (traceToStdout) {
        std::cout << text << std::flush;
    } else if (trace.size() < (1u << 20)) {
        trace.append(text);
    }
}

void CliFrontend::ShowMessage(std::string_view text)
{
    if (options_.json) return PrintEvent("message", text);
    EndBar();
    std::cerr << text << '\n' << std::flush;
}

bool CliFrontend::AskYesNo(std::string_view text)
{
    EndBar();
    // A script cannot answer on the terminal: --yes answers, else No.
    if (options_.json) {
        // The question is still reported, with the answer that --yes gave.
        PrintJsonLine(JsonObject().Add("type", "question").Add("text", text).Add("answer", options_.yes));
        return options_.yes;
    }
    if (options_.yes) {
        std::cerr << text << " [y/N] y (--yes)\n";
        return true;
    }
    if (!IsTerminal(Stream::In)) {
        std::cerr << text << " [y/N] n (no terminal; use --yes)\n";
        return false;
    }
    std::cerr << text << " [y/N] " << std::flush;
    std::string answer;
    // End of input or a read error counts as No.
    if (!std::getline(std::cin, answer)) return false;
    // Only the first character counts: "yes" and "Y" are Yes, an empty line is No.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void CliFrontend::ShowGauge(GaugeId, long progress, long maximum)
{
    // The bar is drawn only on a terminal; JSON gauges go out whatever stderr is.
    if (options_.quiet || maximum <= 0 || (!options_.json && !IsTerminal(Stream::Err))) return;
    // E.g. progress 3 of maximum 8 gives 300 / 8 = 37 percent, rounded down; the clamps catch
    // progress below 0 or past the maximum.
    int percent = static_cast<int>(progress * 100 / maximum);
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (options_.json) {
        // A JSON gauge line goes out only when the percent changes, so a transfer gives at most
        // 101 of them.
        if (percent == lastJsonPercent_) return;
        lastJsonPercent_ = percent;
        PrintJsonLine(JsonObject().Add("type", "gauge").Add("percent", static_cast<long long>(percent)));
        return;
    }
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    const int width = 40;
    // At 37 percent, 37 * 40 / 100 = 14 cells are filled and 26 stay blank.
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), percent);
    std::fflush(stderr);
}

// On a terminal one line that updates; otherwise a plain line at the start
// and every ten seconds, so a log shows that something runs without filling up.
void CliFrontend::ShowActivity(std::string_view what, int seconds)
{
    if (options_.quiet) return;
    if (options_.json) {
        if (!what.empty())
            PrintJsonLine(JsonObject().Add("type", "activity").Add("text", what).Add("seconds", static_cast<long long>(seconds)));
        return;
    }
    const bool terminal = CanRedraw(Stream::Err);
    if (what.empty()) {
        // An empty text ends the activity: a line shown on the terminal is closed with a newline.
        if (activityShown_) std::fputc('\n', stderr);
        activityShown_ = false;
        return;
    }
    if (terminal) {
        EndBar();
        std::fprintf(stderr, "\r%.*s: %d s\x1b[K", static_cast<int>(what.size()), what.data(), seconds);
        std::fflush(stderr);
        activityShown_ = true;
    } else if (seconds % 10 == 0) {
        std::cout << what << ": " << seconds << " s\n" << std::flush;
    }
}

void CliFrontend::PumpMessages()
{
    // Called while a command runs; it does nothing until an interrupt has been requested.
    if (!InterruptRequested()) return;
    MarkEnding();
    EndBar();
    if (activityShown_) std::fputc('\n', stderr);
    std::string what = "Interrupted";
    if (link != nullptr && link->activePort != nullptr) {
        // Closing puts the port's own settings back, as a finished command does.
        const std::string port = link->activePort->devicePath;
        CloseSerialPort(link->activePort);
        link->activePort = nullptr;
        what += "; " + port + " closed";
    }
    std::cerr << what << ".\n" << std::flush;
    // Thrown so the running command stops here; interruptedData, when set, gives the partial
    // result to report.
    throw CommandInterrupted{interruptedData ? interruptedData() : JsonObject()};
}

void CliFrontend::EndBar()
{
    // lastPercent_ of -1 means no bar is open on stderr; resetting it also makes the next gauge
    // draw again.
    if (lastPercent_ >= 0) {
        std::fputc('\n', stderr);
        lastPercent_ = -1;
    }
}

}  // namespace kr29::cli
